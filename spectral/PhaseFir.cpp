#include "spectral/PhaseFir.h"

namespace ksm
{
std::shared_ptr<const PhaseFir> buildPhaseFir (const PhaseCurve&, double) { return nullptr; }

std::shared_ptr<const PhaseFir> buildPhaseFir2 (const PhaseCurve*, double, const PhaseCurve*, double)
{
    return nullptr;
}

std::shared_ptr<const PhaseFir> buildPhaseFirFromAngles (const std::vector<double>&)
{
    auto f = std::make_shared<PhaseFir>();
    f->taps.assign (PhaseFir::kTaps, 0.0f);
    f->taps[PhaseFir::kCentre] = 1.0f;
    return f;
}

std::vector<double> phaseFirAngles (const PhaseCurve&, double) { return std::vector<double> (kPhaseBins, 0.0); }

void bridgeAt (std::vector<double>&, std::vector<int>, int) {}

std::vector<std::complex<double>> phaseFirResponse (const PhaseFir&)
{
    return std::vector<std::complex<double>> (kPhaseFftSize);
}
} // namespace ksm
