#pragma once

#include "engine/ArchiveBytes.h"
#include "engine/EngineRecords.h"
#include "measure/PairCaches.h"

#include <vector>

namespace ksm::archive
{
inline constexpr juce::int32 kCacheMagic = 0x4B534D43;
inline constexpr juce::int32 kCacheVersion = 2;
/** Bytes of a full RobustResult image, and the shortest image a reader accepts. */
inline constexpr juce::int32 kRobustImageBytes = 528;
inline constexpr juce::int32 kMinRobustImageBytes = 200;
inline constexpr juce::int32 kPairImageBytes = 40;
/** Window key of the coarse pair cache's entries. */
inline constexpr juce::int32 kCoarseWindowKey = -7777;
inline constexpr juce::int64 kMaxCacheObjects = 1000000;
inline constexpr juce::int64 kMaxCachePairs = 10000000;
inline constexpr juce::int64 kMaxPairWindows = 100000;
inline constexpr juce::int64 kMaxEnvValues = 10000000;

/** One cached measurement of an object pair, with the cache it belongs to in its window key. */
struct CachePair
{
    juce::uint64 hashA = 0, hashB = 0;
    juce::int64 offset = 0;
    juce::int32 windowKey = kFullWindowKey;
    CacheEntry entry;
};

/** Appends the 528-byte image of a result, field by field, padding as zeros. */
void writeRobustImage (ByteWriter& w, const RobustResult& r);
/** Reads an image of `size` bytes (200..528) over a fresh result: fields the image
    cuts keep their defaults. */
RobustResult readRobustImage (const juce::uint8* image, int size);
/** The 40-byte image of a window result, and its reader. */
void writePairImage (ByteWriter& w, const PairResult& r);
PairResult readPairImage (const juce::uint8* image);

/** The analysis-cache block as built for the store. */
struct BuiltCache
{
    std::vector<juce::uint8> bytes;
    int objects = 0, pairs = 0;
    /** Records left out to keep the block within the reader's limits. */
    int leftOut = 0;
};

/** Builds the block from the records, in their order, never past `maxBytes` nor a
    reader's count limits. Any thread. */
BuiltCache buildCacheBlock (const std::vector<CacheObj>& objects, const std::vector<CachePair>& pairs,
                            size_t maxBytes = (size_t) 2147483647);

/** The records a block yields once its own rules have dropped some. */
struct ParsedCache
{
    /** False: damaged or another version; then nothing of it is to be used. */
    bool intact = false;
    /** Records dropped because a number in them is not finite. */
    int notFinite = 0;
    std::vector<CacheObj> objects;
    std::vector<CachePair> pairs;
};

/** Parses a block of `length` bytes. Every count and size is checked against the bytes
    left before anything is allocated for it, so a block never costs more memory than a
    small multiple of its own size. A record with a number that is not finite is dropped
    (counted); the rules for older records drop some others, but never one this build
    wrote. Any thread. */
ParsedCache parseCacheBlock (const juce::uint8* bytes, size_t length);
} // namespace ksm::archive
