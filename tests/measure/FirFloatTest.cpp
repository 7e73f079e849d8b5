// The fractional delays of the low-end checks and the spectral pass run through one FIR
// kernel, several outputs at a time: it gives each output to the last bit as the plain
// loop it replaced, on the fast and on the portable kernels.
#include "base/FractionKernel.h"
#include "base/VectorOps.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
std::vector<float> plainFir (const std::vector<float>& x, const std::array<double, 64>& h, int n, int polarity)
{
    std::vector<float> y ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        double acc = 0.0;
        for (int k = 0; k < 64; ++k)
            acc += (double) x[(size_t) (j + 63 - k)] * h[(size_t) k];
        y[(size_t) j] = (float) (polarity * acc);
    }
    return y;
}

TEST (FirFloat, GivesThePlainLoopToTheLastBit)
{
    juce::Random random (11);
    for (const bool portable : { false, true })
    {
        ksm::vec::usePortableKernels (portable);
        for (const int n : { 0, 5, 16, 37, 4099 })
            for (const double fraction : { 0.0, 0.25, 0.731 })
                for (const int polarity : { 1, -1 })
                {
                    std::vector<float> x ((size_t) n + 63);
                    for (auto& v : x)
                        v = (random.nextFloat() - 0.5f) * (random.nextBool() ? 1.0f : 1e-3f);
                    const auto h = ksm::FractionKernel::of (fraction);
                    std::vector<float> y ((size_t) n, 99.0f);
                    ksm::vec::firFloat (x.data(), h.data(), 64, n, (double) polarity, y.data());
                    const auto expected = plainFir (x, h, n, polarity);
                    ASSERT_EQ (y.size(), expected.size());
                    EXPECT_EQ (std::memcmp (y.data(), expected.data(), y.size() * sizeof (float)), 0)
                        << (portable ? "portable" : "fast") << " kernel, n " << n << ", fraction " << fraction;
                }
    }
    ksm::vec::usePortableKernels (false);
}
} // namespace
