#pragma once

#include "measure/RobustResult.h"
#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace ksm::live
{
/** The stereo live insert's final result. */
struct AraStyle
{
    /** The pair result. */
    RobustResult result;
    /** The result was applied. */
    bool applied = false;
    /** Windows tried. */
    int windows = 0;
    /** The phase correction curve. */
    PhaseCurve curve;
    /** The phase measurement behind the curve. */
    std::shared_ptr<const PhaseMeasure> measure;
    /** The phase filter built from the curve. */
    std::shared_ptr<const PhaseFir> filter;
    /** The verdict text. */
    juce::String verdict;
};
} // namespace ksm::live
