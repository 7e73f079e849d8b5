#include "measure/EnvAccum.h"

#include "base/VectorOps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ksm
{
namespace
{
/** Σ a[j]·b[j+lag] over the indices where both lie in [0, m). */
double lagDot (const double* a, const double* b, int m, int lag) noexcept
{
    const int j0 = std::max (0, -lag);
    const int j1 = std::min (m, m - lag);
    if (j1 <= j0)
        return 0.0;
    return vec::dot (a + j0, b + j0 + lag, static_cast<size_t> (j1 - j0));
}

/** Mean removed, divided by the population standard deviation (+1e-12). */
template <typename T>
std::vector<double> normalised (const std::vector<T>& x, size_t m)
{
    std::vector<double> y (x.begin(), x.begin() + static_cast<std::ptrdiff_t> (m));
    if (m == 0)
        return y;
    double mean = 0.0;
    for (double v : y)
        mean += v;
    mean /= static_cast<double> (m);
    double ss = 0.0;
    for (auto& v : y)
    {
        v -= mean;
        ss += v * v;
    }
    const double sd = std::sqrt (ss / static_cast<double> (m)) + 1e-12;
    for (auto& v : y)
        v /= sd;
    return y;
}

/** x minus its mean over [max(i-r, 0), min(i+r, count)) for every i. */
std::vector<double> minusLocalMean (const std::vector<double>& v, int before, int after)
{
    const int count = static_cast<int> (v.size());
    std::vector<double> prefix (v.size() + 1, 0.0);
    for (int i = 0; i < count; ++i)
        prefix[static_cast<size_t> (i) + 1] = prefix[static_cast<size_t> (i)] + v[static_cast<size_t> (i)];
    std::vector<double> out (v.size());
    for (int i = 0; i < count; ++i)
    {
        const int lo = std::max (i - before, 0);
        const int hi = std::min (i + after, count);
        const double mean = (prefix[static_cast<size_t> (hi)] - prefix[static_cast<size_t> (lo)]) / (hi - lo);
        out[static_cast<size_t> (i)] = v[static_cast<size_t> (i)] - mean;
    }
    return out;
}
} // namespace

//==============================================================================
std::vector<double> EnvAccum::envOf (const float* x, size_t n)
{
    const size_t K = x != nullptr ? n / 8 : 0;
    if (K == 0)
        return {};
    std::vector<double> v (K);
    double prev = 0.0, total = 0.0;
    for (size_t k = 0; k < K; ++k)
    {
        double s = 0.0;
        for (size_t j = 0; j < 8; ++j)
        {
            const double cur = x[8 * k + j];
            s += std::abs (cur - prev);
            prev = cur;
        }
        v[k] = s / 8.0;
        total += v[k];
    }
    const double m = total / static_cast<double> (K);
    for (auto& e : v)
        e = e + m * 1e-9 + 1e-12;
    vec::logs (v.data(), v.data(), K);
    return minusLocalMean (v, 32, 32);
}

/** One window's normalised activity envelopes and their correlations by lag, made
    once and shared by accumulators of several widths. */
struct EnvAccum::Window
{
    Window (const float* x, const float* y, size_t count, int reach)
        : a (x), b (y), n (count), R (std::max (reach, 0)), values (2 * static_cast<size_t> (R) + 1)
    {
    }

    /** The envelopes' common length, made on first use. */
    size_t length()
    {
        if (! made)
        {
            const auto ea = envOf (a, n);
            const auto eb = envOf (b, n);
            m = std::min (ea.size(), eb.size());
            na = normalised (ea, m);
            nb = normalised (eb, m);
            made = true;
        }
        return m;
    }

    /** Σ na[j]·nb[j+lag] / m for |lag| ≤ reach (at most the window's reach), each
        lag computed once. */
    const double* correlations (int reach)
    {
        reach = std::min (reach, R);
        if (reach > known)
        {
            // The lags new on either side, several at a time: known+1..reach and
            // -reach..-(known+1), lag 0 once.
            const double dm = static_cast<double> (m);
            std::vector<double> dots (static_cast<size_t> (reach - known));
            auto fill = [&] (int lo, int hi)
            {
                if (hi < lo)
                    return;
                vec::laggedDots (na.data(), nb.data(), m, lo, hi, dots.data());
                for (int l = lo; l <= hi; ++l)
                    values[static_cast<size_t> (l + R)] = dots[static_cast<size_t> (l - lo)] / dm;
            };
            fill (known + 1, reach);
            fill (-reach, -std::max (known + 1, 1));
            known = reach;
        }
        return values.data() + R;
    }

    const float* a;
    const float* b;
    size_t n;
    int R;
    bool made = false;
    size_t m = 0;
    int known = -1; // lags -known..known are computed
    std::vector<double> na, nb, values;
};

int EnvAccum::rangeFor (double fs, double ms) noexcept
{
    return std::max (static_cast<int> (std::ceil (ms * 0.001 * fs * 0.125)), 4);
}

void EnvAccum::add (const float* a, const float* b, size_t n, double fs, double ms)
{
    if (a == nullptr || b == nullptr || ! (fs > 0.0) || ! (ms > 0.0))
        return;
    Window w (a, b, n, rangeFor (fs, ms));
    addWindow (w, fs, ms);
}

void EnvAccum::addBoth (EnvAccum& first, double firstMs, EnvAccum& second, double secondMs, const float* a,
                        const float* b, size_t n, double fs)
{
    if (a == nullptr || b == nullptr || ! (fs > 0.0))
        return;
    Window w (a, b, n, std::max (firstMs > 0.0 ? rangeFor (fs, firstMs) : 0, secondMs > 0.0 ? rangeFor (fs, secondMs) : 0));
    if (firstMs > 0.0)
        first.addWindow (w, fs, firstMs);
    if (secondMs > 0.0)
        second.addWindow (w, fs, secondMs);
}

void EnvAccum::addBothWays (EnvAccum& ab, EnvAccum& ba, const float* a, const float* b, size_t n, double fs, double ms)
{
    if (a == nullptr || b == nullptr || ! (fs > 0.0) || ! (ms > 0.0))
        return;
    // b against a at lag l sums the same products in the same order as a against b
    // at -l: one set of correlations serves both.
    Window w (a, b, n, rangeFor (fs, ms));
    ab.addWindow (w, fs, ms);
    ba.addWindow (w, fs, ms, true);
}

void EnvAccum::addWindow (Window& w, double fs, double ms, bool reversed)
{
    const int R = rangeFor (fs, ms);
    const size_t width = 2 * static_cast<size_t> (R) + 1;
    // A window of another rate or width cannot join these sums, and must not
    // change the range that finish reads their lags with.
    if (! corr.empty() && corr.size() != width)
        return;
    range = R;
    if (corr.empty())
        corr.assign (width, 0.0);

    const size_t m = w.length();
    if (m < 4 * static_cast<size_t> (R))
        return;

    const double* cs = w.correlations (R);
    int best = -R;
    double bestC = 0.0;
    for (int i = -R; i <= R; ++i)
    {
        const double c = cs[reversed ? -i : i];
        corr[static_cast<size_t> (i + R)] += c;
        if (i == -R || c > bestC)
        {
            bestC = c;
            best = i;
        }
    }
    lags.push_back (8 * best);
    ++windows;
}

EnvResult EnvAccum::finish() const
{
    EnvResult r;
    if (windows == 0 || corr.empty())
        return r;
    r.ok = true;
    r.windows = windows;

    const int count = static_cast<int> (corr.size());
    int p = 0;
    for (int i = 1; i < count; ++i)
        if (corr[static_cast<size_t> (i)] > corr[static_cast<size_t> (p)])
            p = i;

    auto sorted = corr;
    std::sort (sorted.begin(), sorted.end());
    const double median = sorted[static_cast<size_t> (count / 2)];
    double mean = 0.0;
    for (double v : corr)
        mean += v;
    mean /= count;
    double var = 0.0;
    for (double v : corr)
        var += (v - mean) * (v - mean);
    const double sigma = std::sqrt (var / count);

    double delta = 0.0;
    if (p > 0 && p < count - 1)
    {
        const double ym = corr[static_cast<size_t> (p - 1)], y = corr[static_cast<size_t> (p)],
                     yp = corr[static_cast<size_t> (p + 1)];
        const double curvature = ym - 2.0 * y + yp;
        if (curvature < 0.0)
            delta = (ym - yp) * 0.5 / curvature;
    }
    r.lag = (p - range + delta) * 8.0;
    r.zScore = (corr[static_cast<size_t> (p)] - median) / (sigma + 1e-12);

    int near = 0;
    for (int l : lags)
        if (std::abs (static_cast<double> (l) - r.lag) <= 17.0)
            ++near;
    r.share = static_cast<double> (near) / windows;
    r.confident = windows > 2 && r.zScore >= 3.5 && r.share >= 0.35;
    return r;
}

//==============================================================================
namespace
{
/** The detrended log-RMS envelopes of K signals fed sample by sample in step. Frames
    of L samples every hop H overlap by whole hops: each hop's sum of squares is made
    once, in order, and a frame adds the sums of its q hops and then, one by one, the
    squares of the rem samples beyond them. Only the current hop's samples are kept. */
template <size_t K>
struct ShapeFrames
{
    ShapeFrames (size_t count, double rate, int hopSamples)
        : n (count), fs (rate), H (static_cast<size_t> (std::max (hopSamples, 8))),
          L (static_cast<size_t> (std::max (std::lround (0.04 * fs), 2L * static_cast<long> (H)))),
          q (L / H), rem (L % H), frames (n >= L ? (n - L) / H + 1 : 0)
    {
        for (size_t k = 0; k < K; ++k)
        {
            hopSamples_[k].assign (H, 0.0f);
            hopSums[k].reserve (n / H);
            e[k].assign (frames, 0.0);
        }
    }

    void push (const float (&v)[K]) noexcept
    {
        for (size_t k = 0; k < K; ++k)
            hopSamples_[k][pos] = v[k];
        if (++pos == H)
        {
            // The hop's sums side by side: K independent chains.
            double sum[K] = {};
            for (size_t t = 0; t < H; ++t)
                for (size_t k = 0; k < K; ++k)
                {
                    const double x = hopSamples_[k][t];
                    sum[k] += x * x;
                }
            for (size_t k = 0; k < K; ++k)
                hopSums[k].push_back (sum[k]);
            ++hop;
            pos = 0;
        }
        // Frame hop - q is complete once its rem samples of this hop are in.
        if (pos == rem && hop >= q && hop - q < frames)
            frame (hop - q);
    }

    /** The envelope of signal k (empty when the block is shorter than a frame). */
    std::vector<float> finish (size_t k)
    {
        if (frames == 0)
            return {};
        auto v = e[k];
        if (frames >= 3)
        {
            const int r = static_cast<int> (std::max (std::lround (0.3 * fs / static_cast<double> (H)), 2L));
            v = minusLocalMean (v, r, r);
        }
        return std::vector<float> (v.begin(), v.end());
    }

private:
    void frame (size_t i) noexcept
    {
        for (size_t k = 0; k < K; ++k)
        {
            double s = 0.0;
            for (size_t h = 0; h < q; ++h)
                s += hopSums[k][i + h];
            for (size_t t = 0; t < rem; ++t)
            {
                const double x = hopSamples_[k][t];
                s += x * x;
            }
            e[k][i] = std::log (std::sqrt (s / static_cast<double> (L)) + 1e-6);
        }
    }

    size_t n;
    double fs;
    size_t H, L, q, rem, frames;
    std::array<std::vector<float>, K> hopSamples_;
    std::array<std::vector<double>, K> hopSums, e;
    size_t pos = 0, hop = 0;
};
} // namespace

std::vector<float> envShapeRms (const float* x, size_t n, double fs, int hop)
{
    if (x == nullptr)
        return {};
    ShapeFrames<1> shapes (n, fs, hop);
    for (size_t i = 0; i < n; ++i)
        shapes.push ({ x[i] });
    return shapes.finish (0);
}

namespace
{
/** Correlation of two normalised shape envelopes at one lag (divisor m). */
double shapeCorr (const std::vector<double>& a, const std::vector<double>& b, int lag)
{
    const int m = static_cast<int> (a.size());
    return lagDot (a.data(), b.data(), m, lag) / static_cast<double> (m);
}
} // namespace

ShapeMatch envShapeCompare (const float* a, const float* b, size_t n, double fs)
{
    ShapeMatch r;
    if (a == nullptr || b == nullptr || fs < 1000.0 || static_cast<long long> (n) < std::lround (0.4 * fs))
        return r;

    const int hop = static_cast<int> (std::max (std::lround (0.005 * fs), 8L));
    // Both signals and their three bands (two one-pole low-passes: below 250 Hz,
    // 250..2500 Hz, above) in one pass: a, b, then a's and b's bands low to high.
    const double w1 = 2.0 * M_PI * 250.0 / std::max (fs, 1.0);
    const double w2 = 2.0 * M_PI * 2500.0 / std::max (fs, 1.0);
    const double a1 = w1 / (1.0 + w1), a2 = w2 / (1.0 + w2);
    ShapeFrames<8> shapes (n, fs, hop);
    {
        double za1 = 0.0, za2 = 0.0, zb1 = 0.0, zb2 = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double va = a[i], vb = b[i];
            za1 += (va - za1) * a1;
            za2 += (va - za2) * a2;
            zb1 += (vb - zb1) * a1;
            zb2 += (vb - zb2) * a2;
            shapes.push ({ a[i], b[i], static_cast<float> (za1), static_cast<float> (za2 - za1), static_cast<float> (va - za2),
                           static_cast<float> (zb1), static_cast<float> (zb2 - zb1), static_cast<float> (vb - zb2) });
        }
    }
    const auto ea = shapes.finish (0);
    const auto eb = shapes.finish (1);
    const size_t m = std::min (ea.size(), eb.size());
    if (m < 12)
        return r;
    const auto na = normalised (ea, m);
    const auto nb = normalised (eb, m);

    const int S = static_cast<int> (std::max (std::ceil (0.08 * fs / hop), 2.0));
    double best = -1e300, sumSq = 0.0;
    int Q = 0;
    for (int i = -S; i <= S; ++i)
    {
        const double c = shapeCorr (na, nb, i);
        sumSq += c * c;
        if (c > best)
        {
            best = c;
            Q = i;
        }
    }
    r.ok = true;
    r.correlation = best;
    r.lag = static_cast<double> (hop) * Q;
    r.peakRatio = best / (std::sqrt (sumSq / (2 * S + 1)) + 1e-12);

    int agreeing = 0;
    for (int band = 0; band < 3; ++band)
    {
        const auto sa = shapes.finish (static_cast<size_t> (2 + band));
        const auto sb = shapes.finish (static_cast<size_t> (5 + band));
        const size_t m2 = std::min (sa.size(), sb.size());
        if (m2 < 12)
            continue;
        const auto ba = normalised (sa, m2);
        const auto bb = normalised (sb, m2);
        double top = -1e300;
        for (int lag = Q - 1; lag <= Q + 1; ++lag)
            top = std::max (top, shapeCorr (ba, bb, lag));
        if (top >= 0.55)
            ++agreeing;
    }
    r.bands = agreeing;
    if (agreeing >= 2 && best >= 0.5)
        r.correlation = std::max (0.62, best);
    return r;
}
} // namespace ksm
