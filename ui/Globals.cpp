#include "ui/Globals.h"

#include "base/Language.h"
#include "ui/look/SpecSlider.h"

namespace ksm
{
// One unit defines them all, so they come to life in this order and go in the
// reverse one.
std::function<void()> SpecSlider::liveRepaint;
std::map<const void*, double> gEnvSince;
juce::Image gBgBlur;
const LiveUiText kSpecAbout { "Спектр: " };
std::map<int, juce::String> gGroupRef;
HostSel gHostSel;
std::map<const void*, ClickSel> gClickSel;

std::array<int, 16> colX {}, colW {};
int gBgBlurW = 0, gBgBlurH = 0;
double gPlaySec = -1.0;
const void* gTrimKey = nullptr;
const void* gTrimObj = nullptr;
float gTrimLive = 0.0f;
bool gSpecHold = false;
bool gAnaDiagHold = false;

juce::String LiveUiText::text() const { return trUi (ru); }
} // namespace ksm
