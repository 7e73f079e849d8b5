#include "spectral/PhaseCurve.h"

namespace ksm
{
PhaseCurve phaseCurve (const PhaseMeasure&, double fs, const PhaseCurveParams&)
{
    PhaseCurve c;
    c.fs = fs;
    c.angles.assign (kPhaseBins, 0.0);
    return c;
}

PhaseCurve phaseCurve (const PhaseMeasure& m, double fs)
{
    return phaseCurve (m, fs, PhaseCurveParams::normal());
}

void smoothPhaseEdges (PhaseCurve&) {}

PhaseCurve limitCurve (const PhaseCurve& c, double, double) { return c; }

PhaseCurve refitCurve (const PhaseMeasure& m, double, double fs) { return phaseCurve (m, fs); }
} // namespace ksm
