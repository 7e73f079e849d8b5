// The live listening's heard text, in whole seconds until its own format lands.
#include "ui/LivePlaceholders.h"

#include "base/Language.h"

#include <algorithm>
#include <cmath>

namespace ksm::araLive
{
std::string heardTextRu (double heardSec, double totalSec)
{
    const bool en = gEnglish.load();
    auto duration = [en] (double s) { return std::to_string ((long long) std::floor (std::max (0.0, s))) + (en ? " s" : " с"); };
    std::string text = (en ? "heard " : "прослушано ") + duration (heardSec);
    if (totalSec > 0.0)
        text += (en ? " of " : " из ") + duration (totalSec);
    return text;
}
} // namespace ksm::araLive
