#pragma once

#include "ui/look/KsSoloBtn.h"
#include "ui/look/RainbowBtn.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace ksm
{
/** The header row of a group of tracks: a glass bar with the group's name, a
    colour tab that glows with the group's level, and the group's solo and
    spectrum buttons. A click folds or unfolds the group, a double click on
    the name renames it in place, the left edge switches the group's
    processing or opens its palette, a double click elsewhere opens all its
    spectra. The row only reports these through its callbacks. Message thread. */
class GroupFolderRow : public juce::Component
{
public:
    /** The fold indicator: points down when open, right when folded. */
    class FoldChevron : public juce::Button
    {
    public:
        FoldChevron() : juce::Button ("fold") {}
        ~FoldChevron() override = default;
        bool open = false;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    GroupFolderRow();
    ~GroupFolderRow() override;

    /** The group the row stands for (the window's key); -1 none. */
    int groupId = -1;
    /** A count the window keeps with the group. */
    int groupTracks = 0;
    /** The folder's ordinal, for the default name. */
    int groupNumber = 0;
    /** The whole group's processing is off: the colour is drawn dimmed. */
    bool groupBypassed = false;
    /** The group's level meter 0..1, written by the window. */
    float meterLevel = 0.0f;
    /** 1 while the pointer is over the left edge zone (x < 26). */
    float hoverLeft = 0.0f;
    std::function<void()> onPalette, onBypass;
    RainbowBtn spectrumButton;
    std::function<void()> onSpectrum;
    KsSoloBtn soloButton;
    std::function<void()> onSolo;
    /** A text the window keeps with the group. */
    juce::String groupKey;
    juce::uint32 colour = 0xff525e9e;
    /** The group's tracks, for the window's meter refresh. */
    std::vector<const void*> memberKeys;
    bool open = false;
    FoldChevron foldChevron;
    std::function<void()> onFold;
    /** The group's own name; empty shows the default folder name. */
    juce::String groupName;
    std::function<void (const juce::String&)> onRename;
    /** Present while renaming. */
    std::unique_ptr<juce::TextEditor> renameEditor;
    std::function<void()> onDoubleClick;
    /** Width of the shown name + 54, set by every paint. */
    int nameWidth = 0;

    /** Opens the inline editor (only with onRename and no editor open). */
    void startRename();
    /** Closes the editor; with commit a changed, trimmed name of at most 40 characters is stored and reported. */
    void finishRename (bool commit);
    /** The name shown: groupName, or the default folder name. */
    juce::String shownName() const;
    /** Runs the single click that waited to see whether a second click
        follows (a double click runs only its own action); the row's timer
        calls it once the double-click time has passed. */
    void runPendingClick();
    /** 0 none, 1 palette, 2 bypass, 3 fold. */
    int pendingClick = 0;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void setHoverLeft (float v);

    struct ClickTimer : juce::Timer
    {
        std::function<void()> fire;
        void timerCallback() override
        {
            stopTimer();
            if (fire)
                fire();
        }
    };
    ClickTimer clickTimer;
};
} // namespace ksm
