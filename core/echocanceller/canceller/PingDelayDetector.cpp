/*
 * Finds how many frames pass between the onset of a played ping and its arrival at the microphone.
 * WriteActivity fills the ring, AdvanceCadence walks through it and starts the counter at an
 * onset, and Process filters a microphone frame, measures two tones and stops the counter on a
 * sudden rise or a timeout. For each microphone frame the cadence is advanced before Process, so
 * that the onset frame is tested with a count of 0. A counter of -1 means that no measurement is
 * running.
 */
#include "echocanceller/canceller/PingDelayDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/tools/Probe.h"

namespace {

float pingGoertzelCoefficient(int k) {
    return 2.0f * std::cos(2.0f * static_cast<float>(M_PI) * k / 960.0f);
}

float pingGoertzel(const float* y, float c) {
    float s1 = 0.0f, s2 = 0.0f;
    for (int n = 0; n < FRAME_SIZE; ++n) {
        const float s = y[n] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The factor is 2 / 960², so a sine centred on the bin yields its mean power, directly
    // comparable with PingPower.
    return (s1 * s1 + s2 * s2 - c * s1 * s2) * 2.170139e-6f;
}

}  // namespace

bool IsFrameActive(const float* samples) {
    float sum = 0.0f;
    for (int n = 0; n < FRAME_SIZE; ++n) sum += std::abs(samples[n]);
    return sum > 31457.281f;
}

// These constants equal 2·cos(2πk/960) for the default bins 16 and 60, that is 800 and 3000 Hz.
C_PingDelayDetector::C_PingDelayDetector() : c1_(1.9890438f), c2_(1.847759f) {
    Reset();
}

void C_PingDelayDetector::Reset() {
    std::memset(ring_, 0, sizeof ring_);
    writePosition_ = readPosition_ = 0;
    y1_ = x1_ = 0.0f;
    std::memset(buffer_, 0, sizeof buffer_);
    PingPSD1 = PingPSD2 = PingPeakPSD1 = PingPeakPSD2 = PingPower = 0.0f;
    PingDetectFlag = PingTimeoutFlag = previous_ = false;
    counter_ = -1;
    PingAudioDelay = 0;
}

void C_PingDelayDetector::SetFrequencies(int f1Hz, int f2Hz) {
    auto bin = [](int f) {
        f = std::max(f, 500);
        // Bins are 50 Hz apart and the division truncates: 1030 Hz gives bin 20, which reads back
        // as 1000 Hz.
        return f > 4000 ? 80 : f * 960 / 48000;
    };
    k1_ = bin(f1Hz);
    k2_ = bin(f2Hz);
    c1_ = pingGoertzelCoefficient(k1_);
    c2_ = pingGoertzelCoefficient(k2_);
}

void C_PingDelayDetector::WriteActivity(bool active) {
    // Both sides step before they access the ring, so the nth advance reads the nth write as long
    // as the reader is less than 64 entries behind.
    writePosition_ = (writePosition_ + 1) % kRingSize;
    ring_[writePosition_] = active ? 1 : 0;
}

void C_PingDelayDetector::AdvanceCadence() {
    readPosition_ = (readPosition_ + 1) % kRingSize;
    const bool entry = ring_[readPosition_] != 0;
    // Only the change from inactive to active starts a count, so a ping lasting several frames
    // counts once. A new onset during a count restarts it.
    if (entry && !previous_) {
        PingDetectFlag = false;
        PingTimeoutFlag = false;
        counter_ = 0;
    }
    previous_ = entry;
}

bool C_PingDelayDetector::Process(const float* x) {
    float power = 0.0f;
    for (int n = 0; n < FRAME_SIZE; ++n) {
        // A first-order high-pass removes any constant offset; its state carries over between
        // frames.
        const float y = 0.9366f * y1_ + 0.9683f * (x[n] - x1_);
        x1_ = x[n];
        y1_ = y;
        buffer_[n] = y;
        power += y * y;
    }
    PingPower = power / FRAME_SIZE;
    PingPSD1 = pingGoertzel(buffer_, c1_);
    PingPSD2 = pingGoertzel(buffer_, c2_);
    // The decayed peaks are compared before this frame updates them. Each tone must exceed four
    // times its old peak, so a steady tone does not trigger, and together they must hold over a
    // quarter of the frame's power.
    const float peak1 = PingPeakPSD1 * kDecay1p2dB, peak2 = PingPeakPSD2 * kDecay1p2dB;
    const bool detect = counter_ >= rangeMin_ && counter_ <= rangeMax_ &&
                        PingPSD1 + PingPSD2 > 536.8709f && peak1 < 0.25f * PingPSD1 &&
                        peak2 < 0.25f * PingPSD2 && 0.25f * PingPower < PingPSD1 + PingPSD2;
    PingPeakPSD1 = std::max(peak1, PingPSD1);
    PingPeakPSD2 = std::max(peak2, PingPSD2);
    if (detect) {
        PingDetectFlag = true;
        // A detection at count 5 reports 4 frames; counts 0 and 1 both report 0.
        PingAudioDelay = std::max(counter_ - 1, 0);
        counter_ = -1;
    } else if (counter_ > rangeMax_) {
        PingTimeoutFlag = true;
        counter_ = -1;
        PingAudioDelay = 0;
    } else if (counter_ >= 0) {
        ++counter_;
    }
    // Stays true on later frames until the next onset or Reset clears it.
    return PingDetectFlag;
}

void C_PingDelayDetector::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) {
        constexpr float scale = 1.0f / 536870912.0f;
        probe.Flt(PingPower * scale, "PingPower.dB2");
        probe.Flt(PingPSD1 * scale, "PingPSD1.dB2");
        probe.Flt(PingPSD2 * scale, "PingPSD2.dB2");
        probe.Flt(PingPeakPSD1 * scale, "PingPeakPSD1.dB2");
        probe.Flt(PingPeakPSD2 * scale, "PingPeakPSD2.dB2");
    }
    probe.Flag(PingDetectFlag, "PingDetectFlag");
    probe.Flag(PingTimeoutFlag, "PingTimeoutFlag");
    // Consoles get milliseconds, other probes samples: 3 frames read as 60 or 2880.
    probe.Int(PingAudioDelay * (probe.IsConsole() ? 20 : 960), "PingAudioDelay");
}
