// The window's layout, list columns and fitting, in the least form the
// refresh needs: the header and bottom bar in place, the rows stacked, the
// needed size from the track names, and fits that apply the target size.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "platform/sys/Seams.h"
#include "ui/look/KsmLookAndFeel.h"

#include <cmath>

namespace ksm
{
namespace
{
    int textWidth (const juce::Font& f, const juce::String& s) { return (int) std::ceil (f.getStringWidthFloat (s)); }
} // namespace

void KestraneEditor::layoutColumns (const TrackList& list)
{
    if (docController == nullptr)
        return;
    int maxName = 0, all = 0, open = 0;
    for (const auto& [key, t] : list)
    {
        maxName = juce::jmax (maxName, textWidth (fName(), t.name.isNotEmpty() ? t.name : trUi ("Дорожка")) + 6 + 28);
        all += 42;
        open += foldedTracks.count (key) != 0 || t.rows.empty() ? 42 : 84;
    }
    const int m = textWidth (fName(), trUi ("(вручную)")) + 22;
    const int X = maxName < m ? m : juce::jmin (maxName, 325);
    const int A = 22 + X + 12;
    neededW = juce::jmax (A + 256, A + 10, 562) + 12;
    neededH = userHeight > 0 ? userHeight : juce::jmax (all, 42) + 372;
    contentHeight = juce::jmax (open, 42) + 126;
    for (auto* label : columnLabels)
        label->setVisible (false);
}

void KestraneEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    const juce::Font bold (16.0f, juce::Font::bold), small (12.0f);

    const int b = juce::jmax (104, juce::jmax (textWidth (bold, trUi ("Байпас ВКЛ")), textWidth (bold, trUi ("Байпас"))) + 6);
    bypassTab.setBounds (juce::jmax (220, W / 2 - (b + 52) / 2), 24, b + 52, 40);

    const int d = juce::jmax (82, textWidth (bold, trUi ("Пересчитать")));
    const int bx = bypassTab.getX(), by = bypassTab.getY();
    if (! waitingForData)
    {
        recalcBtn.setBounds (bx, by, 0, 40);
        recalcBtn.setVisible (false);
    }
    else if (W <= 0 || H <= 0)
        recalcBtn.setBounds (0, 0, 0, 0);
    else
    {
        const int preferred = bx - (d + 46);
        const int x = preferred >= 8 ? preferred : bx >= d + 50 ? 8 : preferred > 0 ? preferred : 8;
        recalcBtn.setBounds (x, by, d + 38, 40);
        recalcBtn.setVisible (docController != nullptr);
        recalcBtn.toFront (false);
    }

    int t = textWidth (small, "EN");
    for (const auto* name : { "Облака", "Ночь", "Воздух" })
        t = juce::jmax (t, textWidth (small, trUi (name)));
    t += 26;
    languageBtn.setBounds (W - 8 - t, 8, t, 21);
    for (int i = 2; i >= 0; --i)
        themeBtns[(size_t) i].setBounds (W - 8 - (4 - i) * t - (3 - i) * 4, 8, t, 21);

    smallerBtn.setBounds (8, H - 28, 26, 22);
    largerBtn.setBounds (W - 34, H - 28, 26, 22);
    undoBtn.setBounds (40, H - 28, 30, 22);
    redoBtn.setBounds (74, H - 28, 30, 22);
    undoBtn.toFront (false);
    redoBtn.toFront (false);
    smallerBtn.toFront (false);
    largerBtn.toFront (false);

    listViewport.setBounds (0, 92, W, juce::jmax (H - 92, 32) - 32);
    const bool scrolls = listContent.getHeight() > listViewport.getHeight();
    const int w = juce::jmax (neededW - 12, listViewport.getWidth() - (scrolls ? listViewport.getScrollBarThickness() : 0));
    int y = 0;
    for (auto* row : rows)
    {
        if (! row->isVisible())
        {
            row->setBounds (0, y, w, 0);
            continue;
        }
        int pitch = 42;
        if (auto* spec = dynamic_cast<SpecRow*> (row))
        {
            const float a = juce::jlimit (0.0f, 1.0f, spec->openAmount);
            pitch = juce::roundToInt (162.0f * (3.0f - 2.0f * a) * a * a);
            if (pitch <= 2)
            {
                row->setBounds (0, y, w, 0);
                continue;
            }
        }
        row->setBounds (0, y, w, pitch - 2);
        y += pitch;
    }
    const int extra = y > listViewport.getHeight() ? juce::jmax (246, listViewport.getHeight() / 2) : 0;
    listContent.setSize (w, y + extra);

    if (docController == nullptr || (! waitingForData && ! waitLabel.isVisible()))
        waitLabel.setBounds (0, 0, 0, 0);
    else
    {
        if (W <= 0 || H <= 0)
            waitLabel.setBounds (0, 0, 0, 0);
        else
            waitLabel.setBounds (16, 100, W >= 112 ? W - 32 : 80, H >= 132 ? H - 108 : 24);
        waitLabel.setVisible (true);
        waitLabel.toFront (false);
        waitLabel.setFont (juce::Font (18.0f));
    }
}

void KestraneEditor::fitToContent (bool initial)
{
    static bool inFit = false;
    if (inFit)
        return;
    const juce::ScopedValueSetter<bool> fitting (inFit, true);

    int sw = 1920, sh = 1080;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        sw = display->userArea.getWidth();
        sh = display->userArea.getHeight();
    }
    const int maxW = juce::jmax (sw, 1080) - 40, maxH = juce::jmax (sh, 230) - 80;
    const int wantW = neededH > maxH ? neededW + 16 : neededW;
    const int targetW = wantW < 1040 ? 1040 : juce::jmin (wantW, maxW);
    const int targetH = neededH < 150 ? 150 : juce::jmin (neededH, maxH);

    int W = targetW;
    if (! initial)
    {
        fitPending = false;
        W = fittedW > 0 ? juce::jmax (targetW, fittedW) : targetW;
        if (W == fittedW && targetH == fittedH)
        {
            fittedOnce = true;
            fitRetry = false;
            return;
        }
    }

    fittedW = hostW = W;
    fittedH = hostH = targetH;
    fitRetry = false;
    ownResize = true;
    log ("editor: fit -> " + juce::String (W) + "x" + juce::String (targetH) + " (needed " + juce::String (neededW) + "x"
         + juce::String (neededH) + ", scale " + juce::String (juce::Component::getApproximateScaleFactorForComponent (this), 2)
         + (initial ? ", initial" : "") + ")");
    lastFitMs = kplat::sys::nowMsHiRes();
    setBounds (getX(), getY(), W, targetH);
    repaint();
    ownResize = false;
    fittedOnce = true;
}
} // namespace ksm
