/*
 * Produces test signals frame by frame from one heap-held state. A setter selects the signal type,
 * turns level, frequency and duration into per-sample or per-frame quantities and, except for the
 * pulse, sets the cadence. Generate first steps the cadence, which decides between silence and
 * signal for a whole frame, then runs the branch of the selected type. Oscillator and noise state
 * survives between frames and between repeated calls of one setter, so phase and noise run on when
 * parameters change. Create has to come before the setters, the getters and Generate.
 */
#include "echocanceller/generator/SignalGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/tools/Rozer.h"

namespace {

constexpr float kGenTwoPi = 6.2831855f;
constexpr float kGenSineScale = 32768.0f;  // peak of a full-scale sine
constexpr float kGenWhiteScale = 1.226f;   // uniform 16-bit noise to about a full-scale sine's RMS
constexpr float kGenPinkScale = 0.3976404f;  // after the pink filter
constexpr const char* kGenUnit = "./SignalGenerator";

// Converts dB to a linear factor: -20 dB with the sine scale gives 0.1 * 32768 = 3276.8. The lower
// limit of -120 dB still leaves a tiny signal, so a level alone cannot mute the generator.
float genAmplitude(float level_dB, float scale) {
    return std::pow(10.0f, std::clamp(level_dB, -120.0f, 0.0f) / 20.0f) * scale;
}

// The 16-bit congruential noise step, read as a signed value.
// Whole frames or samples from a command's number, held where an int holds them.
int genWhole(float value) {
    // NaN fails the comparison with itself and becomes 0. The clamp comes before the cast because
    // converting a float beyond the range of int is undefined; infinities end at plus or minus
    // 1e9.
    return value == value ? static_cast<int>(std::clamp(std::floor(value), -1e9f, 1e9f)) : 0;
}

int16_t genNoiseStep(int16_t& state) {
    // The unsigned constants keep the product in unsigned arithmetic, where overflow wraps by
    // definition, and the cast keeps the low 16 bits. From state 0 the first values are 15467 and
    // 15262; the sequence is the same after each restart and repeats after 65536 steps.
    const uint16_t next = static_cast<uint16_t>(static_cast<uint16_t>(state) * 31321u + 15467u);
    state = static_cast<int16_t>(next);
    return state;
}

}  // namespace

struct SignalGenerator::State {
    int frameSize = 0;
    // white
    float whiteAmp = 0.0f;
    int16_t whiteState = 0;
    // pink
    float pinkAmp = 0.0f;
    int16_t pinkState = 0;
    // Six recursive sections; the seventh entry holds the previous white sample's share, a plain
    // one-sample delay.
    float b[7] = {};
    // tone
    float toneAmp = 0.0f, toneInc = 0.0f, tonePhase = 0.0f;
    // dual tone
    float dualAmp1 = 0.0f, dualAmp2 = 0.0f, dualInc1 = 0.0f, dualInc2 = 0.0f, dualPhase1 = 0.0f,
          dualPhase2 = 0.0f;
    // sweep
    float sweepAmp = 0.0f, sweepInc = 0.0f, sweepPhase = 0.0f, sweepStart = 0.0f, sweepEnd = 0.0f;
    int sweepLength = 0;
    bool sweepLog = false;
    // pulse
    float pulseAmp = 0.0f;
    int pulsePeriod = 1, pulseCount = 0;
    // cadence
    float frameMs = 20.0f;
    // Lengths and counter are in frames. One counter serves both parts of the cadence, going back
    // to 0 at each switch, and an offLength of 0 means continuous signal.
    int onLength = 1, offLength = 0, counter = 0;
    bool on = true;
    int type = kNone;
    int sampleRate = 0;
};

SignalGenerator::SignalGenerator() = default;
SignalGenerator::~SignalGenerator() = default;

void SignalGenerator::Create(int sampleRate, int frameSize) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.frameSize = frameSize;
    s.sampleRate = sampleRate;
    s.frameMs = sampleRate > 0
                    ? static_cast<float>(frameSize) * 1000.0f / static_cast<float>(sampleRate)
                    : 20.0f;
    SineTable();  // the library's tables are ready before the first frame
}

void SignalGenerator::Recreate(int sampleRate, int frameSize) {
    Destroy();
    Create(sampleRate, frameSize);
}

void SignalGenerator::Destroy() {
    state_.reset();
}

// A const method can hand out a mutable State because the constness of the pointer does not extend
// to what it points to; the getters rely on this as well as the setters.
SignalGenerator::State& SignalGenerator::checked(const char* function) const {
    if (state_ == nullptr) RozerAssertFailed("Handle != NULL", function, kGenUnit, __LINE__);
    return *state_;
}

// With the type back at kNone, the next setter counts as a change of type, so select clears that
// signal's oscillator state even if the same signal was playing before.
void SignalGenerator::Reset() {
    State& s = checked("Reset");
    s.type = kNone;
    s.onLength = 1;
    s.offLength = 0;
    s.on = true;
    s.counter = 0;
}

// Rounds to the nearest frame. With 20 ms frames, 50 ms on and 25 ms off become 3 frames and 1
// frame; an off time under half a frame gives 0, continuous signal. The running counter and on
// flag are left alone, so a new cadence takes over in the middle of the current part.
void SignalGenerator::setCadence(State& s, float on_ms, float off_ms) {
    s.onLength = std::max(1, genWhole(on_ms / s.frameMs + 0.5f));
    s.offLength = std::max(0, genWhole(off_ms / s.frameMs + 0.5f));
}

void SignalGenerator::select(State& s, int type) {
    // Setting the signal that is already selected keeps its phase, noise and filter state, so a
    // tone can change level or frequency without a jump in phase.
    if (s.type == type) return;
    switch (type) {
        case kWhite:
            s.whiteAmp = 0.0f;
            s.whiteState = 0;
            break;
        case kPink:
            s.pinkAmp = 0.0f;
            s.pinkState = 0;
            std::fill(std::begin(s.b), std::end(s.b), 0.0f);
            break;
        case kTone:
            s.toneAmp = 0.0f;
            s.tonePhase = 0.0f;
            break;
        case kDualTone:
            s.dualAmp1 = s.dualAmp2 = 0.0f;
            s.dualPhase1 = s.dualPhase2 = 0.0f;
            break;
        case kSweep:
            s.sweepAmp = 0.0f;
            s.sweepPhase = 0.0f;
            break;
        case kPulse:
            s.pulseAmp = 0.0f;
            s.pulseCount = 0;
            break;
        default:
            break;
    }
    s.type = type;
}

void SignalGenerator::SetWhite(float level_dB, float on_ms, float off_ms) {
    State& s = checked("SetWhite");
    select(s, kWhite);
    s.whiteAmp = genAmplitude(level_dB, kGenWhiteScale);
    setCadence(s, on_ms, off_ms);
}

void SignalGenerator::SetPink(float level_dB, float on_ms, float off_ms) {
    State& s = checked("SetPink");
    select(s, kPink);
    s.pinkAmp = genAmplitude(level_dB, kGenPinkScale);
    setCadence(s, on_ms, off_ms);
}

void SignalGenerator::SetTone(float level_dB, float freq_Hz, float on_ms, float off_ms) {
    State& s = checked("SetTone");
    select(s, kTone);
    s.toneAmp = genAmplitude(level_dB, kGenSineScale);
    const float f = std::clamp(freq_Hz, 0.0f, static_cast<float>(s.sampleRate) / 2.0f);
    // Phase advance per sample in radians: 1000 Hz at 48000 Hz gives about 0.1309. The clamp to
    // half the sample rate keeps it at or below pi, so a single subtraction in Generate is enough
    // to wrap the phase.
    s.toneInc = kGenTwoPi * f / static_cast<float>(s.sampleRate);
    setCadence(s, on_ms, off_ms);
}

void SignalGenerator::SetDualTone(float level1_dB, float level2_dB, float freq1_Hz, float freq2_Hz,
                                  float on_ms, float off_ms) {
    State& s = checked("SetDualTone");
    select(s, kDualTone);
    const float nyquist = static_cast<float>(s.sampleRate) / 2.0f;
    s.dualAmp1 = genAmplitude(level1_dB, kGenSineScale);
    s.dualAmp2 = genAmplitude(level2_dB, kGenSineScale);
    s.dualInc1 = kGenTwoPi * std::clamp(freq1_Hz, 0.0f, nyquist) / static_cast<float>(s.sampleRate);
    s.dualInc2 = kGenTwoPi * std::clamp(freq2_Hz, 0.0f, nyquist) / static_cast<float>(s.sampleRate);
    setCadence(s, on_ms, off_ms);
}

void SignalGenerator::SetSweep(bool logarithmic, float level_dB, float start_Hz, float end_Hz,
                               float duration_s, float on_ms, float off_ms) {
    State& s = checked("SetSweep");
    select(s, kSweep);
    const float nyquist = static_cast<float>(s.sampleRate) / 2.0f;
    // The start is held at 1 Hz or more because the logarithmic sweep divides by it.
    const float start = std::clamp(start_Hz, 1.0f, nyquist);
    const float end = std::min(end_Hz, nyquist);
    s.sweepAmp = genAmplitude(level_dB, kGenSineScale);
    s.sweepLog = logarithmic;
    s.sweepLength = genWhole(std::max(duration_s, 1.0f) * static_cast<float>(s.sampleRate));
    s.sweepStart = kGenTwoPi * start / static_cast<float>(s.sampleRate);
    s.sweepEnd = kGenTwoPi * end / static_cast<float>(s.sampleRate);
    // Restarts the sweep at its start frequency on each call, even when a sweep is already
    // running; only the phase then runs on.
    s.sweepInc = s.sweepStart;
    setCadence(s, on_ms, off_ms);
}

void SignalGenerator::SetPulse(float level_dB, float period_ms) {
    State& s = checked("SetPulse");
    select(s, kPulse);
    s.pulseAmp = genAmplitude(level_dB, kGenSineScale);
    // The period counts from one pulse to the next of opposite sign: 100 ms at 48000 Hz with
    // 960-sample frames is 5 frames. The cadence lengths already in the state go on applying.
    const float frames =
        static_cast<float>(s.sampleRate) * period_ms / 1000.0f / static_cast<float>(s.frameSize);
    s.pulsePeriod = std::max(1, genWhole(frames + 0.5f));
}

void SignalGenerator::Generate(float* y) {
    State& s = checked("SignalGenerator");
    const int n = s.frameSize;
    // The flag is flipped while the current frame is being made, so after Generate it describes
    // the frame to come. With 2 frames on and 1 off, the second signal frame is still produced in
    // full after the flag has dropped. During silence the oscillators stand still and later resume
    // where they stopped.
    if (!s.on) {
        if (++s.counter >= s.offLength) {
            s.counter = 0;
            s.on = true;
        }
        std::fill(y, y + n, 0.0f);
        return;
    }
    if (s.offLength > 0 && ++s.counter >= s.onLength) {
        s.counter = 0;
        s.on = false;
    }
    switch (s.type) {
        case kWhite:
            for (int i = 0; i < n; ++i)
                y[i] = static_cast<float>(genNoiseStep(s.whiteState)) * s.whiteAmp;
            break;
        case kPink:
            for (int i = 0; i < n; ++i) {
                const float w = static_cast<float>(genNoiseStep(s.pinkState));
                float* b = s.b;
                b[0] = 0.99886f * b[0] + 0.0555179f * w;
                b[1] = 0.99332f * b[1] + 0.0750759f * w;
                b[2] = 0.969f * b[2] + 0.153852f * w;
                b[3] = 0.8665f * b[3] + 0.3104856f * w;
                b[4] = 0.55f * b[4] + 0.5329522f * w;
                b[5] = -0.7616f * b[5] - 0.016898f * w;
                // The delayed term is read here before the line below replaces it; swapping the
                // two would remove the delay. Level is applied only at the output, so changing it
                // leaves the filter state undisturbed.
                y[i] = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w) * s.pinkAmp;
                b[6] = 0.115926f * w;
            }
            break;
        case kTone:
            for (int i = 0; i < n; ++i) {
                s.tonePhase += s.toneInc;
                y[i] = std::sin(s.tonePhase) * s.toneAmp;
                if (s.tonePhase > kGenTwoPi) s.tonePhase -= kGenTwoPi;
            }
            break;
        case kDualTone:
            for (int i = 0; i < n; ++i) {
                s.dualPhase1 += s.dualInc1;
                s.dualPhase2 += s.dualInc2;
                y[i] = std::sin(s.dualPhase2) * s.dualAmp2 + std::sin(s.dualPhase1) * s.dualAmp1;
                if (s.dualPhase1 > kGenTwoPi) s.dualPhase1 -= kGenTwoPi;
                if (s.dualPhase2 > kGenTwoPi) s.dualPhase2 -= kGenTwoPi;
            }
            break;
        case kSweep: {
            float step;
            if (s.sweepLog) {
                // The ratio is spread over whole frames: one second at 48000 Hz with 960-sample
                // frames is 50 frames, so a tenfold rise needs a factor of about 1.047 per frame.
                // Inside a frame the rise is linear, with a step taken from the increment at its
                // start.
                const int frames = std::max(1, s.sweepLength / n);
                const float r = std::pow(
                    10.0f, std::log10(s.sweepEnd / s.sweepStart) / static_cast<float>(frames));
                step = (r - 1.0f) * s.sweepInc / static_cast<float>(n);
            } else {
                step = (s.sweepEnd - s.sweepStart) / static_cast<float>(s.sweepLength);
            }
            for (int i = 0; i < n; ++i) {
                s.sweepPhase += s.sweepInc;
                y[i] = std::sin(s.sweepPhase) * s.sweepAmp;
                if (s.sweepPhase > kGenTwoPi) s.sweepPhase -= kGenTwoPi;
                const float next = s.sweepInc + step;
                // On reaching the end the frequency jumps back to the start while the phase
                // continues. An end at or below the start fails the comparison at once, which
                // holds the start frequency.
                s.sweepInc = next < s.sweepEnd ? next : s.sweepStart;
            }
            break;
        }
        case kPulse:
            std::fill(y, y + n, 0.0f);
            ++s.pulseCount;
            // With a period of 5 the positive pulse falls on frame 5 and the negative one on frame
            // 10, where the count starts over. The test for the negative pulse is >= so that a
            // period shortened in mid-run, with the count already past twice its value, still gets
            // back into step.
            if (s.pulseCount == s.pulsePeriod) {
                y[0] = s.pulseAmp;
            } else if (s.pulseCount >= 2 * s.pulsePeriod) {
                y[0] = -s.pulseAmp;
                s.pulseCount = 0;
            }
            break;
        default:
            std::fill(y, y + n, 0.0f);
            break;
    }
}

int SignalGenerator::GetSampleFreq() const {
    return checked("GetSampleFreq").sampleRate;
}
int SignalGenerator::GetFrameSize() const {
    return checked("GetFrameSize").frameSize;
}
bool SignalGenerator::GetCadence() const {
    return checked("GetCadence").on;
}
int SignalGenerator::GetType() const {
    return checked("GetType").type;
}
