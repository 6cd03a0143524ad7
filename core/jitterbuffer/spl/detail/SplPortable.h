#pragma once

// The portable real-FFT routines that the variant table installs (the public
// SplRealFft* entry points call through the table).

#include "jitterbuffer/spl/Spl.h"

SplRealFft* SplRealFftCreatePortable(int order);
void SplRealFftFreePortable(SplRealFft* fft);
int SplRealFftForwardPortable(SplRealFft* fft, const int16_t* realIn, int16_t* complexOut);
int SplRealFftInversePortable(SplRealFft* fft, const int16_t* complexIn, int16_t* realOut);
