#pragma once

#include <cstdint>
#include <vector>

// Converts a stream of 16-bit mono samples from one rate to another, block by
// block, keeping the filter history between blocks so that consecutive blocks
// join without gaps. A polyphase windowed-sinc converter: every output is a
// 32-tap (33 at phase 0) sum of input samples around its time position, with
// Q14 coefficients from one Kaiser-windowed sinc prototype (length 32,
// roll-off 0.95, beta 9). The first output lies 16 input samples behind the
// first input (the filter's group delay). Below a ratio of 1/32 it picks
// samples instead of filtering.
//
// Not locked: one owner calls it from one thread at a time. One converter
// serves one stream: its history belongs to that stream.
class AudioResampler {
public:
    static constexpr int kHalfLength = 16;
    static constexpr int kRowLength = 36;
    static constexpr int kHistoryCapacity = 2080;
    static constexpr int kHistoryFill = 2048;
    static constexpr double kRollOff = 0.95;
    static constexpr double kKaiserBeta = 9.0;
    static constexpr double kNorm = 0.98;
    // Creation results.
    static constexpr int kOk = 0;
    static constexpr int kErrorTooLarge = -5;
    static constexpr int kErrorNoMemory = -9;

    AudioResampler(int inputRate, int outputRate);
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // 0, kErrorTooLarge or kErrorNoMemory; without a filter every process()
    // answers -1.
    int getCreationResult() const { return creationResult_; }
    int getInputRate() const { return inputRate_; }
    int getOutputRate() const { return outputRate_; }
    // ceil(outputRate x n / inputRate): the most that process(n) can write.
    int getOutputLength(int n) const;
    // Converts n input samples into out (from its start) and answers the
    // samples written, -1 without filter state. Never writes more than
    // capacity samples: outputs beyond it are dropped (a caller that sizes
    // with getOutputLength(n) never loses one).
    int process(const int16_t* in, int16_t* out, int n, int capacity);
    // The unchecked form, for callers that size out with getOutputLength(n).
    int process(const int16_t* in, int16_t* out, int n) {
        return process(in, out, n, getOutputLength(n));
    }

    int getM() const { return m_; }
    int getL() const { return l_; }
    // Coefficient c[k] of the quantised prototype (k = 0..K).
    const std::vector<int16_t>& getPrototype() const { return prototype_; }

    // One output's taps summed in 32 bits (rows whose sums cannot overflow):
    // the vector form the converter runs, and the plain form it must equal.
    static int32_t dotNarrow(const int16_t* row, const int16_t* input);
    static int32_t dotNarrowPlain(const int16_t* row, const int16_t* input);

private:
    int createFilter();
    int filterRun(int len, int16_t* out, int capacity, int written);

    int inputRate_;
    int outputRate_;
    int creationResult_ = kOk;
    bool hasFilter_ = false;
    int16_t history_[kHistoryCapacity] = {};
    int historyCount_ = 2 * kHalfLength;
    double time_ = kHalfLength;
    int m_ = 1;
    int l_ = 1;
    double outputScale_ = 0.0;
    bool narrowSums_ = false;
    std::vector<int16_t> steps_;
    std::vector<int16_t> rows_;  // L rows of kRowLength taps
    std::vector<int16_t> prototype_;
};
