#pragma once

#include "platform/ara/Controller.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ksm::archive
{
/** One part of the archive as the section checks cover it: the part's tag, its first
    byte, its size and the CRC-32 of its bytes. */
struct PartCheck
{
    juce::int64 tag = 0, first = 0, bytes = 0;
    juce::uint32 crc = 0;
};

/** The host's archive as the store writes it: each call is one write the host takes
    whole or refuses; after the first refusal nothing more is written. Message thread. */
class StreamWriter
{
public:
    explicit StreamWriter (kplat::ara::ARAOutputStream& stream) noexcept : out (stream) {}

    bool bytes (const void* data, size_t n);
    bool bytes (const std::vector<juce::uint8>& v) { return bytes (v.data(), v.size()); }
    bool i64 (juce::int64 v);
    bool f64 (double v);
    bool boolean (bool v);
    bool string (const juce::String& s);

    /** The host refused a write. */
    bool failed() const noexcept { return refused; }
    /** Bytes the host accepted. */
    juce::int64 written() const noexcept { return accepted; }

    /** The next bytes begin the part `tag`; the part before it ends here. */
    void beginPart (juce::int64 tag);
    /** Ends the last part; every part written, in order. */
    std::vector<PartCheck> endParts();

private:
    kplat::ara::ARAOutputStream& out;
    bool refused = false;
    juce::int64 accepted = 0;
    std::vector<PartCheck> parts;
    bool partOpen = false;
};

/** The host's archive as the restore reads it. A read that gets fewer bytes than it
    asked for (the end of the archive, or a host refusal) marks the reader short; the
    value then reads as 0. Message thread. */
class StreamReader
{
public:
    explicit StreamReader (kplat::ara::ARAInputStream& stream) noexcept : in (stream) {}

    /** Bytes left after the position. */
    juce::int64 left();
    juce::int64 total() { return in.getTotalLength(); }
    /** The host refused a read. */
    bool refused() const noexcept { return in.failed(); }
    /** A read since the last clearShort() got fewer bytes than it needed. */
    bool isShort() const noexcept { return shortRead; }
    void clearShort() noexcept { shortRead = false; }

    bool bytes (void* dest, size_t n);
    juce::int64 i64();
    double f64();
    bool boolean();
    /** Up to the next zero byte; short when the archive ends first. */
    juce::String string();
    /** Moves past n bytes that are present; false (unmoved) otherwise. */
    bool skip (juce::int64 n);
    /** Reads n bytes that the caller has checked are present. */
    bool block (juce::int64 n, std::vector<juce::uint8>& out);

    /** The position in the archive, and a move back to one read before. */
    juce::int64 position() { return in.getPosition(); }
    void seek (juce::int64 pos) { in.setPosition (pos); }
    /** Reads n bytes at the position without moving past them; false when fewer are left
        or the host refuses them. */
    bool peek (void* dest, size_t n);
    /** The 8 bytes at the position are `tag`'s (nothing moves). */
    bool at (juce::int64 tag);
    /** Appends a string's bytes with its zero byte; false (short) when the archive ends first. */
    bool appendString (std::vector<juce::uint8>& out);
    /** Appends n bytes; false (short) when fewer are left. */
    bool append (std::vector<juce::uint8>& out, size_t n);

private:
    kplat::ara::ARAInputStream& in;
    bool shortRead = false;
};
} // namespace ksm::archive
