#pragma once

// What the host's own sources share; not part of its interface.

#include "platform/host/Host.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kplat::host
{
namespace detail
{
    inline std::optional<std::string> stdName (const std::optional<juce::String>& s)
    {
        if (! s)
            return std::nullopt;
        return s->toStdString();
    }

    inline std::optional<juce::String> nameOf (const char* s)
    {
        if (s == nullptr)
            return std::nullopt;
        return juce::String::fromUTF8 (s);
    }

    /** The sample nearest `seconds`; saturates (NaN gives 0), so no time can
        overflow the cast. */
    inline juce::int64 toSamples (double seconds, double rate)
    {
        constexpr double most = 4.0e18;
        const double x = std::floor (seconds * rate + 0.5);
        return std::isnan (x) ? 0 : (juce::int64) std::clamp (x, -most, most);
    }
} // namespace detail

struct Host::Instance
{
    int id = 0;
    ara::RegionSequence* track = nullptr;
    ara::Roles roles = ara::roles::none;
    std::unique_ptr<PlugInSlot> slot;
    bool prepared = false;
    int channels = 1;
};
} // namespace kplat::host
