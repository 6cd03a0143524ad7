#pragma once

// How far the echo falls from the microphone to what the far end receives,
// measured on the host's own frames: the power of each microphone frame
// against the power of the frame the engine sent in its place, summed over
// the frames in which the far end talks alone (the canceller hears the
// loudspeaker and no near-end signal), under an exponential window of about
// two seconds of such frames. The engine's own ERLE figure describes only its
// adaptive filter (output over input of that stage, at most 0 dB); this one is
// the whole chain's, post filter and comfort noise included, as a listener at
// the far end would measure it.
//
// No lock: the host updates and reads it under its engine lock.
class EchoReductionMeter {
public:
    // Counted frames that make one window length, and the fewest counted
    // frames (half a second of far-end talk) before a figure is given.
    static constexpr int kWindowFrames = 100;
    static constexpr int kFirstFigureFrames = 25;

    // One frame of n samples: the microphone in, what was sent out, and
    // whether the far end talked alone in it. Other frames do not count.
    void add(const float* mic, const float* out, int n, bool farEndAlone);
    void reset();
    // The reduction in dB (positive when the echo falls), or NaN while fewer
    // than kFirstFigureFrames frames have counted since the last reset.
    double erleDb() const;

private:
    double micPower_ = 0.0;
    double outPower_ = 0.0;
    int counted_ = 0;  // up to kFirstFigureFrames
};
