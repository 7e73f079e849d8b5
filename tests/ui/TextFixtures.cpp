/*
 * Builds sample track states for tests of interface texts, together with scoped switches for the
 * language and the host type. The states are plain data filled in by hand, with no engine behind
 * them. Most variants copy alignedMember or loneStereo and change a few fields, so an edit to
 * either base reaches the variants made from it.
 */
#include "tests/ui/TextFixtures.h"

#include "base/Language.h"
#include "platform/sys/HostType.h"
#include "ui/rows/DecisionTips.h"

namespace ksmtest::ui
{
Language::Language (bool english) : before (ksm::gEnglish) { ksm::gEnglish = english; }
Language::~Language() { ksm::gEnglish = before; }

ScopedHost::ScopedHost (std::optional<juce::PluginHostType::HostType> type)
{
    kplat::sys::setHostTypeOverride (type);
    ksm::resetHostName();
}

// The override goes back to nullopt and not to an earlier value, so ScopedHost instances must not
// be nested. The name is reset after each change of type.
ScopedHost::~ScopedHost()
{
    kplat::sys::setHostTypeOverride (std::nullopt);
    ksm::resetHostName();
}

juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

// Looks for code points from U+0400 to U+04FF, the basic Cyrillic block; one match is enough and
// an empty string gives false.
bool hasCyrillic (const juce::String& s)
{
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x400 && *p <= 0x4ff)
            return true;
    return false;
}

// The region is a made-up pointer that serves only as a key and must not be dereferenced. It comes
// from the start time, (start * 1000 + 1) * 16: start 0 gives 16, so it is not null, and start 10
// gives 160016. Objects with equal starts share a key.
ksm::ObjectInfo object (const char* name, double start, double length, int channels)
{
    ksm::ObjectInfo o;
    o.name = u8 (name);
    o.start = start;
    o.length = length;
    o.channels = channels;
    o.analysed = true;
    o.samplesAccessible = true;
    // A distinct key per object, as the host's regions would be.
    o.region = reinterpret_cast<ksm::ARAPlaybackRegion*> ((std::uintptr_t) (start * 1000.0 + 1.0) * 16);
    return o;
}

ksm::TrackState alignedMember()
{
    ksm::TrackState t;
    t.name = "Guitar";
    t.index = 2;
    t.objectCount = 2;
    t.araResult = true;
    t.trackCount = 4;
    t.alignment.group = 0;
    t.alignment.grouped = true;
    t.referenceName = "Kick In";
    t.delayApplied = true;
    t.delay = t.delayMin = t.delayMax = 12.0;
    t.ownObjects = 2;
    t.pair.similarity = 0.82;
    t.pair.sharpness = 14.0;
    t.pair.pairClass = 2;
    t.pair.weakPeak = false;
    t.pair.frames = 120;
    // The two rows have to match the totals above: two objects, both applied on their own, each
    // with the track's delay of 12.
    for (double start : { 0.0, 10.0 })
    {
        auto o = object (start == 0.0 ? "Guitar take 1.wav" : "Guitar take 2.wav", start, 8.0);
        o.pair = t.pair;
        o.ownApplied = true;
        o.appliedDelay = 12.0;
        o.specState = 2;
        o.specCoherence = 0.6;
        t.rows.push_back (o);
    }
    return t;
}

ksm::TrackState groupReference()
{
    auto t = alignedMember();
    t.name = "Kick In";
    t.alignment.isReference = true;
    t.delay = t.delayMin = t.delayMax = 0.0;
    return t;
}

ksm::TrackState loneStereo()
{
    ksm::TrackState t;
    t.name = "OH";
    t.objectCount = t.stereoCount = 1;
    t.araResult = true;
    t.trackCount = 4;
    t.lrState = 3;
    t.lrDelay = 7.5;
    t.lrReferenceChannel = 1;
    auto o = object ("OH.wav", 0.0, 30.0, 2);
    o.lr.lag = 7.5;
    o.lrObjectState = 3;
    t.rows.push_back (o);
    return t;
}

// The measurements go into peerPair, not pair, because this track belongs to no group and is only
// compared with the one in hintName.
ksm::TrackState notGrouped (double similarity, double sharpness)
{
    ksm::TrackState t;
    t.name = "Tom";
    t.objectCount = 1;
    t.araResult = true;
    t.trackCount = 4;
    t.hintName = "Snare";
    t.peerPair.similarity = similarity;
    t.peerPair.sharpness = sharpness;
    t.rows.push_back (object ("Tom.wav", 0.0, 20.0));
    return t;
}

std::vector<ksm::TrackState> allFixtures()
{
    std::vector<ksm::TrackState> all { alignedMember(), groupReference(), loneStereo(), notGrouped (0.4, 5.0),
                                       notGrouped (0.7, 9.0), notGrouped (0.05, 2.0) };

    auto waiting = ksm::TrackState();
    waiting.name = "Vox";
    all.push_back (waiting);

    auto missing = alignedMember();
    missing.fileMissing = true;
    all.push_back (missing);

    auto off = alignedMember();
    off.settings.trackOff = true;
    all.push_back (off);

    auto weak = alignedMember();
    weak.ownObjects = 0;
    weak.pair.weakPeak = true;
    weak.pair.similarity = 0.42;
    weak.pair.sharpness = 5.26;
    // The range of 10 to 14 lies around the inherited delay of 12, which matches a spread of 2.
    weak.delayMin = 10.0;
    weak.delayMax = 14.0;
    weak.spread = 2.0;
    all.push_back (weak);

    auto stereoMember = alignedMember();
    stereoMember.stereoCount = 1;
    stereoMember.lrState = 2;
    stereoMember.rows[0].channels = 2;
    stereoMember.rows[0].lrSpecState = 1;
    stereoMember.rows[0].specApplied = true;
    stereoMember.rows[0].specState = 1;
    all.push_back (stereoMember);

    auto ms = alignedMember();
    ms.alignment.grouped = false;
    ms.midSideTrack = true;
    all.push_back (ms);

    for (int stage = 1; stage <= 5; ++stage)
    {
        auto s = ksm::TrackState();
        s.name = "Bass";
        s.objectCount = 1;
        s.stage = stage;
        s.rows.push_back (object ("Bass.wav", 0.0, 5.0));
        all.push_back (s);
    }
    // State 3 is left out because the unchanged loneStereo above already has it.
    for (int lr : { 1, 2, 4, 0 })
    {
        auto s = loneStereo();
        s.lrState = lr;
        all.push_back (s);
    }
    return all;
}
} // namespace ksmtest::ui
