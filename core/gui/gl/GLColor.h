#pragma once

// An RGBA colour of components 0..1, applied as the current GL colour.
struct GLColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    void apply() const;
    void apply(double alpha) const;
    // Each component other * (1 - t) + this * t: t = 0 gives other, 1 this.
    void applyMix(const GLColor& other, double t) const;
    void applyMix(const GLColor& other, double t, double alpha) const;
    GLColor mixed(const GLColor& other, double t) const {
        return {other.r * (1 - t) + r * t, other.g * (1 - t) + g * t, other.b * (1 - t) + b * t,
                other.a * (1 - t) + a * t};
    }
};
