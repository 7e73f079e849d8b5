#pragma once

// The model classes by name only, for records that key maps by them without
// pulling in the whole model, and the names the system's code uses for them.
namespace kplat::ara
{
class DocumentControllerBase;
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
