#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Sentence builders that hold both languages and choose by gEnglish, the host
// name, and the two number formats of the window's texts. Message thread.

namespace ksm
{
namespace groups
{
    /** Why an object has no spectral filter, from its spectral state, the
        coherence and whether the track is its group's reference. UTF-8. Message thread. */
    std::string spectralNoFilterWhyRu (int reason, double coherence, bool isReference);

    /** How a delay was confirmed (kind other than 2 and 3: via a track) or which
        band aligned it (2 bass, 3 mids and highs). Called with kind >= 0. UTF-8. Message thread. */
    std::string crossCheckedTipRu (int kind, double lowHz, double highHz, const std::string& track, bool manual);

    /** Why a time alignment is uncertain, from the similarity (0..1), the peak
        sharpness and whether the shift was taken from the track. UTF-8. Message thread. */
    std::string timeUncertainWhyRu (double similarity, double sharpness, bool fromTrack);

    /** The one shift of a whole file, in samples with one decimal. UTF-8. Message thread. */
    std::string fileShiftStatusRu (double delay);

    /** The track took the shift of its stereo partner. UTF-8. Message thread. */
    std::string stereoPairFallbackTipRu (const std::string& partner);

    /** The track was aligned through another track. UTF-8. Message thread. */
    std::string alignedViaTipRu (const std::string& via);
} // namespace groups

/** A UTF-8 literal that has no translation (signs, separators), as a String. Any thread. */
inline juce::String plain (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** The running host's name for texts that speak of it: the known hosts by
    name, any other as the generic word in the language in force. The host is
    detected once per process. Message thread. */
juce::String hostNameRu();

/** Forgets the detected host, so the next hostNameRu asks again. For tests. Message thread. */
void resetHostName();

/** `text` with every "Samplitude" replaced by hostNameRu(). Message thread. */
juce::String withHostName (const juce::String& text);

/** A number with `decimals` places (0: the framework's default form), with a
    decimal comma unless English is chosen. Message thread. */
juce::String num (double value, int decimals);

/** The magnitude of a delay as milliseconds with unit: "0 мс" below 0.005 ms,
    two decimals below 1 ms, else one. Message thread. */
juce::String msT (double samples, double sampleRate);
} // namespace ksm
