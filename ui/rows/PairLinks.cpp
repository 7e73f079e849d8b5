// The pair links overlay: hooks, clasps, bands and tints.
#include "ui/rows/PairLinks.h"

#include "platform/sys/Seams.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    juce::uint8 alphaOf (float a) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (255.0f * a)); }

    std::pair<int, int> spanOf (const PairLinks::Hook& h)
    {
        int lo = h.anchorY, hi = h.anchorY;
        for (int y : h.memberYs)
        {
            lo = std::min (lo, y);
            hi = std::max (hi, y);
        }
        return { lo, hi };
    }
} // namespace

PairLinks::PairLinks() { setInterceptsMouseClicks (true, false); }

PairLinks::~PairLinks()
{
    stopTimer();
    onClaspBroken = nullptr;
}

// The first listed hook wins where spans overlap: with spans 10..50 and 45..90, y 48 belongs to
// the hook listed earlier. Hooks without members are passed over, as they have no bracket to
// press.
int PairLinks::claspAt (juce::Point<int> p) const
{
    if (hooks.empty() || p.x < 3 || p.x > 18)
        return -1;
    for (size_t i = 0; i < hooks.size(); ++i)
    {
        const auto& h = hooks[i];
        if (h.id < 0 || h.memberYs.empty())
            continue;
        const auto [lo, hi] = spanOf (h);
        if (p.y >= lo - 3 && p.y <= hi + 3)
            return (int) i;
    }
    return -1;
}

// Narrower than claspAt, which accepts the whole span. With the anchor at 10 and members at 40 and
// 80, y 60 lies in the clasp zone but fails here, so the press goes to the rows beneath. Only the
// members of the hook claspAt returned are compared.
bool PairLinks::hitTest (int x, int y)
{
    if (x < 16 || x > 18)
        return false;
    const int i = claspAt ({ x, y });
    if (i < 0)
        return false;
    const auto& ys = hooks[(size_t) i].memberYs;
    return std::any_of (ys.begin(), ys.end(), [y] (int m) { return std::abs (m - y) <= 3; });
}

void PairLinks::mouseMove (const juce::MouseEvent& e)
{
    const int i = claspAt (e.getPosition());
    // Moves within the same hook end here, so the animation timer is restarted only when the
    // hovered hook changes.
    if (i == hoverHook)
        return;
    hoverHook = i;
    setMouseCursor (i >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    startTimerHz (60);
}

void PairLinks::mouseExit (const juce::MouseEvent&)
{
    hoverHook = -1;
    startTimerHz (60);
}

void PairLinks::mouseUp (const juce::MouseEvent& e)
{
    // The press position decides, not the release position, and a drag cancels. While one fade
    // runs, further releases are ignored, because there is a single set of fade fields.
    const int i = claspAt (e.getMouseDownPosition());
    if (i < 0 || e.mouseWasDraggedSinceMouseDown() || fading)
        return;
    flashHook = i;
    flashId = hooks[(size_t) i].id;
    fading = true;
    flashStart = nowSec();
    startTimerHz (60);
}

int PairLinks::fadingIndex() const
{
    if (! fading)
        return -1;
    for (size_t i = 0; i < hooks.size(); ++i)
        if (hooks[i].id == flashId && ! hooks[i].memberYs.empty())
            return (int) i;
    return -1;
}

void PairLinks::timerCallback()
{
    // Each tick covers 22% of the remaining distance. From 0 to 1 the gap is just under 0.04 after
    // 13 ticks, and the next tick snaps to the target. Without the snap the equality test that
    // stops the timer would not be met reliably.
    const float target = hoverHook >= 0 ? 1.0f : 0.0f;
    if (std::abs (target - glow) < 0.04f)
        glow = target;
    else
        glow += 0.22f * (target - glow);
    if (fading)
    {
        // Looked up again on each tick, since the list of hooks may have been replaced since the
        // release.
        flashHook = fadingIndex();
        const double t = juce::jlimit (0.0, 1.0, (nowSec() - flashStart) / 0.26);
        if (t >= 1.0)
        {
            const int id = flashId;
            // Must be read before the state is cleared, because fadingIndex returns -1 once fading
            // is false. A hook that has left the list by now gets no callback.
            const bool listed = fadingIndex() >= 0;
            hoverHook = flashHook = -1;
            flashId = -1;
            fading = false;
            glow = 0.0f;
            // Called last in the block with a copied id, so the callback finds the fade already
            // finished and may start from clean state. It must leave this component alive, since
            // the lines below still use its members.
            if (listed && id >= 0 && onClaspBroken)
                onClaspBroken (id);
        }
    }
    if (glow == (hoverHook >= 0 ? 1.0f : 0.0f) && ! fading)
        stopTimer();
    // Only the left strip is animated; the bars at the right edge depend on neither the glow nor
    // the fade.
    if (getWidth() > 0 && getHeight() > 0)
        repaint (0, 0, std::min (getWidth(), 40), getHeight());
}

void PairLinks::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    for (const auto& b : bands)
    {
        g.setColour (juce::Colour (b.colour).withAlpha ((juce::uint8) 0xd9));
        g.fillRoundedRectangle (W - 4.0f, (float) b.top + 3.0f, 2.5f, (float) (b.bottom - b.top - 6), 1.2f);
    }

    const int fadeIndex = fadingIndex();
    for (size_t i = 0; i < hooks.size(); ++i)
    {
        const auto& h = hooks[i];
        if (h.memberYs.empty())
            continue;
        const float gl = (int) i == hoverHook && h.id >= 0 ? glow : 0.0f;
        float t = 0.0f;
        if ((int) i == fadeIndex)
            t = (float) juce::jlimit (0.0, 1.0, (nowSec() - flashStart) / 0.26);
        // Smoothstep over 0.26 seconds: at t 0.25 the value is about 0.84, at 0.5 it is 0.5. At
        // 0.01 or less the hook is no longer drawn.
        const float fade = 1.0f - t * t * (3.0f - 2.0f * t);
        if (fade <= 0.01f)
            continue;
        juce::Graphics::ScopedSaveState save (g);
        if (t > 0.0f)
            g.setOpacity (fade);
        const float tip = 16.5f + 4.0f * (1.0f - t);
        const auto [yTop, yBot] = spanOf (h);
        const float ay = (float) h.anchorY;
        juce::Path path;
        std::vector<int> arms = h.memberYs;
        // With the anchor at or above the members, the bracket starts with the anchor's own arm
        // and bends down into the trunk. Otherwise the trunk starts at the topmost row and the
        // anchor becomes one more arm. Anchor 10 with members 40 and 70 gives a trunk from 15.5 to
        // 64.5, where the last arm's curve begins.
        const bool anchorTop = std::all_of (h.memberYs.begin(), h.memberYs.end(), [&] (int y) { return h.anchorY <= y; });
        if (anchorTop)
        {
            path.startNewSubPath (std::max (h.anchorX, 16.5f), ay);
            path.lineTo (16.5f, ay);
            path.quadraticTo (11.0f, ay, 11.0f, ay + 5.5f);
            path.lineTo (11.0f, (float) yBot - 5.5f);
        }
        else
        {
            path.startNewSubPath (11.0f, (float) yTop);
            path.lineTo (11.0f, (float) yBot - 5.5f);
            arms.push_back (h.anchorY);
        }
        for (int y : arms)
        {
            // The limit keeps the topmost arm from starting above the trunk; at y equal to yTop it
            // becomes a straight horizontal line.
            path.startNewSubPath (11.0f, std::max ((float) y - 5.5f, (float) yTop));
            path.quadraticTo (11.0f, (float) y, 16.5f, (float) y);
        }
        const juce::Colour c (h.colour);
        const float k = 1.45f + 0.35f * gl;
        // Divides the channel's distance to white by k, so a channel of 100 becomes 148 at rest (k
        // 1.45) and 168 at full glow (k 1.8).
        auto ch = [k] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / k); };
        const juce::Colour light (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()));
        const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
        const auto cap = juce::PathStrokeType::rounded;
        // Three strokes of the same path, wide and faint first, narrow and bright last, so the
        // line seems to glow.
        g.setColour (light.withAlpha (alphaOf (0.10f + 0.14f * gl)));
        g.strokePath (path, juce::PathStrokeType (6.0f + 4.0f * gl, joint, cap));
        g.setColour (light.withAlpha (alphaOf (0.20f + 0.15f * gl)));
        g.strokePath (path, juce::PathStrokeType (3.2f + gl, joint, cap));
        g.setColour (light.withAlpha ((juce::uint8) 0xf2));
        g.strokePath (path, juce::PathStrokeType (1.3f + 0.5f * gl, joint, cap));
        for (int yi : h.memberYs)
        {
            const float y = (float) yi;
            juce::Path q;
            // A wedge that thins and fades out to the right of each member arm. Its tip moves from
            // 20.5 back to 16.5 as the fade-out advances.
            q.startNewSubPath (16.5f, y - 0.65f);
            q.lineTo (tip, y - 0.15f);
            q.lineTo (tip, y + 0.15f);
            q.lineTo (16.5f, y + 0.65f);
            q.closeSubPath();
            g.setGradientFill ({ light.withAlpha ((juce::uint8) 0xf2), 16.5f, y, light.withAlpha ((juce::uint8) 0), tip, y, false });
            g.fillPath (q);
            g.setGradientFill ({ light.withAlpha ((juce::uint8) 0x29), 16.5f, y, light.withAlpha ((juce::uint8) 0), tip, y, false });
            g.fillRect (16.5f, y - 2.0f, tip - 16.5f, 4.0f);
        }
    }

    if (bands.empty())
        for (const auto& t : tints)
        {
            g.setColour (juce::Colour (t.colour).withAlpha ((juce::uint8) 0x12));
            g.fillRect (0, t.top, getWidth(), t.bottom - t.top);
        }
}
} // namespace ksm
