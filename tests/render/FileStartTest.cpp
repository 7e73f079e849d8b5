// A region that starts at its file's first sample, played late by up to the
// whole delay search: silence before the file, then the file, at every block
// size, rate and delay, with and without the phase filter; and the same case
// through `kestrane-host align --render` as a user runs it.
#include "platform/host/AlignCommand.h"
#include "platform/host/AudioFiles.h"
#include "tests/render/RenderFixture.h"

#include <map>
#include <sstream>

using namespace ksmtest::render;

namespace
{
struct FileStart : RenderHost
{
    /** What the renderer must play: the file delayed by `delay` (then filtered), in double. */
    static std::vector<double> expected (const juce::AudioBuffer<float>& x, int length, double delay, const ksm::PhaseFir* fir)
    {
        std::vector<double> y ((size_t) length);
        if (fir == nullptr)
        {
            for (int i = 0; i < length; ++i)
                y[(size_t) i] = reference (x, i, delay);
            return y;
        }
        // The filter's centre tap lines up with the same sample: it sees the delayed file 1024 either side.
        const int c = ksm::PhaseFir::kCentre;
        std::vector<double> d ((size_t) (length + 2 * c));
        for (int j = 0; j < length + 2 * c; ++j)
            d[(size_t) j] = reference (x, j - c, delay);
        for (int i = 0; i < length; ++i)
        {
            double sum = 0.0;
            for (int m = 0; m < ksm::PhaseFir::kTaps; ++m)
                sum += (double) fir->taps[(size_t) m] * d[(size_t) (i + 2 * c - m)];
            y[(size_t) i] = sum;
        }
        return y;
    }
};
} // namespace

TEST_F (FileStart, SilenceBeforeTheFilesFirstSampleThenTheFileAtEveryBlockRateAndDelay)
{
    const auto fir = turningFilter();
    const auto x = music (16384);
    std::map<std::pair<double, bool>, std::vector<double>> wanted;
    int sources = 0;
    const int blocks[] = { 16, 32, 64, 100, 128, 256, 441, 512, 1024, 2048, 4096 };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int n : blocks)
            for (bool filtered : { false, true })
            {
                // The search reaches 20 ms; around it the cases where the whole read window lies
                // before the file's first sample (beyond n + 32 without a filter, n + 1090 with one).
                const double most = 0.02 * rate;
                std::vector<double> delays;
                for (double d : { most, most - 0.37, -most, 700.0, 700.5, n + 33.0, n + 1090.5, 0.25 })
                    if (std::abs (d) <= most && std::find (delays.begin(), delays.end(), d) == delays.end())
                        delays.push_back (d);
                const int length = std::max (2 * n, (int) std::ceil ((most + 1600.0) / n) * n);
                for (double delay : delays)
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, block " << n << ", delay " << delay
                                                     << (filtered ? ", filtered" : ""));
                    auto& y = wanted[{ delay, filtered }];
                    if (y.size() < (size_t) length)
                        y = expected (x, std::max (length, 8192), delay, filtered ? fir.get() : nullptr);

                    const auto id = "F" + juce::String (++sources);
                    auto* source = host.addSourceFromBuffer (id, id, x, rate);
                    auto* t = host.addTrack ("F");
                    auto* region = host.addRegion (t, source, 0.0, 0.0, x.getNumSamples() / rate);
                    const int inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { region });
                    RenderParams p;
                    p.delay = p.delayR = delay;
                    if (filtered)
                        p.crossFir = fir;
                    publish ({ { region, p } });
                    prepare (inst, 1, n, false, rate);

                    Play o = withBlock (n);
                    o.input = [&] (juce::AudioBuffer<float>& b, juce::int64 pos) { b.copyFrom (0, 0, x, 0, (int) pos, n); };
                    const auto out = play (inst, 0, length / n, o);
                    const float* got = out.getReadPointer (0);
                    const bool whole = delay == std::floor (delay);
                    for (int i = 0; i < length; ++i)
                    {
                        if (! filtered && i < delay - 32.0)
                            ASSERT_EQ (got[i], 0.0f) << "before the file, at " << i;
                        else if (! filtered && whole)
                            ASSERT_EQ (got[i], (float) y[(size_t) i]) << i;
                        else
                            ASSERT_NEAR (got[i], y[(size_t) i], filtered ? 1e-6 : 2e-7) << i;
                    }
                    EXPECT_EQ (renderer (inst).readMisses, 0);
                    EXPECT_EQ (renderer (inst).firBlocks, filtered ? length / n : 0);
                    host.destroyInstance (inst);
                    host.removeTrack (t);
                    host.removeSource (source);
                }
            }
}

TEST (FileStartCli, ACloseMicrophone700SamplesEarlierThanTheOverheadRendersAsItsFile700SamplesLater)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = ksmtest::testHome().getChildFile ("file-start").getNonexistentSibling();
    ASSERT_TRUE (dir.createDirectory());
    // One source: the close microphone hears each sound 700 samples before the overhead.
    constexpr int kLag = 700, kLength = 6 * 48000;
    const auto sound = music (kLength + kLag, 1, 5);
    juce::AudioBuffer<float> close (1, kLength), overhead (1, kLength);
    close.copyFrom (0, 0, sound, 0, kLag, kLength);
    overhead.copyFrom (0, 0, sound, 0, 0, kLength);
    juce::String why;
    kplat::host::CliOptions o;
    o.command = kplat::host::CliOptions::Command::align;
    for (const auto& [name, samples] : { std::pair { "OH", &overhead }, std::pair { "Close", &close } })
    {
        const auto file = dir.getChildFile (juce::String (name) + ".wav");
        ASSERT_TRUE (kplat::host::AudioFiles::writeWav (file, *samples, 48000.0, true, why)) << why;
        o.files.add (file.getFullPathName());
    }
    o.renderDir = dir.getChildFile ("render").getFullPathName();
    o.jsonPath = dir.getChildFile ("report.json").getFullPathName();
    o.lang = "en";

    std::ostringstream out, err;
    ASSERT_EQ (kplat::host::AlignCommand::run (o, out, err), 0) << out.str() << err.str();

    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (dir.getChildFile ("render/Close.aligned.wav")), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> rendered (1, (int) reader->lengthInSamples);
    ASSERT_EQ (rendered.getNumSamples(), kLength);
    reader->read (&rendered, 0, kLength, 0, true, false);
    // The measured delay is 700 to a few thousandths of a sample: the file 700 samples later to within 1e-3
    // (one sample off would leave errors of the signal's own size).
    EXPECT_LT (rendered.getMagnitude (0, 0, kLag), 1e-3f) << "silence before the file's first sample";
    float worst = 0.0f;
    for (int i = kLag; i < kLength; ++i)
        worst = std::max (worst, std::abs (rendered.getSample (0, i) - close.getSample (0, i - kLag)));
    EXPECT_LT (worst, 1e-3f);
    EXPECT_GT (close.getMagnitude (0, 0, kLength), 0.3f);
    dir.deleteRecursively();
}
