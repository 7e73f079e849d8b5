// How close each close microphone's own-source lag against the reference comes to the truth
// of a generated kit session, three ways:
//   plain   - the cells where the track is loud against the reference alone, as a pair
//             measures them;
//   group   - the plug-in's group's cells: only those cells where the track is also at least
//             as loud as usual against every other track that does not hear its drum as its
//             own (groupCells); which tracks do is read from the plain lags (ownSourceRoutes:
//             the route through the track, its own lag against that track then that track's
//             against the reference, closes within a sample), where the plug-in reads them
//             from the stored pairs; the plug-in's second choice, for a track whose own lag
//             only the other route closes on, is not studied here;
//   truth   - as group, with the drums the generator gave each microphone.
// A masked lag more than the own-source tolerance from the plain one, or of the other
// polarity, counts as the plain one (overGroupCells, as in the plug-in).
// Reads the session folders `kestrane-host kit --out DIR` writes (its WAV files,
// kit-truth.json, kit-score.json), over the windows a pair measurement reads (a dozen spread
// over a long take), or with --whole over the whole take.
// Usage: ksm_own_lag_study [--whole] SESSION_DIR...   (a line per close microphone, then a summary)
#include "base/Fft.h"
#include "grouping/OwnSource.h"
#include "measure/GroupCells.h"
#include "measure/LoudCells.h"
#include "measure/ObjectReading.h"
#include "measure/SpecAccum.h"
#include "measure/WindowChoice.h"

#include "platform/host/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace
{
using Spectrum = std::vector<std::complex<float>>;

struct Track
{
    juce::String name, drum;
    bool judged = false;
    double expected = 0.0;
    std::vector<float> samples;
};

struct Session
{
    std::vector<Track> tracks;
    int reference = -1;
    double rate = 48000.0;
};

bool readChannel (const juce::File& file, int channel, std::vector<float>& out, double& rate, juce::String& error)
{
    kplat::host::LoadedAudio audio;
    if (! kplat::host::AudioFiles::load (file, audio, error))
        return false;
    const auto& b = audio.samples;
    const int c = juce::jlimit (0, b.getNumChannels() - 1, channel);
    out.assign (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
    rate = audio.sampleRate;
    return true;
}

bool load (const juce::File& dir, Session& s, juce::String& error)
{
    const auto truth = juce::JSON::parse (dir.getChildFile ("kit-truth.json"));
    const auto score = juce::JSON::parse (dir.getChildFile ("kit-score.json"));
    const auto* mics = truth["mics"].getArray();
    const auto* scored = score["mics"].getArray();
    if (mics == nullptr || scored == nullptr)
    {
        error = "no kit-truth.json / kit-score.json";
        return false;
    }
    const auto reference = score["reference"].toString();
    const int channel = std::max ((int) score["referenceChannel"] - 1, 0);
    for (const auto& m : *mics)
    {
        Track t;
        t.name = m["track"].toString();
        t.drum = m["ownDrum"].isVoid() ? juce::String() : m["ownDrum"].toString();
        for (const auto& sc : *scored)
            if (sc["name"].toString() == t.name && (bool) sc["judged"])
            {
                t.judged = true;
                t.expected = (double) sc["expected"];
            }
        const bool isReference = t.name == reference;
        if (! readChannel (dir.getChildFile (m["file"].toString()), isReference ? channel : 0, t.samples, s.rate, error))
            return false;
        if (isReference)
            s.reference = (int) s.tracks.size();
        s.tracks.push_back (std::move (t));
    }
    if (s.reference < 0)
        error = "the reference '" + reference + "' is none of the tracks";
    return s.reference >= 0;
}

/** Every track's band spectra of the frames a pair reads, frame by frame. */
struct Frames
{
    int kLo = 0, kHi = 0, bins = 0;
    std::vector<std::vector<Spectrum>> spectra; // [track][frame]
    std::vector<int> windowOf;                  // window index of each frame
};

Frames transform (const Session& s, const ksm::AnalysisSettings& settings, bool whole)
{
    Frames f;
    const ksm::SpecAccum shape (settings);
    shape.bandBins (s.rate, settings.loHz, settings.hiHz, f.kLo, f.kHi);
    f.bins = shape.n + 1;
    const int N = shape.n, L = 2 * N;
    std::vector<double> hann ((size_t) N);
    for (int i = 0; i < N; ++i)
        hann[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / N);
    juce::int64 length = (juce::int64) s.tracks.front().samples.size();
    for (const auto& t : s.tracks)
        length = std::min (length, (juce::int64) t.samples.size());
    auto windows = whole ? ksm::WindowList { { 0, length } } : ksm::windowsOver (0, length, s.rate, 60, 5.0);
    // A long take's pairs read a dozen windows spread over it; a kit sounds in every window.
    windows = ksm::spreadWindows (windows, std::vector<double> (windows.size(), 1.0), ksm::kLongTakeWindows);
    f.spectra.resize (s.tracks.size());
    std::vector<std::complex<double>> x ((size_t) L);
    for (size_t w = 0; w < windows.size(); ++w)
        for (juce::int64 d = 0; d + N <= windows[w].second; d += N / 2)
        {
            f.windowOf.push_back ((int) w);
            for (size_t t = 0; t < s.tracks.size(); ++t)
            {
                const float* from = s.tracks[t].samples.data() + windows[w].first + d;
                std::fill (x.begin(), x.end(), std::complex<double> {});
                for (int i = 0; i < N; ++i)
                    x[(size_t) i] = from[i] * hann[(size_t) i];
                ksm::fft (x, false);
                f.spectra[t].emplace_back (x.begin() + f.kLo, x.begin() + f.kHi + 1);
            }
        }
    return f;
}

/** Track a's own-source lag against b over the frames, a's cells kept only where `allowed`
    (frame-major, band bins) says so. */
ksm::OwnSourceLag ownLag (const Frames& f, size_t a, size_t b, const ksm::AnalysisSettings& settings, double rate,
                          const std::vector<char>* allowed = nullptr)
{
    ksm::LoudCells cells;
    const ksm::SpecAccum shape (settings);
    std::vector<std::complex<double>> A ((size_t) f.bins), B ((size_t) f.bins);
    const size_t width = (size_t) (f.kHi - f.kLo + 1);
    int window = -1;
    for (size_t frame = 0; frame < f.windowOf.size(); ++frame)
    {
        if (f.windowOf[frame] != window)
        {
            if (window >= 0)
                cells.endWindow (1.0);
            window = f.windowOf[frame];
            cells.beginWindow (shape, rate);
        }
        double ea = 0.0, eb = 0.0;
        for (size_t i = 0; i < width; ++i)
        {
            const bool keep = allowed == nullptr || (*allowed)[frame * width + i] != 0;
            A[(size_t) f.kLo + i] = keep ? std::complex<double> (f.spectra[a][frame][i]) : std::complex<double> {};
            B[(size_t) f.kLo + i] = std::complex<double> (f.spectra[b][frame][i]);
            ea += std::norm (f.spectra[a][frame][i]);
            eb += std::norm (f.spectra[b][frame][i]);
        }
        if (ea > 0.0 && eb > 0.0)
            cells.addSpectra (A.data(), B.data(), (size_t) f.bins);
    }
    if (window >= 0)
        cells.endWindow (1.0);
    ksm::RobustResult r;
    ksm::fillOwnSources (r, cells, settings, rate);
    return r.ownSourceA;
}

/** Every track's levels of its frames, as the plug-in's group's cells compare them. */
std::vector<ksm::BandLevels> levelsOf (const Frames& f)
{
    std::vector<ksm::BandLevels> out (f.spectra.size());
    for (size_t t = 0; t < f.spectra.size(); ++t)
    {
        out[t].width = f.kHi - f.kLo + 1;
        for (const auto& frame : f.spectra[t])
            for (const auto& bin : frame)
                out[t].levels.push_back (ksm::BandLevels::levelOf (std::norm (bin)));
    }
    return out;
}

/** The plug-in's group's cells of track t against each track of `others`. */
std::vector<char> groupCells (const std::vector<ksm::BandLevels>& levels, size_t t, const std::vector<size_t>& others)
{
    const auto rows = [&levels] (size_t k)
    {
        std::vector<const std::uint16_t*> out;
        for (size_t i = 0; i < levels[k].frames(); ++i)
            out.push_back (levels[k].frame (i));
        return out;
    };
    std::vector<std::vector<const std::uint16_t*>> against;
    for (const auto o : others)
        against.push_back (rows (o));
    return ksm::groupCells (rows (t), against, levels[t].width);
}

/** The record of the pair (a, b) holding only its own lags: a's against b, and b's against a
    turned round (a record's lags are all b's relative to a). */
ksm::RobustResult record (const ksm::OwnSourceLag& aAgainstB, const ksm::OwnSourceLag& bAgainstA)
{
    ksm::RobustResult r;
    r.frames = 1;
    r.ownSourceA = aAgainstB;
    r.ownSourceB = bAgainstA;
    r.ownSourceB.lag = -bAgainstA.lag;
    return r;
}

struct Tally
{
    std::vector<double> errors[3];
};

void study (const juce::File& dir, bool whole, Tally& tally)
{
    Session s;
    juce::String error;
    if (! load (dir, s, error))
    {
        std::fprintf (stderr, "own-lag study: %s: %s\n", dir.getFullPathName().toRawUTF8(), error.toRawUTF8());
        return;
    }
    const ksm::AnalysisSettings settings;
    const auto f = transform (s, settings, whole);
    const size_t T = s.tracks.size(), R = (size_t) s.reference;
    std::vector<std::vector<ksm::OwnSourceLag>> plain (T, std::vector<ksm::OwnSourceLag> (T));
    for (size_t a = 0; a < T; ++a)
        for (size_t b = 0; b < T; ++b)
            if (a != b)
                plain[a][b] = ownLag (f, a, b, settings, s.rate);

    // Track k hears t's drum as its own where the route through t closes, as the plug-in reads it.
    const auto shares = [&] (size_t t, size_t k)
    {
        return (ksm::ownSourceRoutes (record (plain[t][R], plain[R][t]), record (plain[t][k], plain[k][t]), record (plain[k][R], plain[R][k]))
                & ksm::routes::kThroughTrack)
               != 0;
    };
    const auto levels = levelsOf (f);
    for (size_t t = 0; t < T; ++t)
    {
        if (t == R || ! s.tracks[t].judged)
            continue;
        std::vector<size_t> byRoute, byTruth;
        for (size_t k = 0; k < T; ++k)
        {
            if (k == t || k == R)
                continue;
            if (! shares (t, k))
                byRoute.push_back (k);
            if (s.tracks[k].drum.isEmpty() || s.tracks[k].drum != s.tracks[t].drum)
                byTruth.push_back (k);
        }
        const auto route = groupCells (levels, t, byRoute), truth = groupCells (levels, t, byTruth);
        const double lags[3] = { plain[t][R].lag, ksm::overGroupCells (plain[t][R], ownLag (f, t, R, settings, s.rate, &route)).lag,
                                 ksm::overGroupCells (plain[t][R], ownLag (f, t, R, settings, s.rate, &truth)).lag };
        std::printf ("%s %s (%s):", dir.getParentDirectory().getFileName().toRawUTF8(), s.tracks[t].name.toRawUTF8(),
                     s.tracks[t].drum.toRawUTF8());
        for (int m = 0; m < 3; ++m)
        {
            // The pair's own lag is the reference's against the track, the report the track's against the reference.
            const double e = std::abs (lags[m] + s.tracks[t].expected);
            tally.errors[m].push_back (e);
            std::printf (" %.2f", e);
        }
        std::printf ("\n");
    }
}
} // namespace

int main (int argc, char** argv)
{
    const bool whole = argc > 1 && juce::String (argv[1]) == "--whole";
    if (argc < (whole ? 3 : 2))
    {
        std::fprintf (stderr, "usage: ksm_own_lag_study [--whole] SESSION_DIR...\n");
        return 1;
    }
    Tally tally;
    for (int i = whole ? 2 : 1; i < argc; ++i)
        study (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]), whole, tally);
    const char* names[3] = { "plain", "group", "truth" };
    for (int m = 0; m < 3; ++m)
    {
        auto e = tally.errors[m];
        if (e.empty())
            continue;
        std::sort (e.begin(), e.end());
        const auto over = [&e] (double x) { return (long) std::count_if (e.begin(), e.end(), [x] (double v) { return v > x; }); };
        std::printf ("%-5s %zu close microphones: over 0.25 %ld, over 0.5 %ld, over 3 %ld; median %.3f, 90th percentile %.3f, worst %.2f\n",
                     names[m], e.size(), over (0.25), over (0.5), over (3.0), e[e.size() / 2], e[e.size() * 9 / 10], e.back());
    }
    return 0;
}
