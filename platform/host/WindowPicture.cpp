#include "platform/host/WindowPicture.h"

#include "base/Language.h"
#include "ui/KestraneEditor.h"

namespace kplat::host
{
namespace
{
    /** Ticks the window by hand until it has taken `count` snapshots; false when it never does. */
    bool tickUntilSnapshots (Host& host, ksm::KestraneEditor& window, int count, int maxTicks)
    {
        for (int tick = 0; window.snapshotCount < count && tick < maxTicks; ++tick)
        {
            window.refreshNow = true;
            window.timerCallback();
            if (window.snapshotCount < count)
                host.pump (2);
        }
        return window.snapshotCount >= count;
    }

    juce::Image paintWindow (ksm::KestraneEditor& window)
    {
        juce::Image picture (juce::Image::ARGB, juce::jmax (1, window.getWidth()), juce::jmax (1, window.getHeight()), true);
        juce::Graphics g (picture);
        window.paintEntireComponent (g, false);
        return picture;
    }
} // namespace

juce::Image WindowPicture::paintFirstWindow (Host& host, juce::String& why, std::optional<bool> english, int maxTicks)
{
    const auto ids = host.instances();
    if (ids.empty())
    {
        why = "no plug-in instance to open a window of";
        return {};
    }
    if (english.has_value())
    {
        // Decided first, so that no later first use of the language undoes the choice.
        ksm::initLanguage();
        ksm::gEnglish = *english;
    }
    if (! host.openEditor (ids.front()))
    {
        why = "the plug-in opened no window";
        return {};
    }
    auto* window = dynamic_cast<ksm::KestraneEditor*> (host.editor (ids.front()));
    if (window == nullptr)
    {
        why = "the plug-in's window is not Kestrane's";
        return {};
    }
    // The window's own timer keeps running; the host ticks it by hand so the
    // first snapshot comes as soon as the engine's state is free.
    if (! tickUntilSnapshots (host, *window, 1, maxTicks))
    {
        why = "the window showed no snapshot of the engine";
        return {};
    }
    // As a live window after its first refresh: the next snapshot lays the rows out knowing
    // whether the list scrolls, a first frame starts what starts on screen (a waveform fades
    // in from its first paint), and what is under way (the fades, graphs opening, a deferred
    // fit) runs its course on the window's own timers.
    tickUntilSnapshots (host, *window, 2, maxTicks);
    paintWindow (*window);
    for (int tick = 0; tick < 45; ++tick)
    {
        window->timerCallback();
        host.pump (16);
    }
    return paintWindow (*window);
}

bool WindowPicture::write (Host& host, const juce::File& file, juce::String& why, std::optional<bool> english)
{
    const auto picture = paintFirstWindow (host, why, english);
    if (! picture.isValid())
        return false;
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (picture, out))
    {
        why = "cannot write '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}
} // namespace kplat::host
