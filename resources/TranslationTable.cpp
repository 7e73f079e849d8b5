/*
 * Builds the rows from string literals, whose sizeof includes the terminator: a two-byte Cyrillic
 * letter measures 3, so keyBytes becomes 2.
 */
#include "resources/TranslationTable.h"

namespace ksm
{
#define KSM_ROW(ru, en) { ru, sizeof (ru) - 1, en }

const TranslationRow kTranslations[] = {
    KSM_ROW ("А", "A"), KSM_ROW ("Б", "B"), KSM_ROW ("В", "C"), KSM_ROW ("Г", "D"),
    KSM_ROW ("Д", "E"), KSM_ROW ("Е", "F"), KSM_ROW ("Ж", "G"), KSM_ROW ("З", "H"),
    KSM_ROW ("Фаза", "Phase"),
};

#undef KSM_ROW

const std::size_t kTranslationCount = sizeof (kTranslations) / sizeof (kTranslations[0]);
} // namespace ksm
