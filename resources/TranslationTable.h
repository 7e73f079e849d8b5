#pragma once

#include <cstddef>

namespace ksm
{
/** One row of the UI translation table: a Russian UTF-8 key with its length in
    bytes, and its English value. */
struct TranslationRow
{
    const char* key;
    std::size_t keyBytes;
    const char* en;
};

/** Every row of the table; keys are unique, the order means nothing. */
extern const TranslationRow kTranslations[];

/** Number of rows in kTranslations. */
extern const std::size_t kTranslationCount;
} // namespace ksm
