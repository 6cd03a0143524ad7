#include "gui/toolkit/GuiFade.h"

#include <cmath>
#include <cstdlib>

void GuiFade::setTimes(double inMs, double outMs, double inShape, double outShape) {
    inMs_ = inMs;
    outMs_ = outMs;
    inShape_ = inShape;
    outShape_ = outShape;
}

void GuiFade::start(bool show, uint32_t nowMs) {
    startMs_ = nowMs;
    startAlpha_ = alpha_;
    const double duration = show ? inMs_ : outMs_;
    const double shape = show ? inShape_ : outShape_;
    const double goal = show ? 1.0 : 0.0;
    // The time the run takes for a unit change; a duration or shape that
    // leaves none (zero, negative or not a number) changes at once.
    const double span = duration * (1.0 - shape) + 0.5 * shape * duration * duration;
    if (!(duration > 0.0) || !(span > 0.0) || !std::isfinite(span)) {
        alpha_ = targetAlpha_ = goal;
        return;
    }
    if (targetAlpha_ == goal) return;
    targetAlpha_ = goal;
    const double d = (goal - alpha_) / span;
    accel_ = d * shape;
    velocity_ = d * (1.0 - shape);
}

void GuiFade::advance(uint32_t nowMs) {
    if (std::fabs(alpha_ - targetAlpha_) <= kSettleDistance) {
        alpha_ = targetAlpha_;
        return;
    }
    // A clock reading before the start (a difference beyond half the
    // counter) counts as no time.
    const uint32_t elapsed = nowMs - startMs_;
    const double t = elapsed > 0x7FFFFFFFu ? 0.0 : static_cast<double>(elapsed);
    alpha_ = accel_ * t * t + velocity_ * t + startAlpha_;
    if (alpha_ > 1.0) alpha_ = 1.0;
    if (alpha_ < 0.0) alpha_ = 0.0;
}
