#pragma once

#include <optional>
#include <string>

namespace kplat::cf
{
/** The current locale's language code ("ru" for ru_RU.UTF-8): LC_ALL, else
    LC_MESSAGES, else LANG, cut before '_', '.' or '@'. "C", "POSIX" and an
    unset locale give "". */
std::string localeLanguageCode();

/** The first of the user's preferred languages: the first entry of LANGUAGE
    with '_' written as '-' ("ru_UA:en" gives "ru-UA"); "" when there is none. */
std::string firstPreferredLanguage();

/** Replaces what the two functions above answer; std::nullopt goes back to the
    environment for that value. For tests. */
void setLocaleOverride (std::optional<std::string> languageCode,
                        std::optional<std::string> preferredLanguage);
} // namespace kplat::cf
