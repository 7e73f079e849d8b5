#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace ksm
{
/** One list column with a header: its Russian title (empty: no header label),
    its column id and its Russian tooltip (may name "Samplitude"). */
struct ColumnEntry
{
    const char* title;
    juce::int64 id;
    const char* tooltip;
};

/** The nine list columns in header order. */
extern const std::array<ColumnEntry, 9> columnTable;
} // namespace ksm
