#include "grouping/ReferenceHints.h"

#include "measure/PairCaches.h"

#include <cmath>

namespace ksm
{
namespace
{
    bool good (const RobustResult& r) noexcept { return r.frames > 0 && r.similarity >= 0.3 && r.sharpness >= 6.0; }

    bool usable (const RobustResult& r) noexcept { return r.frames > 0 && r.similarity >= 0.18 && r.sharpness >= 6.0; }
} // namespace

bool hearsSeveralSources (int n, const std::vector<RobustResult>& matrix)
{
    if (n < 3 || matrix.size() != (size_t) n * (size_t) n)
        return false;
    int triangles = 0, open = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            const auto ab = directedPair (matrix, n, a, b);
            if (! good (ab))
                continue;
            for (int k = b + 1; k < n; ++k)
            {
                const auto bk = directedPair (matrix, n, b, k), ak = directedPair (matrix, n, a, k);
                if (! good (bk) || ! good (ak))
                    continue;
                ++triangles;
                if (std::abs (ab.lag + bk.lag - ak.lag) > 4.0)
                    ++open;
            }
        }
    return open >= 3 && open * 5 >= triangles;
}

std::vector<int> distantListeners (int n, const std::vector<RobustResult>& matrix)
{
    std::vector<int> out ((size_t) std::max (n, 0), 0);
    if (n < 2 || matrix.size() != (size_t) n * (size_t) n)
        return out;
    for (int c = 0; c < n; ++c)
    {
        int partners = 0;
        bool alwaysLater = true;
        for (int x = 0; x < n; ++x)
        {
            if (x == c)
                continue;
            const auto r = directedPair (matrix, n, x, c);
            if (! usable (r))
                continue;
            ++partners;
            alwaysLater = alwaysLater && r.lag > 1.0;
        }
        out[(size_t) c] = partners >= 3 && alwaysLater ? 1 : 0;
    }
    return out;
}
} // namespace ksm
