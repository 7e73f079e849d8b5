/*
 * Builds the short Russian or English texts that explain delay and spectral decisions, together
 * with the number formats used in them. The sentence builders choose the language from the global
 * flag on each call and return UTF-8 std::string text. num and msT return juce strings and share
 * formatNumber, which applies the decimal separator. The host name is detected on first use and
 * kept in a static that has no lock, so the host functions belong on one thread.
 */
#include "ui/rows/DecisionTips.h"

#include "base/Language.h"
#include "platform/sys/HostType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace ksm
{
namespace
{
    bool english() { return gEnglish.load(); }

    std::string oneDecimal (double v, bool comma)
    {
        char buf[64];
        std::snprintf (buf, sizeof (buf), "%.1f", v);
        std::string s (buf);
        if (comma)
            for (auto& c : s)
                if (c == '.')
                    c = ',';
        return s;
    }

    // The clamp comes before the rounding, so 0.876 gives "88" while 1.2 gives "100" and −0.1
    // gives "0".
    std::string percentOf (double similarity)
    {
        const double s = similarity < 0.0 ? 0.0 : std::min (similarity, 1.0);
        return std::to_string (std::lround (s * 100.0));
    }

    // The detected host's own name; empty for a host known by no name, which
    // texts call by the generic word of the language in force.
    std::optional<juce::String>& detectedHost()
    {
        // An unset optional means the host has not been asked for yet; a set but empty string
        // means it was asked and has no known name. Keeping the two apart stops an unknown host
        // from being detected again on every call.
        static std::optional<juce::String> name;
        return name;
    }

    juce::String knownHostName()
    {
        using H = juce::PluginHostType::HostType;
        switch (kplat::sys::hostType())
        {
            case H::AbletonLive6: case H::AbletonLive7: case H::AbletonLive8: case H::AbletonLive9:
            case H::AbletonLive10: case H::AbletonLive11: case H::AbletonLiveGeneric:
                return "Live";
            case H::AppleLogic: return "Logic";
            case H::AvidProTools: return "Pro Tools";
            case H::MagixSamplitude: return "Samplitude";
            case H::Reaper: return "Reaper";
            case H::SteinbergCubase4: case H::SteinbergCubase5: case H::SteinbergCubase5Bridged:
            case H::SteinbergCubase6: case H::SteinbergCubase7: case H::SteinbergCubase8:
            case H::SteinbergCubase8_5: case H::SteinbergCubase9: case H::SteinbergCubase9_5:
            case H::SteinbergCubase10: case H::SteinbergCubase10_5: case H::SteinbergCubaseGeneric:
            // The Nuendo hosts deliberately fall into the Cubase group, so texts name them
            // "Cubase".
            case H::SteinbergNuendo3: case H::SteinbergNuendo4: case H::SteinbergNuendo5:
            case H::SteinbergNuendoGeneric:
                return "Cubase";
            case H::StudioOne: return "Studio One";
            default: return {};
        }
    }
} // namespace

namespace groups
{
    std::string spectralNoFilterWhyRu (int reason, double coherence, bool isReference)
    {
        const bool en = english();
        if (isReference)
            return en ? "reference track — no spectral correction needed"
                      : "опорная дорожка — спектральная коррекция не нужна";
        // Reason 2 covers two opposite cases that only the coherence tells apart: 0.3 and above
        // means already in phase, 0.29 means too unlike the reference. This test must stay ahead
        // of the plain reason 2 test, which would otherwise take both.
        if (reason == 2 && coherence >= 0.3)
            return en ? "already in phase — the spectrum matches, no correction needed"
                      : "уже в фазе — спектр совпадает, коррекция не нужна";
        if (reason == 2)
            return en ? "no spectral filter: little like the reference, no phase correction"
                      : "спектральный фильтр не построился: мало похож на опорную, коррекции фазы нет";
        if (reason == 3)
            return en ? "no spectral filter: no stable common band"
                      : "спектральный фильтр не построился: нет устойчивой общей полосы";
        // Every reason other than 2 and 3 ends here, so a new reason value gets this general text
        // until it has a branch of its own.
        return en ? "no spectral filter: no phase correction" : "спектральный фильтр не построился: коррекции фазы нет";
    }

    std::string crossCheckedTipRu (int kind, double lowHz, double highHz, const std::string& track, bool manual)
    {
        // Read once into a local, so all the pieces joined below are in the same language.
        const bool en = english();
        // These kinds have no band to describe, so lowHz, highHz and manual are ignored on this
        // path.
        if (kind != 2 && kind != 3)
        {
            if (! track.empty())
                return (en ? "Delay cross-checked via track " : "Задержка сверена через дорожку ") + track;
            return en ? "Delay cross-checked via a third track" : "Задержка сверена через третью дорожку";
        }
        const std::string lo = std::to_string (std::lround (lowHz)), hi = std::to_string (std::lround (highHz));
        const std::string unit = en ? " Hz" : " Гц";
        std::string band, advice;
        if (kind == 2)
        {
            band = (en ? "Aligned by the bass, up to " : "Выровнено по басам, до ") + hi + unit;
            advice = (en ? "cut everything above " : "срежьте всё выше ") + hi + unit;
        }
        else
        {
            band = (en ? "Aligned by mids and highs, " : "Выровнено по средним и верхам, ") + lo + "–" + hi + unit;
            advice = (en ? "cut the lows below " : "срежьте низы ниже ") + lo + unit;
        }
        // With kind 2, highHz 249.6 and manual set, the English text is "Aligned by the bass, up
        // to 250 Hz, manual · cut everything above 250 Hz". A manual alignment stops there; only
        // an automatic one goes on to say how the delay was checked.
        std::string s = band + (manual ? (en ? ", manual" : ", вручную") : "") + " · " + advice;
        if (! manual)
        {
            if (! track.empty())
                s += (en ? ". Delay cross-checked via track " : ". Задержка сверена через дорожку ") + track;
            else
                s += en ? ". The direct match is weak, no third track to check — aligned by one confident band"
                        : ". Прямое совпадение слабое, третьей дорожки для сверки нет — выровнено по одной уверенной полосе";
        }
        return s;
    }

    std::string timeUncertainWhyRu (double similarity, double sharpness, bool fromTrack)
    {
        const bool en = english();
        const std::string p = percentOf (similarity), s = oneDecimal (sharpness, ! en);
        // A sharpness of 0 or less does not count as a weak peak, so such a value is not quoted in
        // the text. The upper limit is exclusive: 7.9 is weak, 8.0 is not.
        const bool weakPeak = sharpness > 0.0 && sharpness < 8.0;
        const bool lowSimilarity = similarity < 0.5;
        // The combined text needs all three conditions. When both measures are poor but the shift
        // was not taken from the track, the similarity text below is used and the sharpness goes
        // unmentioned.
        if (weakPeak && lowSimilarity && fromTrack)
            return en ? "Similarity with the reference only " + p + " %, weak peak (sharpness " + s
                            + ") — shift taken from the track, check by ear"
                      : "Сходство с опорной только " + p + " %, пик слабый (острота " + s
                            + ") — сдвиг взят с дорожки, проверьте на слух";
        if (lowSimilarity)
            return en ? "Similarity with the reference only " + p + " % — result not confirmed, check by ear"
                      : "Сходство с опорной только " + p + " % — результат не подтверждён, проверьте на слух";
        if (weakPeak)
            return en ? "Weak peak (sharpness " + s + ") — shift not confirmed, check by ear"
                      : "Пик слабый (острота " + s + ") — сдвиг не подтверждён, проверьте на слух";
        return en ? "Shift not confirmed — check by ear" : "Сдвиг не подтверждён — проверьте на слух";
    }

    std::string fileShiftStatusRu (double delay)
    {
        const bool en = english();
        // The sign is split off so that a typographic minus can replace the ASCII hyphen snprintf
        // would write: −3.5 becomes "−3.5" in English and "−3,5" in Russian.
        const std::string d = (delay < 0.0 ? "−" : "") + oneDecimal (std::abs (delay), ! en);
        return en ? "one shift for the whole file " + d + " samples" : "общий сдвиг по файлу " + d + " сэмпла";
    }

    std::string stereoPairFallbackTipRu (const std::string& partner)
    {
        return english() ? "No reliable chain to the reference, but this track is a stereo pair with " + partner
                               + ". Same shift as it has."
                         : "Надёжной цепочки до опоры нет, но эта дорожка — стерео-пара с " + partner
                               + ". Сдвиг такой же, как у неё.";
    }

    std::string alignedViaTipRu (const std::string& via)
    {
        return english() ? "The direct link to the reference is weak — the track is aligned via " + via + "."
                         : "Прямая связь с опорой слабая — дорожка выровнена через " + via + ".";
    }
} // namespace groups

juce::String hostNameRu()
{
    // A reference to the static, so the assignment below fills the cache itself and not a copy.
    auto& host = detectedHost();
    if (! host.has_value())
        host = knownHostName();
    // Only the generic word follows a later language switch.
    return host->isNotEmpty() ? *host : trUi ("программы");
}

void resetHostName() { detectedHost().reset(); }

// Texts use "Samplitude" as their placeholder, matched with its exact case. In that host the
// replacement changes nothing.
juce::String withHostName (const juce::String& text) { return text.replace ("Samplitude", hostNameRu()); }

namespace
{
    // What juce::String (value, decimals) writes through its stream (fixed
    // with that precision, or the stream's default of six significant digits
    // for 0), with the language's separator, without building a stream for
    // every number. Returns the length written into `buf`.
    int formatNumber (char (&buf)[400], double value, int decimals)
    {
        // The largest double needs 309 digits before the point in fixed form, so 400 characters
        // hold any value at the few decimals used here.
        const int n = decimals > 0 ? std::snprintf (buf, sizeof (buf), "%.*f", decimals, value)
                                   : std::snprintf (buf, sizeof (buf), "%g", value);
        if (! english())
            for (int i = 0; i < n; ++i)
                if (buf[i] == '.')
                    buf[i] = ',';
        // snprintf returns a negative number on failure and the full untruncated length when the
        // text did not fit. The clamp turns both into a length that lies inside buf.
        return std::clamp (n, 0, (int) sizeof (buf) - 1);
    }
} // namespace

juce::String num (double value, int decimals)
{
    char buf[400];
    const int n = formatNumber (buf, value, decimals);
    return juce::String (buf, (size_t) n);
}

juce::String msT (double samples, double sampleRate)
{
    // The lower limit of 1 on the rate keeps a zero rate from dividing by zero. 240 samples at
    // 48000 Hz give 5 ms.
    const double m = std::abs (samples * 1000.0 / std::max (sampleRate, 1.0));
    // Below this limit two decimals would round to 0.00, so the plain zero text is shown instead.
    if (m < 0.005)
        return trUi ("0 мс");
    // The number and trUi (" мс") in one string: this runs for every delay shown.
    char buf[400];
    // 24 samples at 48000 Hz print as 0.50 and 240 samples as 5.0, with a comma outside English.
    int n = formatNumber (buf, m, m < 1.0 ? 2 : 1);
    const char* unit = english() ? enFor (" мс") : " мс";
    // n is at most 399 after formatNumber's clamp, so this unsigned subtraction cannot wrap, and
    // the unit is cut short rather than written past the buffer.
    const auto u = std::min (std::strlen (unit), sizeof (buf) - 1 - (size_t) n);
    std::memcpy (buf + n, unit, u);
    n += (int) u;
    // The unit can hold non-ASCII bytes, so the text is decoded as UTF-8. The byte count n is
    // passed because memcpy added no terminator.
    return juce::String::fromUTF8 (buf, n);
}
} // namespace ksm
