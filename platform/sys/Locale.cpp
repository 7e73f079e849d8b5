/*
 * Reports the user's language code and first preferred language from environment variables, unless
 * an override, kept under one lock, replaces the answer.
 */
#include "platform/sys/Locale.h"

#include <cstdlib>
#include <mutex>

namespace kplat::cf
{
namespace
{
    std::mutex overrideLock;
    std::optional<std::string> codeOverride, preferredOverride;

    std::string envOrEmpty (const char* name)
    {
        const char* v = std::getenv (name);
        return v != nullptr ? std::string (v) : std::string();
    }
} // namespace

std::string localeLanguageCode()
{
    {
        std::lock_guard<std::mutex> g (overrideLock);
        // An override holding an empty string still wins; only nullopt falls through to the
        // environment.
        if (codeOverride)
            return *codeOverride;
    }

    std::string value;
    // The first variable that is not empty decides, in the POSIX order of precedence.
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (value = envOrEmpty (name); ! value.empty())
            break;

    // "de_DE.UTF-8" becomes "de", and "C.UTF-8" becomes "C", which counts as no language.
    value = value.substr (0, value.find_first_of ("_.@"));
    if (value == "C" || value == "POSIX")
        return {};
    return value;
}

std::string firstPreferredLanguage()
{
    {
        std::lock_guard<std::mutex> g (overrideLock);
        if (preferredOverride)
            return *preferredOverride;
    }

    auto first = envOrEmpty ("LANGUAGE");
    // "pt_BR:pt:en" is cut to "pt_BR" and returned as "pt-BR".
    first = first.substr (0, first.find (':'));
    for (auto& c : first)
        if (c == '_')
            c = '-';
    return first;
}

void setLocaleOverride (std::optional<std::string> languageCode,
                        std::optional<std::string> preferredLanguage)
{
    std::lock_guard<std::mutex> g (overrideLock);
    codeOverride = std::move (languageCode);
    preferredOverride = std::move (preferredLanguage);
}
} // namespace kplat::cf
