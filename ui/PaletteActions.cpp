// The colour popup over the window: where it opens, what it starts from, its
// live preview on the row, the colour it gives the track and its linked group
// members, and its close. applyTrackColour is the one place that stores a
// track colour and shows it in every row of the track at once.
#include "ui/KestraneEditor.h"

#include "base/Log.h"
#include "base/LogText.h"
#include "platform/sys/Seams.h"
#include "ui/TrackFacts.h"
#include "ui/rows/TrackTexts.h"

namespace ksm
{
namespace
{
    /** The popup's place for a size (w, h) next to an anchor area, kept 4 px inside the window. */
    juce::Rectangle<int> palettePlace (juce::Rectangle<int> area, int w, int h, int maxW, int maxH, bool toRight)
    {
        // The popup opens 18 px in from the anchor's left edge, or ends 18 px before its right
        // edge, and is then pushed back inside the window.
        int x = toRight ? area.getX() + 18 : area.getRight() - w - 18;
        x = juce::jlimit (4, 4 + juce::jmax (maxW - w, 0), x);
        int y = area.getBottom() + 4;
        // Below the anchor is the first choice; when the bottom would pass the margin, the popup
        // goes above. With maxH 392, an anchor from y 320 to 350 and h 176, it would end at 530,
        // past 396, so y becomes 140. The limit below then handles a window with room on neither
        // side.
        if (y + h > maxH + 4)
            y = area.getY() - 4 - h;
        y = juce::jlimit (4, 4 + juce::jmax (maxH - h, 0), y);
        return { x, y, juce::jmin (w, maxW), juce::jmin (h, maxH) };
    }

    /** The height of the popup unfolded. */
    constexpr int kUnfoldedHeight = 176;
} // namespace

void KestraneEditor::openPalette (TrackRow& row, bool toRight, juce::Component* anchor)
{
    // An open popup is closed first, which also takes its catcher off the window; the assignment
    // below then destroys it.
    if (palette != nullptr)
        closePalette();
    palette = std::make_unique<ColourPalette>();
    auto& p = *palette;

    const auto& copy = row.track;
    const juce::uint32 colour = copy.assignedColour != 0 ? copy.assignedColour : copy.settings.colour;
    bool linked = false;
    if (docController != nullptr)
    {
        // Whether the track is linked comes from a fresh snapshot, not from the row's copy. It
        // stays false when the snapshot fails or no longer holds the track.
        Status status;
        TrackList list;
        if (docController->engine.snapshot (status, list))
            for (const auto& [key, t] : list)
                if (key == row.trackKey)
                    linked = facts::folderTrack (t, facts::shownTrackCount (t));
    }

    auto* anchorComp = anchor != nullptr ? anchor : static_cast<juce::Component*> (&row);
    // The anchor's area is converted to window coordinates, which all the placing below uses. maxW
    // and maxH leave out the 4 px margin on both sides.
    const auto area = getLocalArea (anchorComp, anchorComp->getLocalBounds());
    const int maxW = juce::jmax (getWidth() - 8, 0), maxH = juce::jmax (getHeight() - 8, 0);

    // Lays itself out unfolded and starts its fade-in.
    p.open (colour, linked, toRight ? -6.0f : 6.0f);
    const auto bounds = palettePlace (area, p.getWidth(), p.getHeight(), maxW, maxH, toRight);

    // The backdrop covers the popup both as it opens and fully unfolded.
    const auto unfolded = palettePlace (area, p.getWidth(), kUnfoldedHeight, maxW, maxH, toRight);
    auto shotArea = unfolded;
    if (p.getWidth() >= 1 && p.getHeight() >= 1)
    {
        // Spans both placings from the higher top to the lower bottom, because the popup may sit
        // below the anchor when folded and above it when unfolded.
        const int top = juce::jmin (bounds.getY(), unfolded.getY());
        const int bottom = juce::jmax (bounds.getBottom(), unfolded.getBottom());
        shotArea = { bounds.getX(), top, bounds.getWidth(), bottom - top };
    }
    shotArea = shotArea.getIntersection (getLocalBounds());
    if (! shotArea.isEmpty())
    {
        // The picture is taken before the catcher and the popup are added, so neither shows up in
        // its own backdrop. Shrinking to a tenth does most of the blurring cheaply: 200 x 176
        // becomes 20 x 17, with 2 px as the least side.
        const auto shot = createComponentSnapshot (shotArea, true, 1.0f);
        int sw = shotArea.getWidth() / 10, sh = shotArea.getHeight() / 10;
        sw = sw < 3 ? 2 : sw;
        sh = sh < 3 ? 2 : sh;
        auto small = shot.rescaled (sw, sh, juce::Graphics::mediumResamplingQuality);
        juce::Image blurred (small.getFormat(), sw, sh, true);
        juce::ImageConvolutionKernel kernel (3);
        kernel.createGaussianBlur (1.2f);
        kernel.applyToImage (blurred, small, blurred.getBounds());
        p.backdrop = blurred;
        p.backdropArea = shotArea;
    }

    // paletteApplied finds the track again by this key, so the row may be gone by then.
    paletteTrack = row.trackKey;

    paletteCatcher.setBounds (getLocalBounds());
    addAndMakeVisible (paletteCatcher);
    // The catcher covers the whole window and must lie under the popup; the popup is therefore
    // brought to the front after it.
    paletteCatcher.toFront (false);
    paletteCatcher.onDismiss = [this] { closePalette(); };

    addAndMakeVisible (p);
    p.setBounds (bounds);
    p.toFront (true);

    // The anchor area is the one measured at opening, so a change of size places the popup against
    // the same spot even if the list has scrolled since.
    p.onResized = [this, area, maxW, maxH, toRight] {
        if (palette != nullptr)
            palette->setBounds (palettePlace (area, palette->getWidth(), palette->getHeight(), maxW, maxH, toRight));
    };

    // Rows can be deleted while the popup is open, so the preview holds the row weakly and does
    // nothing once it is gone.
    juce::Component::SafePointer<TrackRow> rowRef (&row);
    const juce::uint32 openedWith = copy.assignedColour;
    p.onPreview = [this, rowRef, openedWith] (juce::Colour c) {
        auto* r = rowRef.getComponent();
        if (r == nullptr)
            return;
        // The preview changes the row's copy and leaves the engine alone. A colour of 0 stands for
        // no preview and brings back the colour the row had at opening.
        r->track.assignedColour = c.getARGB() != 0 ? c.getARGB() : openedWith;
        r->repaint();
        if (const auto folder = folderRows.find (facts::group (r->track));
            folder != folderRows.end() && folder->second != nullptr && folder->second->isVisible())
        {
            folder->second->colour = trackColour (r->track);
            folder->second->repaint();
        }
    };
    p.onCustom = [this] (juce::Colour c) { paletteApplied (c.getARGB()); };

    juce::Component::SafePointer<KestraneEditor> self (this);
    p.onClosed = [self] {
        // Without a message manager nothing can be posted.
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        // The popup is destroyed in a later message, because this callback runs inside the popup
        // itself. If another popup has been opened by then, its closing flag is not set and it
        // stays.
        juce::MessageManager::callAsync ([self] {
            auto* w = self.getComponent();
            if (w == nullptr || w->palette == nullptr || ! w->palette->closing)
                return;
            // The popup may have closed itself (its own Escape): its catcher goes with it.
            if (w->paletteCatcher.getParentComponent() == w)
                w->removeChildComponent (&w->paletteCatcher);
            w->paletteCatcher.onDismiss = nullptr;
            w->palette.reset();
        });
    };

    p.setAlpha (0.0f);
    p.setWantsKeyboardFocus (true);
    p.startTimerHz (60);
    // Runs the first step at once instead of waiting for the first tick, about 17 ms later.
    p.timerCallback();
    if (p.isShowing())
        p.grabKeyboardFocus();
}

void KestraneEditor::closePalette()
{
    if (palette == nullptr)
        return;
    // The catcher goes at once, so clicks reach the window again while the popup is still closing.
    // The popup object stays until the deferred call set in openPalette resets it.
    if (paletteCatcher.getParentComponent() == this)
        removeChildComponent (&paletteCatcher);
    paletteCatcher.onDismiss = nullptr;
    palette->close();
}

void KestraneEditor::paletteApplied (juce::uint32 c)
{
    if (docController == nullptr)
    {
        closePalette();
        return;
    }
    Status status;
    TrackList list;
    // Stays -1 when the snapshot fails or the track has left the list; then no colour is stored
    // and the popup just closes.
    int t = -1;
    if (docController->engine.snapshot (status, list))
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].first == paletteTrack)
                t = (int) i;
    if (t >= 0)
    {
        const auto members = facts::groupMembers (list);
        const auto& own = members[(size_t) t];
        std::vector<TrackKey> targets { list[(size_t) t].first };
        // A grouped track takes the members with the same autoGroup along. The chosen track is
        // already first in the list and is skipped here, so it is coloured once.
        if (own.grouped)
            for (size_t j = 0; j < list.size(); ++j)
                if ((int) j != t && members[j].grouped && members[j].autoGroup == own.autoGroup)
                    targets.push_back (list[j].first);
        const auto name = logName (list[(size_t) t].second.name);
        for (auto* key : targets)
            applyTrackColour (key, c);
        juce::String line = "user: colour " + juce::String::toHexString (c) + " for '" + name + "'";
        if (targets.size() >= 2)
            line << " and its group (" << (int) targets.size() << " tracks)";
        log (line);
        layoutSignature = {};
    }
    closePalette();
}

void KestraneEditor::applyTrackColour (TrackKey key, juce::uint32 c)
{
    if (docController != nullptr)
        docController->engine.setColour (key, c);
    for (auto* r : rows)
    {
        // Four kinds of row carry their own copy of the track. Without this update they would go
        // on showing the old colour until their copies are renewed.
        TrackState* copy = nullptr;
        if (auto* row = dynamic_cast<TrackRow*> (r); row != nullptr && row->trackKey == key)
            copy = &row->track;
        else if (auto* spec = dynamic_cast<SpecRow*> (r); spec != nullptr && spec->trackKey == key)
            copy = &spec->track;
        else if (auto* strip = dynamic_cast<ObjectStrip*> (r); strip != nullptr && strip->trackKey == key)
            copy = &strip->track;
        else if (auto* lr = dynamic_cast<LRRow*> (r); lr != nullptr && lr->trackKey == key)
            copy = &lr->track;
        if (copy != nullptr)
        {
            // Both fields are set because readers take assignedColour first and fall back to
            // settings.colour when it is 0.
            copy->settings.colour = c;
            copy->assignedColour = c;
        }
        r->repaint();
    }
    resized();
    pairLinks.repaint();
    listContent.repaint();
}
} // namespace ksm
