#include "platform/host/WindowPicture.h"

#include "ui/KestraneEditor.h"

namespace kplat::host
{
juce::Image WindowPicture::paintFirstWindow (Host& host, juce::String& why, int maxTicks)
{
    const auto ids = host.instances();
    if (ids.empty())
    {
        why = "no plug-in instance to open a window of";
        return {};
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
    for (int tick = 0; window->snapshotCount == 0 && tick < maxTicks; ++tick)
    {
        window->refreshNow = true;
        window->timerCallback();
        if (window->snapshotCount == 0)
            host.pump (2);
    }
    if (window->snapshotCount == 0)
    {
        why = "the window showed no snapshot of the engine";
        return {};
    }
    juce::Image picture (juce::Image::ARGB, juce::jmax (1, window->getWidth()), juce::jmax (1, window->getHeight()), true);
    juce::Graphics g (picture);
    window->paintEntireComponent (g, false);
    return picture;
}

bool WindowPicture::write (Host& host, const juce::File& file, juce::String& why)
{
    const auto picture = paintFirstWindow (host, why);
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
