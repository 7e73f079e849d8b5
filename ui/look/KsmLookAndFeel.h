#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ksm
{
/** The window's one look and feel: every framework-drawn text in the embedded
    Inter faces, button fonts chosen by component properties, popup menus and
    tooltips as dark glass, and tooltips placed where they cover nothing
    important. Message thread. */
class KsmLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KsmLookAndFeel();

    /** Inter SemiBold for a "Bold" style, Inter Regular otherwise, for fonts
        that name no family or the framework's sans-serif placeholder. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    /** "small" 12 plain, "main" 16 bold, "big" 18 bold, else 16 plain. */
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    /** Separators 40 x 6; items 21 high and max(text width, 140) + 28 wide. */
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void preparePopupMenuWindow (juce::Component&) override;
    int getPopupMenuBorderSize() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    /** Places a tip in the hovered row's free area, a nearby row's, beside a
        header control or the hovered control, else near the pointer. The
        position and area arrive in the window's coordinates. */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> position,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** The tooltip text laid out in white 14 plain, word-wrapped within
        `maxWidth`; its size decides the tip's. Message thread. */
    static juce::TextLayout tipLayout (const juce::String& text, float maxWidth);

    /** The two embedded faces, made from memory on first use and kept for
        the process; null when the data does not load. Any thread. */
    static juce::Typeface::Ptr interRegular();
    static juce::Typeface::Ptr interSemiBold();
};

/** The process's look and feel (a function-local static). Message thread. */
KsmLookAndFeel& ksmLaf();

/** Makes ksmLaf the framework's default look and feel and empties the
    framework's typeface cache, which keeps the faces resolved under the
    previous default. Call before any text is measured. Message thread. */
void installKsmLaf();

/** The six type sizes of the window (the framework's font-height units). Any thread. */
juce::Font fName();    ///< 16 bold: track names
juce::Font fStatus();  ///< 16 bold: status lines and group folder names
juce::Font fCaption(); ///< 14 plain: the role caption beside a name
juce::Font fSmall();   ///< 14 plain: texts inside rows, strips and graphs
juce::Font fXS();      ///< 12 plain: the smallest labels
juce::Font fBody();    ///< 16 plain: body texts; also the combo-box font
} // namespace ksm
