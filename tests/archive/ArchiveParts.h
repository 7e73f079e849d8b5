#pragma once

// The parts of a document archive, where they lie in a clean one, and whether a
// restore brought a part back as the clean archive's restore did.

#include "engine/AlignmentEngine.h"
#include "engine/ArchiveBytes.h"
#include "shell/ArchiveCacheBlock.h"
#include "shell/ArchiveFormat.h"

#include <algorithm>
#include <array>
#include <vector>

namespace archivetest
{
using namespace ksm;

/** The parts of an archive in their order. */
enum class Part : int
{
    settings = 0, cache, lowerEdges, thumbnails, colours, liveResults, storedResults, objectTrims, links, measurements,
    groupNames, count
};

inline Part partOf (archive::Section s) { return (Part) ((int) s + 2); }

/** Where the parts of a clean archive lie. */
struct Layout
{
    std::array<size_t, (size_t) Part::count> start {}, end {};
    /** Where the section checks begin (the archive's size when it has none). */
    size_t checksStart = 0;
    /** The parts framed by a size: their payloads can be damaged without losing the chain. */
    std::vector<Part> framed;

    /** The count of each count-based part (the settings block's included): where it lies. */
    std::vector<std::pair<Part, size_t>> counts;
    /** Where each per-source entry's group choice lies. */
    std::vector<size_t> groupChoices;
    /** The heard spans inside the stored results' records: [from, to) of each record's spans. */
    std::vector<std::pair<size_t, size_t>> heardSpans;

    /** First byte of a framed part's payload (after its tag and size). */
    size_t payloadStart (Part p) const { return start[(size_t) p] + (p == Part::cache ? 8u : 16u); }
    /** Where a framed part's size lies. */
    size_t sizeAt (Part p) const { return start[(size_t) p] + (p == Part::cache ? 0u : 8u); }

    static Layout of (const juce::MemoryBlock& b)
    {
        const auto* d = static_cast<const juce::uint8*> (b.getData());
        const auto find = [&] (juce::uint64 v, int bytes)
        {
            std::vector<juce::uint8> t;
            for (int i = 0; i < bytes; ++i)
                t.push_back ((juce::uint8) (v >> (8 * i)));
            return (size_t) (std::search (d, d + b.getSize(), t.begin(), t.end()) - d);
        };
        Layout l;
        // The cache block's payload opens with its magic, after its size field.
        l.start[(size_t) Part::cache] = find ((juce::uint64) archive::kCacheMagic, 4) - 8;
        for (int i = 0; i < (int) archive::Section::count; ++i)
            l.start[(size_t) partOf ((archive::Section) i)] = find ((juce::uint64) archive::kSectionTags[(size_t) i], 8);
        l.checksStart = std::min (b.getSize(), find ((juce::uint64) archive::tagOf ("KSMCRC01"), 8));
        for (size_t i = 0; i < l.end.size(); ++i)
            l.end[i] = i + 1 < l.end.size() ? l.start[i + 1] : l.checksStart;
        for (auto p : { Part::cache, Part::thumbnails, Part::measurements })
            if (l.end[(size_t) p] > l.payloadStart (p))
                l.framed.push_back (p);

        l.counts.emplace_back (Part::settings, 0);
        for (auto p : { Part::lowerEdges, Part::colours, Part::liveResults, Part::storedResults, Part::objectTrims,
                        Part::links, Part::groupNames })
            l.counts.emplace_back (p, l.start[(size_t) p] + 8);
        archive::ByteCursor c (d + 8, d + b.getSize());
        juce::int64 n = 0;
        archive::ByteCursor (d, d + b.getSize()).i64 (n);
        for (juce::int64 k = 0; k < n; ++k)
        {
            juce::String id;
            c.string (id);
            l.groupChoices.push_back ((size_t) (c.position() - d) + 8 + 1);
            c.skip (36);
        }
        archive::ByteCursor snaps (d + l.start[(size_t) Part::storedResults] + 8, d + b.getSize());
        snaps.i64 (n);
        for (juce::int64 k = 0; k < n; ++k)
        {
            juce::String id;
            juce::int64 size = 0;
            snaps.string (id);
            snaps.i64 (size);
            const auto from = (size_t) (snaps.position() - d);
            if (size > 32)
                l.heardSpans.emplace_back (from + 32, from + (size_t) size);
            snaps.skip ((size_t) size);
        }
        return l;
    }
};

/** Whether part `p` of the restore `r` came back as in the clean restore `w`. */
inline bool sameAs (const AlignmentEngine& r, const AlignmentEngine& w, Part p)
{
    const auto perSource = [&] (auto&& same)
    {
        for (const auto& [id, s] : w.savedSettings)
            if (const auto it = r.savedSettings.find (id); it == r.savedSettings.end() || ! same (it->second, s))
                return false;
        return true;
    };
    switch (p)
    {
        case Part::settings:
            return r.savedSettings.size() == w.savedSettings.size()
                   && perSource ([] (const TrackSettings& a, const TrackSettings& b)
                                 {
                                     return a.handTrim == b.handTrim && a.trackOff == b.trackOff && a.groupSetting == b.groupSetting
                                            && a.manualReference == b.manualReference && a.handPolarity == b.handPolarity
                                            && a.spectralLimit == b.spectralLimit && a.lrSpectralLimit == b.lrSpectralLimit
                                            && a.spectralOff == b.spectralOff && a.removedFromWindow == b.removedFromWindow;
                                 });
        case Part::cache:
            return r.objectCache.size() == w.objectCache.size() && r.fullPairCache.size() == w.fullPairCache.size()
                   && r.coarsePairCache.size() == w.coarsePairCache.size();
        case Part::lowerEdges:
            return perSource ([] (const TrackSettings& a, const TrackSettings& b)
                              { return a.lowerEdge == b.lowerEdge && a.lrLowerEdge == b.lrLowerEdge; });
        case Part::thumbnails: return r.envelopes.size() == w.envelopes.size();
        case Part::colours:
            return perSource ([] (const TrackSettings& a, const TrackSettings& b) { return a.colour == b.colour; });
        case Part::liveResults: return r.savedLive.size() == w.savedLive.size();
        case Part::storedResults: return r.savedSnaps.size() == w.savedSnaps.size();
        case Part::objectTrims: return r.archivedObjectTrims.size() == w.archivedObjectTrims.size();
        case Part::links:
            return perSource ([] (const TrackSettings& a, const TrackSettings& b)
                              { return a.alignBand == b.alignBand && a.linkPartner == b.linkPartner; });
        case Part::measurements: return r.measureCache.size() == w.measureCache.size();
        case Part::groupNames:
            return perSource ([] (const TrackSettings& a, const TrackSettings& b) { return a.groupName == b.groupName; });
        default: return true;
    }
}
} // namespace archivetest
