/*
 * Tests whether the attacks in heard material support a spectral lag or call for another one.
 * araWithAttacks joins the paired blocks, measures their attack delay, and lets a new lag through
 * only after scoreAligned has compared the shifted sum with the unshifted one. Until that last
 * step the verdict carries the spectral lag and polarity, so an early return leaves them in force.
 */
#include "measure/AttackPairAnalysis.h"

#include "base/Bessel.h"

namespace ksm::live
{
namespace
{
juce::String ru (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

/** The 64-tap windowed-sinc kernel that delays by the fraction f (Kaiser, β = 8). */
std::array<double, 64> fractionKernel (double f)
{
    std::array<double, 64> k {};
    if (f == 0.0)
    {
        // Tap 31 is the zero-delay position, the same one the general case is centred on.
        k[31] = 1.0;
        return k;
    }
    for (int m = 0; m < 64; ++m)
    {
        const double x = (m - 31) - f;
        const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (M_PI * x) / (M_PI * x);
        const double r = x / 32.0;
        // The divisor is the window's value at r = 0, so the window peaks at 1. With f between 0
        // and 1, x runs from above -32 to below 32 and all taps lie inside it.
        const double w = std::abs (r) < 1.0 ? bessel0 (8.0 * std::sqrt (1.0 - r * r)) / 427.56411572180474 : 0.0;
        k[static_cast<size_t> (m)] = sinc * w;
    }
    return k;
}
} // namespace

bool scoreAligned (const float* a, const float* b, size_t n, double shift, int polarity, double& levelDb, double& correlation)
{
    levelDb = 0.0;
    correlation = 0.0;
    if (a == nullptr || b == nullptr || n < 256 || ! std::isfinite (shift))
        return true;

    // A positive shift reads b later. For shift 2.25, t is -2.25, i is -3 and f is 0.75: b is
    // advanced by 3 whole samples and delayed by 0.75, which lands on b[j + 2.25].
    const double t = -shift;
    const double fl = std::floor (t);
    const double f = t - fl;
    const auto i = static_cast<long long> (fl);
    const auto K = fractionKernel (f);
    const double pol = polarity < 0 ? -1.0 : 1.0;
    const auto ln = static_cast<long long> (n);

    double sxy = 0.0, sxx = 0.0, syy = 0.0, sSum = 0.0;
    for (long long j = 0; j < ln; ++j)
    {
        double acc = 0.0;
        if (f == 0.0)
        {
            const long long idx = j - i;
            if (idx >= 0 && idx < ln)
                acc = b[idx];
        }
        else
        {
            const long long base = j + 31 - i;
            for (int m = 0; m < 64; ++m)
            {
                const long long idx = base - m;
                if (idx >= 0 && idx < ln)
                    acc += K[static_cast<size_t> (m)] * b[idx];
            }
        }
        const double y = static_cast<float> (pol * acc);
        const double x = a[j];
        sSum += (x + y) * (x + y);
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    const double power = sxx + syy;
    // The level is relative to the uncorrelated sum: identical signals give about +3 dB, unrelated
    // ones about 0 dB.
    levelDb = power > 1e-30 ? 10.0 * std::log10 (std::max (sSum, 1e-30) / power) : 0.0;
    const double root = std::sqrt (syy * sxx);
    correlation = root > 1e-12 ? sxy / root : 0.0;
    return false;
}

AttackVerdict araWithAttacks (const std::vector<std::vector<float>>& as, const std::vector<std::vector<float>>& bs,
                              double fs, const RobustResult& ara, bool haveAra)
{
    AttackVerdict v;
    v.lag = ara.lag;
    v.polarity = ara.polarity;

    AttackAcc acc;
    std::vector<float> A, B;
    for (size_t i = 0; i < as.size() && i < bs.size(); ++i)
    {
        // Both blocks are cut to the shorter length so that A and B stay aligned across the joins.
        // Blocks under one second still enter A and B, although acc.add ignores them.
        const size_t m = std::min (as[i].size(), bs[i].size());
        if (m == 0)
            continue;
        acc.add (as[i].data(), bs[i].data(), m, fs);
        A.insert (A.end(), as[i].begin(), as[i].begin() + static_cast<std::ptrdiff_t> (m));
        B.insert (B.end(), bs[i].begin(), bs[i].begin() + static_cast<std::ptrdiff_t> (m));
    }
    if (fs > 0.0)
        v.seconds = static_cast<double> (A.size()) / fs;
    if (A.size() < 1024)
    {
        v.text = ru ("нет материала");
        return v;
    }

    v.side = acc.finish();
    v.delay = attackDelayOf (acc, v.side);

    const size_t n = A.size();
    double level = 0.0, corr = 0.0;
    scoreAligned (A.data(), B.data(), n, 0.0, 1, level, corr);
    v.scoreDry = level;
    // Without a spectral result this repeats the unshifted case, so scoreAra equals scoreDry.
    scoreAligned (A.data(), B.data(), n, haveAra ? ara.lag : 0.0, haveAra ? ara.polarity : 1, level, corr);
    v.scoreAra = level;
    v.scoreChosen = v.scoreAra;

    if (! v.delay.sure)
    {
        v.text = ru ("по ударам нет уверенного времени (") + juce::String (v.delay.used) + ru (" удар.)");
        return v;
    }

    const double median = v.delay.median;
    // The tolerance is three deviations but at least 60 samples: MAD 10 allows 60, MAD 30 allows
    // 90. The signs must agree as well, so a small lag on the other side of zero does not match.
    const bool matches = haveAra && (ara.lag > 0.0) == (median > 0.0)
                         && std::max (3.0 * v.delay.mad, 60.0) >= std::abs (ara.lag - median);
    if (matches || (haveAra && ara.similarity >= 0.6 && ! ara.weakPeak))
    {
        v.araKept = true;
        v.text = matches ? ru ("сдвиг ARA уже совпадает с ударами") : ru ("ARA уверен в своём пике");
        return v;
    }

    v.text = ru ("время по ударам не прошло проверку");
    if (ara.similarity < 0.3)
        return v;

    const int p = (ara.pairClass == 2 && ! ara.weakPeak) ? ara.polarity : 1;
    double t = median;
    if (fs > 0.0)
    {
        WindowedAnalysis wa;
        const auto block = static_cast<size_t> (5.0 * fs);
        // Only whole 5 s blocks are analysed; a remainder, or material shorter than that, adds no
        // frames and the median stays unrefined.
        for (size_t s = 0; block > 0 && s + block <= n; s += block)
            wa.add (A.data() + s, B.data() + s, block, fs);
        if (wa.all.frames > 0)
        {
            const auto Z = wa.all.finishBand (fs, 80.0, 8000.0, t - 24.0, t + 24.0, false);
            // The search spans 24 samples either side, but a peak must lie within 23, since one at
            // the border may only be the slope of a peak outside.
            if (Z.sharpness >= 3.5 && t - 23.0 < Z.lag && Z.lag < t + 23.0 && (Z.lag > 0.0) == (t > 0.0) && Z.polarity == p)
            {
                v.fineGcc = true;
                t = Z.lag;
            }
        }
    }

    scoreAligned (A.data(), B.data(), n, t, p, level, corr);
    // The new lag may cost at most 1.5 dB against no shift: with 1.0 dB unshifted, anything under
    // -0.5 dB is refused. The correlation already includes the polarity p.
    if (corr < -0.15 || level < v.scoreDry - 1.5)
        return v;
    v.accepted = true;
    v.lag = t;
    v.polarity = p;
    v.scoreChosen = level;
    v.text = ru ("по ударам");
    return v;
}
} // namespace ksm::live
