#pragma once

// A complex value of the canceller: two 32-bit floats, real part first. Spectra
// and transform arrays are contiguous arrays of them.
struct CplxF {
    float re;
    float im;
};

inline CplxF operator+(CplxF a, CplxF b) {
    return {a.re + b.re, a.im + b.im};
}
inline CplxF operator-(CplxF a, CplxF b) {
    return {a.re - b.re, a.im - b.im};
}
inline CplxF operator*(CplxF a, CplxF b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline CplxF operator*(float s, CplxF a) {
    return {s * a.re, s * a.im};
}
// a times the conjugate of b.
inline CplxF MulConj(CplxF a, CplxF b) {
    return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im};
}
inline float Norm2(CplxF a) {
    return a.re * a.re + a.im * a.im;
}
