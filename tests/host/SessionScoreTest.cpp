// How a kit's alignment is scored against its truth when the reference is a spaced pair:
// each capsule hears a drum at its own time, so the truth is read at the capsule of the
// reference channel the plug-in reports.
#include "platform/host/SessionScore.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kplat::host;

TEST (SessionScore, ACloseMicrophoneIsJudgedAtTheReferenceChannelsCapsule)
{
    // A hi-hat microphone and a spaced pair 70 cm apart, its converter 7 samples late: the
    // hats reach its right capsule some 60 samples before its left one.
    const auto drums = DemoSession::kit();
    DemoSession::Options o;
    o.seconds = 1.0;
    o.lineUp.push_back (DemoSession::closeMic ("Hi-Hat", 2, drums, { 0.024, 0.0, 0.048 }));
    DemoSession::Mic pair;
    pair.name = "OH";
    pair.latencySamples = 7.0;
    pair.capsules.push_back (DemoSession::capsuleAt ("L", { 1.9, 1.8, 1.7 }, { 0.0, 0.0, -1.0 }, true, drums));
    pair.capsules.push_back (DemoSession::capsuleAt ("R", { 2.6, 1.8, 1.7 }, { 0.0, 0.0, -1.0 }, true, drums));
    o.lineUp.push_back (pair);
    const DemoSession session (o);

    const double hat = session.mics()[0].arrival (2);
    const double atL = pair.capsules[0].arrivals[2].front().delaySamples + 7.0;
    const double atR = pair.capsules[1].arrivals[2].front().delaySamples + 7.0;
    ASSERT_GT (atL - atR, 40.0);

    struct Case
    {
        const char* what;
        std::optional<int> channel;
        double measured;
        bool ok;
        int scoredChannel; // 0: the mean of the capsules
        const char* header;
    };
    const Case cases[] = {
        { "on the left capsule", 1, hat - atL, true, 1, "'OH' channel L (" },
        { "on the right capsule", 2, hat - atR, true, 2, "'OH' channel R (" },
        { "on the other capsule than reported", 2, hat - atL, false, 2, "'OH' channel R (" },
        { "no channel reported: the mean, as for a coincident pair", std::nullopt, hat - 0.5 * (atL + atR), true, 0, "'OH' (" },
        { "a channel the file does not have", 3, hat - 0.5 * (atL + atR), true, 0, "'OH' (" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AlignReport report;
        AlignRow close, overheads;
        close.groupIndex = overheads.groupIndex = 0;
        close.delaySamples = c.measured;
        close.polarity = 1;
        overheads.reference = true;
        overheads.referenceChannel = c.channel;
        report.rows = { close, overheads };

        const auto score = SessionScore::of (session, report, { 0.5, 0.25 });
        EXPECT_EQ (score.ok, c.ok) << score.summary();
        EXPECT_EQ (score.referenceKind, "overheads");
        std::ostringstream printed;
        score.print (printed);
        EXPECT_TRUE (juce::String (printed.str()).contains (c.header)) << printed.str();

        const auto json = score.toJson();
        EXPECT_EQ (score.referenceChannel, c.scoredChannel);
        EXPECT_EQ (json["referenceChannel"], c.scoredChannel > 0 ? juce::var (c.scoredChannel) : juce::var());
        EXPECT_EQ ((bool) json["ok"], c.ok);
        EXPECT_EQ ((bool) json["mics"][0]["judged"], true);
        EXPECT_NEAR ((double) json["mics"][0]["error"], c.ok ? 0.0 : atL - atR, 1.0e-3);

        // The report carries the channel too.
        const auto reportJson = report.toJson();
        EXPECT_TRUE (reportJson["tracks"][0]["referenceChannel"].isVoid());
        EXPECT_EQ (reportJson["tracks"][1]["referenceChannel"], c.channel ? juce::var (*c.channel) : juce::var());
    }
}
