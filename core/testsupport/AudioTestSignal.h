#pragma once

#include <cstdint>
#include <vector>

// Speech-like test audio, the same on every run: syllables of voiced sound
// (a gliding pitch with harmonics shaped by three vowel formants) with short
// unvoiced bursts and pauses of faint noise between them.
std::vector<int16_t> makeSpeechLikeSignal(int sampleRate, double seconds, double peak = 12000.0);

// Signal-to-noise ratio in dB of `decoded` against `reference`, with decoded
// shifted back by the lag (0..maxLag samples) that fits best: codecs delay
// their output by their filters' length.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int maxLag,
             int* bestLag = nullptr);
