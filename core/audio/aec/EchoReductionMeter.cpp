#include "audio/aec/EchoReductionMeter.h"

#include <cmath>
#include <limits>

namespace {

// Below one sample step of power: what a digitally silent frame reads.
constexpr double kReductionFloorPower = 1e-3;

double reductionFramePower(const float* x, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return n > 0 ? sum / n : 0.0;
}

}  // namespace

void EchoReductionMeter::add(const float* mic, const float* out, int n, bool farEndAlone) {
    if (!farEndAlone || n <= 0) return;
    constexpr double keep = 1.0 - 1.0 / kWindowFrames;
    micPower_ = micPower_ * keep + reductionFramePower(mic, n);
    outPower_ = outPower_ * keep + reductionFramePower(out, n);
    if (counted_ < kFirstFigureFrames) ++counted_;
}

void EchoReductionMeter::reset() {
    micPower_ = outPower_ = 0.0;
    counted_ = 0;
}

double EchoReductionMeter::erleDb() const {
    if (counted_ < kFirstFigureFrames) return std::numeric_limits<double>::quiet_NaN();
    return 10.0 *
           std::log10((micPower_ + kReductionFloorPower) / (outPower_ + kReductionFloorPower));
}
