#pragma once

#include "base/Log.h"

#include <juce_core/juce_core.h>

namespace ksm
{
/** One log line built in a fixed buffer, so that the audio thread can write
    lines without a juce::String: text, names, integers and fixed-point
    numbers (point as separator), cut at the async line size. Any thread. */
class LogLine
{
public:
    LogLine() noexcept { buffer[0] = 0; }

    /** Starts the line again. */
    LogLine& clear() noexcept;
    /** Appends UTF-8 text; null appends nothing. */
    LogLine& text (const char* utf8) noexcept;
    /** Appends a host name: CR and LF as the two characters \r and \n; null gives "". */
    LogLine& name (const char* utf8) noexcept;
    /** Appends an integer in decimal. */
    LogLine& integer (long long v) noexcept;
    /** Appends v with `decimals` digits after the point. */
    LogLine& fixed (double v, int decimals) noexcept;
    /** Appends 10·log10 (x / n) with one decimal when x > floor · n, else "-inf". */
    LogLine& decibels (double x, double n, double floor) noexcept;

    LogLine& operator<< (const char* s) noexcept { return text (s); }
    LogLine& operator<< (int v) noexcept { return integer (v); }
    LogLine& operator<< (long v) noexcept { return integer (v); }
    LogLine& operator<< (long long v) noexcept { return integer (v); }

    const char* c_str() const noexcept { return buffer; }
    size_t size() const noexcept { return length; }
    bool operator== (const char* s) const noexcept;

    /** Hands the line to logAsync. Any thread; never locks or allocates. */
    void post() const noexcept { logAsync (buffer); }
    /** Writes the line with log. Not the audio thread. */
    void write() const { log (juce::String::fromUTF8 (buffer, (int) length)); }

private:
    void append (const char* s, size_t n) noexcept;

    char buffer[kAsyncLogLineBytes];
    size_t length = 0;
};
} // namespace ksm
