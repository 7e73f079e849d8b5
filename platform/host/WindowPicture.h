#pragma once

#include "platform/host/Host.h"

#include <optional>

namespace kplat::host
{
/** The plug-in's window as a picture: what `align --png` writes. */
class WindowPicture
{
public:
    /** Opens the window of the host's first instance, in English, Russian or
        (without `english`) the language the plug-in chose, ticks it until it
        has shown its first engine snapshot (within `maxTicks`), lets it
        refresh once more and its fades run out as a live window does, and
        paints it at the size it fitted itself to. An invalid image with
        `why` set when there is no instance, no window or no snapshot.
        Message thread. */
    static juce::Image paintFirstWindow (Host& host, juce::String& why, std::optional<bool> english = {}, int maxTicks = 3000);

    /** paintFirstWindow written to `file` as PNG; false with `why` set. */
    static bool write (Host& host, const juce::File& file, juce::String& why, std::optional<bool> english = {});
};
} // namespace kplat::host
