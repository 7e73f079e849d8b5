// The window's own painting: under the children the themed background, the
// wordmark, the status strip and the test badge; over them the theme
// cross-fade, the note outside ARA and the drop marks of a row drag.
#include "ui/KestraneEditor.h"

#include "ui/Overlays.h"
#include "ui/StripPaint.h"
#include "ui/ThemedBackground.h"
#include "ui/Wordmark.h"
#include "ui/look/Theme.h"

namespace ksm
{
void KestraneEditor::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    paintThemedBackground (g, themeIndex(), W, H);
    drawWordmark (g, logoFlash);

    if (docController == nullptr)
        return;
    if (stripMode != 0)
    {
        StripLook look;
        look.mode = stripMode;
        look.title = stripTitle;
        look.detail = stripDetail;
        look.right = stripRight;
        look.progress = &stripProgress;
        look.settleState = settleState;
        look.settleGlow = settleGlow;
        look.width = W;
        look.bypassRight = bypassTab.getRight();
        look.applyLeft = applyLink.getX();
        paintStatusStrip (g, look);
    }
    auto& engine = docController->engine;
    if (engine.testOutput.load())
        paintTestBadge (g, engine.testCounter.load(), bypassTab.getBounds(), W);
}

void KestraneEditor::paintOverChildren (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    paintThemeFade (g, themeFadeShot, themeFadeAlpha, W, H);
    if (docController == nullptr)
    {
        paintAraVeil (g, W, H);
        return;
    }
    DropMarks marks;
    marks.dragging = dragTrack != nullptr;
    marks.buttonDown = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    marks.lineY = dropLineY;
    marks.group = dropGroup;
    marks.target = dropRect;
    marks.colour = dropColour;
    paintDropMarks (g, marks, W);
}
} // namespace ksm
