/*
 * Runs the speaker and microphone paths of a voice engine and keeps them in step. Each speaker
 * frame is processed and queued in a ring; each microphone frame then takes one queued speaker
 * frame as its echo reference, so the speaker frame has to be queued first. In normal operation
 * both become spectra, the reference is aligned, echo is cancelled and post-filtered, and the
 * steered microphone is synthesised back to samples. Settings and detector results are shared
 * through the canceller chain, and a delay line whose count does not add up restarts the whole
 * engine.
 */
#include "echocanceller/engine/DURAV.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kDuravUnit = "./DURAV";
// HighBand of the band-limit modes 0..6.
constexpr int kDuravHighBand[7] = {800, 140, 280, 560, 160, 320, 640};
// Relative to a full scale of 32768: a peak of 31000 is about -0.48 dB and counts as clipped,
// while 30900 is about -0.51 dB and does not.
constexpr float kDuravClipLevel_dB = -0.5f;

void duravSilence(float* frame) {
    std::fill(frame, frame + DURAV::kFrameSize, 0.0f);
}

// Callers may pass the same buffer for input and output; memcpy on overlapping memory is
// undefined, hence the test.
void duravCopy(float* out, const float* in) {
    if (out != in) std::memcpy(out, in, sizeof(float) * DURAV::kFrameSize);
}

}  // namespace

// stages must not be null, since Restart uses it at once. The rings are sized and the generator is
// created before Restart clears them, and the command table is initialised before commands are
// registered.
DURAV::DURAV(std::unique_ptr<DURAVStages> stages)
    : stages_(std::move(stages)),
      spkRing_(kSpkrRingSize, 0.0f),
      spkSpectrum_(kFrameSize),
      refSpectrum_(kFrameSize),
      spkFrame_(kFrameSize) {
    commands_.Init(40);
    for (int mic = 0; mic < NUMBER_OF_MICS; ++mic) {
        micRing_[mic].assign(kMicRingSize, 0.0f);
        micSpectrum_[mic].assign(kFrameSize, CplxF{0.0f, 0.0f});
        micFrame_[mic].assign(kFrameSize, 0.0f);
    }
    generator_.Create(kSampleFreq, kFrameSize);
    Restart();
    SetBandLimit(0);
    registerCommands();
}

DURAV::~DURAV() = default;

// Returns audio, filters and test signals to their starting state but keeps settings such as the
// fixed delay, the band limit and the probe options. The estimator's Reset also ends its freeze,
// so SetFreeze has to be called again if adaptation should stay held.
void DURAV::Restart() {
    stages_->Reset();
    peq_.ClearStates();
    estimator_.Reset();
    std::fill(spkRing_.begin(), spkRing_.end(), 0.0f);
    spkDepth_ = 0;
    spkRead_ = 0;
    delay_ = std::clamp(delay_, 0, kMaxDelay);
    // The write position leads the read position by the fixed delay, and the zeros in between are
    // that delay: with 480 samples, the first frame read starts with 480 zeros followed by the
    // start of the first speaker frame.
    spkWrite_ = delay_ % kSpkrRingSize;
    for (std::vector<float>& ring : micRing_) std::fill(ring.begin(), ring.end(), 0.0f);
    micRead_ = micWrite_ = micDepth_ = 0;
    ping_.Reset();
    skew_.Reset();
    skewRan_ = false;
    for (C_PPF_Analysis& bank : micBank_) bank.Reset();
    spkBank_.Reset();
    synthesis_.Reset();
    probeCounter_ = 0;
    generator_.Reset();
    genKind_ = kKindNone;
    genDest_ = kGenOff;
    testMode_ = DuravTestMode::Normal;
}

// Trades the queued audio and everything learned for a consistent state, and counts the event.
// Callers must take ring positions after this call, because Restart moves them.
void DURAV::inconsistency(const char* what) {
    ++inconsistencies_;
    PrintWarning("%s: restart", what);
    Restart();
}

bool DURAV::AddCommand(const char* name, int argCount, const char* help,
                       CommandTable::Handler handler) {
    return commands_.AddCommand(name, argCount, help, handler);
}

bool DURAV::ExecuteCommand(const char* text) {
    if (text == nullptr) return false;
    // Execute is given a writable buffer, so the caller's constant text is copied first.
    std::string line(text);
    return commands_.Execute(line.data(), this) != 0;
}

// ---- delay lines ----

void DURAV::ensureSpkrRoom() {
    // The frame about to be written must not reach samples still unread; after
    // the restart the line is empty and the frame goes in.
    if (delay_ + (spkDepth_ + 1) * kFrameSize > kSpkrRingSize)
        inconsistency("Speaker delay line full");
}

void DURAV::writeSpkrFrame(const float* frame) {
    // The fixed delay can be any number of samples, so a frame may straddle the end of the ring:
    // with 600 samples of room, 600 go there and the rest continues at index 0. Reading needs no
    // such split, because the read position moves in whole frames from 0.
    const int first = std::min(kFrameSize, kSpkrRingSize - spkWrite_);
    std::memcpy(&spkRing_[static_cast<size_t>(spkWrite_)], frame,
                sizeof(float) * static_cast<size_t>(first));
    if (first < kFrameSize)
        std::memcpy(spkRing_.data(), frame + first,
                    sizeof(float) * static_cast<size_t>(kFrameSize - first));
    spkWrite_ += kFrameSize;
    if (spkWrite_ >= kSpkrRingSize) spkWrite_ -= kSpkrRingSize;
    ++spkDepth_;
}

// Takes the oldest frame off the line, or just discards it when frame is null. The count is not
// checked here, so callers make sure that a frame is queued.
void DURAV::consumeSpkrFrame(float* frame) {
    if (frame != nullptr)
        std::memcpy(frame, &spkRing_[static_cast<size_t>(spkRead_)], sizeof(float) * kFrameSize);
    spkRead_ = spkRead_ >= kSpkrReadWrap ? 0 : spkRead_ + kFrameSize;
    --spkDepth_;
}

void DURAV::DropSpkrFrame() {
    if (spkDepth_ > 0) consumeSpkrFrame(nullptr);
}

void DURAV::PutMicFrames(float* const* frames) {
    const int mics = chain().NumberOfMics;
    // The test signal is written into the caller's own buffer of the steered microphone, before
    // the copy into the ring.
    if (genDest_ == kGenMic && mics > 0) generator_.Generate(frames[chain().SteeredMic]);
    // A full line means microphone frames were put in without being processed. The restart empties
    // the speaker line too, and the present frame then becomes the first one in the microphone
    // ring.
    if (micDepth_ >= kMicRingSize / kFrameSize) inconsistency("Mic delay line full");
    // With no microphone configured the line still counts frames, of silence.
    for (int mic = 0; mic < NUMBER_OF_MICS; ++mic) {
        float* slot = &micRing_[mic][static_cast<size_t>(micWrite_)];
        if (mic < mics)
            std::memcpy(slot, frames[mic], sizeof(float) * kFrameSize);
        else
            std::fill(slot, slot + kFrameSize, 0.0f);
    }
    micWrite_ = micWrite_ >= kMicReadWrap ? 0 : micWrite_ + kFrameSize;
    ++micDepth_;
}

void DURAV::DropMicFrame() {
    micRead_ = micRead_ >= kMicReadWrap ? 0 : micRead_ + kFrameSize;
    --micDepth_;
}

void DURAV::SetMinDelay(int samples) {
    delay_ = std::clamp(samples, 0, kMaxDelay);
    spkWrite_ = (delay_ + spkRead_) % kSpkrRingSize;
}

// Converts the range above the fixed delay into whole frames and gives the estimator just enough
// sections. Five frames need (5 - 1) / 2 + 1 = 3 sections, which model lags 0..7; zero frames
// still give one section. The wide arithmetic keeps the subtraction from overflowing for extreme
// arguments.
void DURAV::SetMaxDelay(int samples) {
    if (!GetEnable(kEnableAdaptDelay)) return;
    const int n = static_cast<int>(
        std::clamp<long long>((static_cast<long long>(samples) - delay_) / kFrameSize, 0, 1000));
    const int sections = n > 16 ? 8 : (n - 1) / 2 + 1;
    estimator_.SetNumSections(std::clamp(sections, 1, C_BackForeFilters::AD_NUM_SECTS));
    estimator_.SetDelayMax(std::min(n, C_BackForeFilters::AD_MAX_DELAY));
}

// With the adaptive delay on, only whole frames beyond the fixed delay are applied and the
// remainder is dropped; the estimator raises a negative count to 0. With it off, the value becomes
// the fixed delay itself, so the enable flag should be set before this call.
void DURAV::SetInitDelay(int samples) {
    if (GetEnable(kEnableAdaptDelay))
        estimator_.SetDelay(static_cast<int>(std::clamp<long long>(
            (static_cast<long long>(samples) - delay_) / kFrameSize, -1, 1000)));
    else
        SetMinDelay(samples);
}

int DURAV::GetMaxDelay() const {
    return GetEnable(kEnableAdaptDelay) ? delay_ + estimator_.GetDelayMax() * kFrameSize : delay_;
}

// Total age of the reference in samples. processMicNormal uses it to look up the receive loss and
// flag that belong to the speaker frame now serving as reference.
int DURAV::GetRefDelay() const {
    return GetEnable(kEnableAdaptDelay) ? delay_ + estimator_.GetDelay() * kFrameSize : delay_;
}

// ---- settings ----

float DURAV::GetMicGain_dB(int mic) const {
    RozerCheck(mic >= 0 && mic < NUMBER_OF_MICS, "mic_index >= 0 && mic_index < NUMBER_OF_MICS",
               "GetMicGain_dB", kDuravUnit, __LINE__);
    return AmplitudeToDb(micBank_[mic].Gain);
}

void DURAV::SetMicGain_dB(float dB, int mic) {
    RozerCheck(mic >= 0 && mic < NUMBER_OF_MICS, "mic_index >= 0 && mic_index < NUMBER_OF_MICS",
               "SetMicGain_dB", kDuravUnit, __LINE__);
    // The clamp limits the linear gain to 0.1..10; 6 dB, for example, becomes about 1.995.
    micBank_[mic].Gain = std::pow(10.0f, std::clamp(dB, -20.0f, 20.0f) / 20.0f);
}

void DURAV::SetNumberOfMics(int n) {
    if (n == chain().NumberOfMics) return;
    chain().NumberOfMics = std::clamp(n, 0, NUMBER_OF_MICS);
    probe_.ResetCounts();
}

// Chain and estimator each keep their own flag, and both must agree or one would go on adapting
// while the other is held.
void DURAV::SetFreeze(bool flag) {
    chain().Freeze = flag;
    estimator_.SetFreeze(flag);
}

void DURAV::SetErleForgetRatio(int n) {
    chain().SetForgetDecRatio(std::clamp(n, 1, 40));
}

void DURAV::SetBandLimit(int mode) {
    bandLimit_ = mode >= 1 && mode <= 6 ? mode : 0;
    chain().HighBand = kDuravHighBand[bandLimit_];
}

std::string duravTestModeName(int mode) {
    // There is no default case, so a number that matches no mode leaves the switch and is reported
    // as "mode N".
    switch (static_cast<DuravTestMode>(mode)) {
        case DuravTestMode::Normal:
            return "normal";
        case DuravTestMode::MicThrough:
            return "mic through";
        case DuravTestMode::NoRxLimiter:
            return "no rx limiter";
        case DuravTestMode::MicThroughNoRxLimiter:
            return "mic through, no rx limiter";
        case DuravTestMode::MicPlusSpeaker:
            return "mic plus speaker";
        case DuravTestMode::PingDelay:
            return "ping delay";
        case DuravTestMode::ClockSkew:
            return "clock skew";
        case DuravTestMode::WhileSignal:
            return "while signal";
        case DuravTestMode::WhileSpeech:
            return "while speech";
        case DuravTestMode::WhileRescue:
            return "while rescue";
        case DuravTestMode::WhileResidualEcho:
            return "while residual echo";
        case DuravTestMode::SilentUnlessRxActive:
            return "silent unless rx active";
        case DuravTestMode::SilentUnlessSpeaker:
            return "silent unless speaker";
        case DuravTestMode::Silent:
            return "silent";
        case DuravTestMode::WhileDelayUpdate:
            return "while delay update";
        case DuravTestMode::WhileSingleTalk:
            return "while single talk";
        case DuravTestMode::WhileDoubleTalk:
            return "while double talk";
    }
    return "mode " + std::to_string(mode);
}

// The test tones start only on a change from Normal, so going straight from one tone mode to
// another does not set up the second tone. Leaving PingDelay for Normal stops its tone here; the
// clock-skew tone is stopped by processMicNormal on its next frame in another mode.
void DURAV::SetTestMode(int mode) {
    const DuravTestMode next = static_cast<DuravTestMode>(mode);
    if (testMode_ == DuravTestMode::Normal && next == DuravTestMode::ClockSkew) {
        // Places the tone on the bin that the skew measurement watches: bins are kSampleFreq /
        // 1920 apart, which at 48 kHz is 25 Hz, so bin 40 would be 1000 Hz.
        generator_.SetTone(0.0f, static_cast<float>(skew_.GetBin()) * kSampleFreq / 1920.0f, 100.0f,
                           0.0f);
        SetGenerator(kKindTone, kGenSpk);
    } else if (testMode_ == DuravTestMode::Normal && next == DuravTestMode::PingDelay) {
        generator_.SetDualTone(-10.0f, -10.0f, static_cast<float>(GetPingFrequency1()),
                               static_cast<float>(GetPingFrequency2()), 20.0f, 980.0f);
        SetGenerator(kKindDualTone, kGenSpk);
    } else if (testMode_ == DuravTestMode::PingDelay && next == DuravTestMode::Normal) {
        generator_.Reset();
        SetGenerator(kKindNone, kGenOff);
    }
    testMode_ = next;
}

// A minimum above the present maximum pulls the maximum up with it, and SetPingDelayMax does the
// reverse, so the range never turns inside out.
void DURAV::SetPingDelayMin(int samples) {
    const int frames = std::clamp(samples / kFrameSize, 0, 32);
    ping_.SetRange(frames, std::max(frames, ping_.GetRangeMax()));
}

void DURAV::SetPingDelayMax(int samples) {
    const int frames = std::clamp(samples / kFrameSize, 0, 32);
    ping_.SetRange(std::min(frames, ping_.GetRangeMin()), frames);
}

void DURAV::SetProbeMode(int mode) {
    if (mode != probeMode_) probe_.ResetCounts();
    probeMode_ = mode;
}

void DURAV::SetProbePeriod(int ms) {
    // One probe pass is made per 20 ms frame, so 1000 ms becomes 50 passes; anything below 20 ms
    // means every pass.
    probePeriod_ = std::max(1, ms / 20);
}

void DURAV::UpdateProbes() {
    if (probe_.GetProbeFormat() == Probe::kFormatOff) return;
    if (!probe_.IsConsole() && probeFolder_.empty())
        return;  // files only into the host's reports folder
    // StartPass has to precede WriteProbes. The period counter below concerns console output only:
    // the values gather over the period, are printed together and then start afresh.
    probe_.StartPass();
    stages_->WriteProbes(probe_);
    if (!probe_.IsConsole()) return;
    if (++probeCounter_ < probePeriod_) return;
    probeCounter_ = 0;
    const int used = probe_.GetProbeCount();
    for (int i = 0; i < used; ++i) probe_.PrintReport(i);
    PrintMessage("\n");
    probe_.ResetCounts();
}

// ---- speaker path ----

void DURAV::processSpkr(const float* in, float* out, bool receiveStages) {
    C_EchoCanceller& c = chain();
    float* frame = spkFrame_.data();
    // Work goes on in a copy, so the generator and the mute never alter the caller's input, and in
    // and out may be the same buffer.
    duravCopy(frame, in);
    if (genDest_ == kGenRx) generator_.Generate(frame);
    if (c.GetEnable(kEnableRxMute)) duravSilence(frame);
    if (receiveStages && testMode_ != DuravTestMode::NoRxLimiter &&
        testMode_ != DuravTestMode::MicThroughNoRxLimiter && c.GetEnable(kEnableRxLimiter)) {
        float loss = 0.0f;
        if (c.GetEnable(kEnableRxLoss)) {
            const int mic = c.SteeredMic;
            // The echo loss already present and any positive transmit gain are subtracted from the
            // margin. A margin of 40, volume 0, ERL plus ERLE of 25 and a gain of 6 give 9 dB; a
            // negative gain counts as 0.
            loss = stages_->GetHowlingMargin_dB() - stages_->GetVolume_dB() -
                   (c.GetERL_dB(mic) + c.GetERLE_dB(mic)) -
                   std::max(stages_->GetTxAgcGain_dB(), 0.0f);
        }
        const int talk = stages_->TalkState();
        // States 1 and 3 are those in which the near end talks. The flag is raised only while the
        // full canceller is off.
        const bool keep = (talk == 1 || talk == 3) && !c.GetEnable(kEnableEchoCanceller);
        stages_->RxProcess(frame, out, loss, keep);
    } else {
        duravCopy(out, frame);
    }
    // Inserted after the limiter, so the test tone reaches the speaker at its set level and is
    // also queued as reference.
    if (genDest_ == kGenSpk) generator_.Generate(out);
    if (testMode_ == DuravTestMode::PingDelay) ping_.WriteActivity(IsFrameActive(out));
    stages_->MeterSpk(out);
    ensureSpkrRoom();
    // The reference is queued before the volume ramp, the equaliser and the test-mode silence, so
    // none of these show in what the microphone path later reads.
    writeSpkrFrame(out);
    if (!receiveStages) return;
    stages_->RxApplyVolumeRamp(out);
    if (c.GetEnable(kEnableRxParamEQ)) peq_.ProcessFrame(out);
    const bool silence =
        (testMode_ == DuravTestMode::SilentUnlessRxActive && !stages_->RxSpeechActive()) ||
        (testMode_ == DuravTestMode::SilentUnlessSpeaker && c.SpeakerHangover <= 0) ||
        testMode_ == DuravTestMode::Silent;
    if (silence) duravSilence(out);
}

void DURAV::ProcessSpkrFrame(const float* in, float* out) {
    processSpkr(in, out, true);
}

// Queues a reference without the limiter, volume ramp or equaliser. The receive mute and the test
// generator still act on the frame.
void DURAV::PutSpkrFrame(const float* in) {
    float played[kFrameSize];  // the queued frame is the only result
    processSpkr(in, played, false);
}

// ---- microphone path ----

void DURAV::ProcessMicFrames(float* const* frames, float* out) {
    PutMicFrames(frames);
    ProcessMicFrame(out);
}

void DURAV::ProcessMicFrame(float* out) {
    RozerCheck(micDepth_ > 0, "GetMicDelayLineDepth() > 0", "ProcessMicFrame", kDuravUnit,
               __LINE__);
    // With no speaker frame queued the microphone frame stays in its line, so the two lines remain
    // paired and the output is silent. If this goes on, the microphone line fills up and
    // PutMicFrames restarts the engine.
    if (spkDepth_ == 0) {
        duravSilence(out);
        return;
    }
    C_EchoCanceller& c = chain();
    const float* mic[NUMBER_OF_MICS];
    for (int m = 0; m < NUMBER_OF_MICS; ++m) {
        std::memcpy(micFrame_[m].data(), &micRing_[m][static_cast<size_t>(micRead_)],
                    sizeof(float) * kFrameSize);
        mic[m] = micFrame_[m].data();
    }
    micRead_ = micRead_ >= kMicReadWrap ? 0 : micRead_ + kFrameSize;
    --micDepth_;
    if (spkDepth_ <= 0) {
        inconsistency("Speaker delay line empty after the check");
        duravSilence(out);
        return;
    }
    const float* steered = mic[std::clamp(c.SteeredMic, 0, NUMBER_OF_MICS - 1)];
    // Each branch must take exactly one speaker frame, otherwise the two lines drift apart by a
    // frame per call. The bypass modes also skip the filter banks, the transmit mute and the
    // probes, which belong to processMicNormal.
    switch (testMode_) {
        case DuravTestMode::MicThrough:
        case DuravTestMode::MicThroughNoRxLimiter:
            duravCopy(out, steered);
            consumeSpkrFrame(nullptr);
            return;
        case DuravTestMode::MicPlusSpeaker:
            consumeSpkrFrame(spkFrame_.data());
            for (int n = 0; n < kFrameSize; ++n)
                out[n] = steered[n] + spkFrame_[static_cast<size_t>(n)];
            return;
        case DuravTestMode::PingDelay:
            ping_.AdvanceCadence();
            if (ping_.Process(steered))
                duravCopy(out, steered);
            else
                duravSilence(out);
            consumeSpkrFrame(nullptr);
            return;
        default:
            processMicNormal(mic, out);
            return;
    }
}

void DURAV::processMicNormal(const float* const* mic, float* out) {
    C_EchoCanceller& c = chain();
    const int steeredIndex = std::clamp(c.SteeredMic, 0, NUMBER_OF_MICS - 1);
    stages_->MeterMic(mic[steeredIndex]);
    // Both flags are set before any filter runs, so the chain sees the state of this very frame.
    c.MicClipDetect = AmplitudeToDb(stages_->MicPeak() * (1.0f / 32768.0f)) > kDuravClipLevel_dB;
    c.MicMuteDetect = c.MicMuteThreshold > stages_->MicLevel();
    CplxF* spectra[NUMBER_OF_MICS];
    for (int m = 0; m < NUMBER_OF_MICS; ++m) {
        micBank_[m].Process(micSpectrum_[m].data(), mic[m]);
        spectra[m] = micSpectrum_[m].data();
    }
    consumeSpkrFrame(spkFrame_.data());
    spkBank_.Process(spkSpectrum_.data(), spkFrame_.data());
    CplxF* ref = refSpectrum_.data();
    // The estimator must see the microphone spectrum before the canceller works on it, as it needs
    // the echo in it; it uses microphone 0 whichever one is steered. While switched off it is not
    // run and its change flag keeps an old value, which is why the PostAdapt call below tests the
    // enable as well.
    if (c.GetEnable(kEnableAdaptDelay))
        estimator_.Process(spectra[0], spkSpectrum_.data(), c.SpkPartNoise, ref);
    else
        std::memcpy(ref, spkSpectrum_.data(), sizeof(CplxF) * kFrameSize);
    if (testMode_ == DuravTestMode::ClockSkew) {
        skew_.Process(spectra[0]);
        skewRan_ = true;
    } else if (skewRan_) {
        // Runs once, on the first normal frame after the clock-skew mode was left, and stops the
        // tone which that mode started.
        generator_.Reset();
        genDest_ = kGenOff;
        skewRan_ = false;
    }
    // The shadow filter goes first, and the rescue flag is settled only after the canceller has
    // run. With the detector off the flag is forced to 0, so an old rescue cannot linger.
    if (c.GetEnable(kEnableRescueDetector)) c.ShadowFilter(spectra, ref);
    if (c.GetEnable(kEnableEchoCanceller))
        c.EchoCanceller(spectra[0], ref);
    else if (c.GetEnable(kEnablePostfilter))
        c.HalfDuplex(spectra[0], ref);
    if (c.GetEnable(kEnableRescueDetector))
        c.UpdateRescueFlag();
    else
        c.RescueFlag[0] = 0;
    const int refDelay = GetRefDelay();
    if (c.GetEnable(kEnableRxLimiter) && c.GetEnable(kEnableRxLoss)) {
        // Scaled only after the filters have used the reference at its queued level; from here on
        // the analysis and the post filter see it with the loss applied. A loss of 6 dB gives a
        // gain of about 0.5.
        const float gain = std::pow(10.0f, -stages_->RxDelayedLoss_dB(refDelay) / 20.0f);
        for (int k = 0; k < kFrameSize; ++k) ref[k] = gain * ref[k];
    }
    c.C_SignalAnalysis::Process(spectra, ref, c.SpkMuteDetect(), c.ResEchoActive);
    // A jump of the reference delay leaves the filter's taps modelling the old
    // alignment: the chain's forced reset clears them.
    c.PostAdapt(c.GetEnable(kEnableAdaptDelay) && estimator_.GetDelayChanged());
    // False only when the canceller is off, the receive loss is on and the delayed flag reports
    // nothing for this reference frame.
    const bool farEnd = c.GetEnable(kEnableEchoCanceller) || !c.GetEnable(kEnableRxLoss) ||
                        stages_->RxDelayedFlag(refDelay);
    CplxF* steered = spectra[steeredIndex];
    stages_->PostFilter(steered, ref, farEnd);
    bool keep = true;
    // These modes make a detector audible: the output passes only while it is set. The test
    // follows the post filter, so it uses the decisions of the present frame.
    switch (testMode_) {
        case DuravTestMode::WhileSignal:
            keep = stages_->SignalDetect();
            break;
        case DuravTestMode::WhileSpeech:
            keep = stages_->SpeechDetect();
            break;
        case DuravTestMode::WhileRescue:
            keep = c.RescueFlag[0] != 0;
            break;
        case DuravTestMode::WhileResidualEcho:
            keep = stages_->ResEchoDetect();
            break;
        case DuravTestMode::WhileDelayUpdate:
            keep = estimator_.GetDelayUpdate();
            break;
        case DuravTestMode::WhileSingleTalk:
            keep = stages_->SingleTalkDetect();
            break;
        case DuravTestMode::WhileDoubleTalk:
            keep = stages_->DoubleTalkDetect();
            break;
        default:
            break;
    }
    // The spectrum is zeroed instead of skipping the synthesis, which keeps the bank's internal
    // state moving and avoids a jump from stale samples when sound returns.
    if (!keep) std::fill(steered, steered + kFrameSize, CplxF{0.0f, 0.0f});
    synthesis_.Process(out, steered);
    // The mute comes after the synthesis for the same reason, and it wins over a transmit test
    // tone.
    if (c.GetEnable(kEnableTxMute))
        duravSilence(out);
    else if (genDest_ == kGenTx)
        generator_.Generate(out);
    // Last step, so the probes record values from the finished frame.
    UpdateProbes();
}
