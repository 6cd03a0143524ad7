#pragma once

#include <cstdint>

// The opacity fade of a drawn button: showing or hiding starts a quadratic
// run from the current opacity towards 1 or 0, which each drawing advances.
//
// alpha(t) = accel t^2 + velocity t + startAlpha, with t the milliseconds
// since the start, clamped to [0, 1]; within 0.01 of the goal it snaps to
// it. With the default times a fade in settles after about 353 ms and a
// fade out after about 528 ms.
//
// A plain value without a lock of its own: the button keeps it under its
// tree's lock, which setVisible (starting) and paint (advancing) both hold.
class GuiFade {
public:
    static constexpr double kDefaultInMs = 500.0;
    static constexpr double kDefaultInShape = 0.2;
    static constexpr double kDefaultOutMs = 750.0;
    static constexpr double kDefaultOutShape = 0.6;
    // Closer than this to the goal counts as there.
    static constexpr double kSettleDistance = 0.01;

    // 0 ms switches a direction to immediate changes.
    void setTimes(double inMs, double outMs, double inShape, double outShape);

    // Starts showing (goal 1) or hiding (goal 0) at nowMs, from the current
    // opacity. A fade already heading for that goal keeps its coefficients.
    void start(bool show, uint32_t nowMs);
    // Moves the opacity to where the running fade is at nowMs.
    void advance(uint32_t nowMs);

    double getAlpha() const { return alpha_; }
    double getTargetAlpha() const { return targetAlpha_; }
    // Shown while any opacity is left.
    bool isVisible() const { return alpha_ > 0.0; }
    // Hidden and staying so: drawing skips the button.
    bool isGone() const { return alpha_ <= 0.0 && targetAlpha_ <= 0.0; }

private:
    double alpha_ = 1.0;
    double targetAlpha_ = 1.0;
    double accel_ = 0.0;
    double velocity_ = 0.0;
    // The clock's milliseconds cut to 32 bits: differences are taken modulo
    // 2^32, so a fade running across the counter's wrap goes on.
    uint32_t startMs_ = 0;
    double startAlpha_ = 0.0;
    double inMs_ = kDefaultInMs;
    double inShape_ = kDefaultInShape;
    double outMs_ = kDefaultOutMs;
    double outShape_ = kDefaultOutShape;
};
