#pragma once

// The document model types the engine keys its maps by. Declared here so that
// the records do not pull in the whole model.
namespace kplat::ara
{
class Document;
class RegionSequence;
class AudioSource;
class AudioModification;
class PlaybackRegion;
class AudioSourceReader;
} // namespace kplat::ara

namespace ksm
{
using ARADocument = kplat::ara::Document;
using ARARegionSequence = kplat::ara::RegionSequence;
using ARAAudioSource = kplat::ara::AudioSource;
using ARAAudioModification = kplat::ara::AudioModification;
using ARAPlaybackRegion = kplat::ara::PlaybackRegion;
using ARAAudioSourceReader = kplat::ara::AudioSourceReader;
} // namespace ksm
