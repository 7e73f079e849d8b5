// The lamp reads its height in the plug-in window for its light.
#include "tests/ui/WindowFixture.h"

#include "ui/look/Lamp.h"

namespace
{
using namespace ksmtest::window;

TEST (LampInWindow, ItsLightFollowsItsCentreInTheWindowAndDefaultsOutsideOne)
{
    HostWindow doc;
    auto& w = doc.open();
    const int H = w.getHeight();
    ASSERT_GT (H, 40);

    juce::Component holder;
    ksm::Lamp lamp;
    holder.addAndMakeVisible (lamp);
    w.addAndMakeVisible (holder);
    // The expected value is the lamp's centre, holderY + lampY + 10, over the window height. The
    // last case puts it at H + 50, below the window, and is clamped to 1.
    const struct { int holderY, lampY; float want; } cases[] = { { 0, -10, 0.0f }, { H - 40, 30, 1.0f },
                                                                 { H / 2 - 10, 0, 0.5f }, { H, 40, 1.0f } };
    for (const auto& c : cases)
    {
        holder.setBounds (10, c.holderY, 60, 60);
        lamp.setBounds (5, c.lampY, 20, 20);
        // One pixel of tolerance covers the halving of an odd height.
        EXPECT_NEAR (lamp.windowY(), c.want, 1.0f / (float) H) << c.holderY << " + " << c.lampY;
    }

    // The lamp still has a parent here, the holder, so having a parent alone does not count as
    // being in a window.
    w.removeChildComponent (&holder);
    EXPECT_FLOAT_EQ (lamp.windowY(), 0.35f) << "outside a plug-in window";
}
} // namespace
