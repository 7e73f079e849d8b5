/*
 * Settles the UI language once, then serves texts keyed by their Russian literals. A saved "en" or
 * "ru" wins; with other or no content, Russian is chosen if either the locale's language or the
 * first preferred language starts with "ru". trUi reads the flag on each call, so the table is
 * consulted only in English.
 */
#include "base/Language.h"

#include "platform/sys/Locale.h"
#include "resources/TranslationTable.h"
#include "base/SettingsFiles.h"

#include <string_view>
#include <unordered_map>

namespace ksm
{
std::atomic<bool> gEnglish { false };

namespace
{
    bool languageDecided = false;

    bool startsWithRu (std::string s)
    {
        return juce::String (s).toLowerCase().startsWith ("ru");
    }
} // namespace

void initLanguage()
{
    if (languageDecided)
        return;
    languageDecided = true;

    const auto choice = langFile().loadFileAsString().trim().toLowerCase();
    if (choice == "en") { gEnglish = true;  return; }
    if (choice == "ru") { gEnglish = false; return; }

    // An empty preferred-language list is no vote: the locale alone decides.
    gEnglish = ! (startsWithRu (kplat::cf::localeLanguageCode())
                  || startsWithRu (kplat::cf::firstPreferredLanguage()));
}

const char* enFor (const char* ru)
{
    static const std::unordered_map<std::string_view, const char*> t = []
    {
        std::unordered_map<std::string_view, const char*> m;
        m.reserve (kTranslationCount * 2);
        // The views point into kTranslations without copying its keys, and emplace keeps the first
        // row of a repeated key.
        for (std::size_t i = 0; i < kTranslationCount; ++i)
            m.emplace (std::string_view (kTranslations[i].key, kTranslations[i].keyBytes), kTranslations[i].en);
        return m;
    }();

    if (ru == nullptr)
        return ru;
    const auto it = t.find (std::string_view (ru));
    // A row whose English text is null counts as missing.
    return it != t.end() && it->second != nullptr ? it->second : ru;
}

juce::String trUi (const char* ru)
{
    if (ru == nullptr)
        return {};
    return juce::String::fromUTF8 (gEnglish ? enFor (ru) : ru);
}
} // namespace ksm
