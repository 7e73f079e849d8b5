#pragma once

// Stand-in for the live listening's texts until live listening lands with them.

#include <string>

namespace ksm::araLive
{
/** "heard " / "прослушано " and the heard duration, then " of " / " из " and
    the total when it is above 0, UTF-8. Message thread (reads the language). */
std::string heardTextRu (double heardSec, double totalSec);
} // namespace ksm::araLive
