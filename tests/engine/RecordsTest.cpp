#include "engine/TrackSettings.h"

#include <gtest/gtest.h>

namespace
{
TEST (TrackSettingsRecord, NormalisationOfLimitsEdgesAndBand)
{
    struct Case { int code; int stored; };
    const Case codes[] = { { 500, 100 }, { 20000, 10999 }, { -5, 0 }, { 0, 0 }, { 1, 1 }, { 101, 101 },
                           { 102, 100 }, { 150, 100 }, { 999, 100 }, { 1000, 1000 }, { 10999, 10999 } };
    for (const auto& c : codes)
        EXPECT_EQ (ksm::normaliseLimitCode (c.code), c.stored) << c.code;

    ksm::TrackSettings s;
    s.spectralLimit = 500;
    s.lrSpectralLimit = 20000;
    s.lowerEdge = -10.0f;
    s.lrLowerEdge = 9000.0f;
    s.alignBand = 7;
    ksm::normaliseSettings (s);
    EXPECT_EQ (s.spectralLimit, 100);
    EXPECT_EQ (s.lrSpectralLimit, 10999);
    EXPECT_EQ (s.lowerEdge, 0.0f);
    EXPECT_EQ (s.lrLowerEdge, 8000.0f);
    EXPECT_EQ (s.alignBand, 2);
    s.alignBand = -1;
    ksm::normaliseSettings (s);
    EXPECT_EQ (s.alignBand, 0);
}
} // namespace
