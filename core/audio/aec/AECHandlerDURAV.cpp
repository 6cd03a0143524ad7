/*
 * Runs an I_DURAV echo-canceller engine behind the AECHandler hooks. Speaker frames enter the
 * engine through handle_preProcessFrame, microphone frames through handle_processFrame, and both
 * are overwritten in place with engine output or silence. The two paths run on different device
 * threads and share the engine, the counters and the started flags under engineMutex_, which is
 * recursive because these methods call one another while holding it. A microphone frame is
 * silenced until a speaker frame has arrived, and the first one after that restarts the engine.
 * Delay lines that stay too deep are thinned by dropping frames or emptied by fullRestart. The
 * saver thread logs the counters periodically.
 */
#include "audio/aec/AECHandlerDURAV.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerAudio.h"
#include "echocanceller/engine/I_DURAV.h"

namespace {

// Engine output back to 16 bits: saturated, truncated toward zero; a value
// that is not a number plays as silence.
inline int16_t duravToPcm(float v) {
    // Only NaN differs from itself. It must be caught here, because clamp would let it through and
    // converting NaN to an integer is undefined. Other values follow the second line: 40000.0
    // becomes 32767, and -12.9 becomes -12.
    if (!(v == v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

void duravFromPcm(const int16_t* in, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

void duravToFrame(const float* in, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = duravToPcm(in[i]);
}

// The increase of a counter since its last report; 0 right after a restart.
int32_t duravIncrease(uint32_t current, int32_t last) {
    // fullRestart stores -1 as the last value, so the first report afterwards shows +0 instead of
    // a bogus jump. With a last value of 400 and a current one of 500 the result is 100.
    return last > 0 ? static_cast<int32_t>(current) - last : 0;
}

// The getter's bool result is ignored. Since value starts at 0.0, a getter that writes nothing is
// reported as 0.0.
double duravStat(const UniRunningStats& stats, bool (UniRunningStats::*get)(double&) const) {
    double value = 0.0;
    (stats.*get)(value);
    return value;
}

// Process-wide counts over all handlers, atomic because they are not covered by any single
// handler's engineMutex_.
std::atomic<int> duravLiveEngines{0};
std::atomic<int> duravPeakEngines{0};

// Raises the peak without a lock. A failed exchange reloads peak, so the loop compares again and
// stops as soon as another thread has published a value at least as high as now.
void duravEngineMade() {
    const int now = ++duravLiveEngines;
    int peak = duravPeakEngines.load();
    while (now > peak && !duravPeakEngines.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

int AECHandlerDURAV::liveEngines() {
    return duravLiveEngines.load();
}
int AECHandlerDURAV::peakEngines() {
    return duravPeakEngines.load();
}
// The new peak starts from the engines alive now, not from zero, so it does not begin below the
// live count.
void AECHandlerDURAV::resetPeakEngines() {
    duravPeakEngines = duravLiveEngines.load();
}

// Can be called repeatedly: the constructor, releaseDevices and the destructor all come here. The
// early return makes the live count go down once per engine, matching the single duravEngineMade
// call in the constructor.
void AECHandlerDURAV::dropEngine() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (!engine_) return;
    engine_.reset();
    --duravLiveEngines;
}

AECHandlerDURAV::AECHandlerDURAV(AECHandlerListener* listener, int frequencyHz,
                                 MillisecondClock* clock)
    : AECHandler(listener, frequencyHz, clock),
      aecLogger_(UniLogger::getLogger("DURAV_AEC")),
      gainLogger_(UniLogger::getLogger("DURAV_AEC_MICGAIN")),
      engine_(std::make_unique<I_DURAV>()) {
    duravEngineMade();
    engine_->SetPrintFunction(&AECHandlerDURAV::printCallback);
    // An engine with a different sample rate is given up at once. The object stays usable without
    // it: the frame buffers remain empty, the hooks return false, and the base keeps its render
    // delay buffer. The engine was already counted above, so dropEngine's decrement balances,
    // though the peak still includes it.
    if (engine_->GetSampleFreq() != getFrequencyHz()) {
        dropEngine();
        return;
    }
    engine_->PrintEnable();
    engine_->SetNumberOfMics(1);
    const size_t frame = static_cast<size_t>(engine_->GetFrameSize());
    spkrIn_.assign(frame, 0.0f);
    spkrOut_.assign(frame, 0.0f);
    micIn_.assign(frame, 0.0f);
    micOut_.assign(frame, 0.0f);
    // Points into micIn_'s storage, so micIn_ must not be resized or reassigned after this without
    // setting the pointer again.
    micInFloat_[0] = micIn_.data();
    // Reached only with a working engine, whose own speaker and microphone delay lines take over
    // the alignment.
    deleteRenderDelayBuffer();
}

AECHandlerDURAV::~AECHandlerDURAV() {
    dropEngine();
}

// A plain function pointer with no handler instance, hence the logger lookup by name. Passing the
// text through "%s" keeps percent signs in it from being read as format specifiers.
void AECHandlerDURAV::printCallback(const char* text) {
    UniLogger::getLogger("DURAV_AEC")->debug("%s", text);
}

bool AECHandlerDURAV::hasEngine() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    return engine_ != nullptr;
}

// Relies on the buffer size rather than the engine, so the answer stays the same after dropEngine
// and needs no lock. The fallback is rate / 50 samples of 2 bytes: at 32000 Hz that is 1280 bytes,
// or 640 samples.
int AECHandlerDURAV::getFrameSizeBytes() {
    // Fixed at construction: the engine's frame, or 20 ms at the host's rate.
    return micIn_.empty() ? getFrequencyHz() / 25 : static_cast<int>(micIn_.size()) * 2;
}

// Returns a snapshot taken under the lock. The inconsistency count is read from the engine at that
// moment, while the other counters are kept by the hooks.
AECHandlerDURAV::Totals AECHandlerDURAV::getTotals() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    Totals copy = totals_;
    if (engine_) copy.inconsistencies = engine_->GetInconsistencyCount();
    return copy;
}

int AECHandlerDURAV::getCurrentMicLevel() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    return currentMicLevel_;
}

// NaN stands for "no engine", so callers must test for it before comparing or averaging.
double AECHandlerDURAV::getMeasuredErleDb() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    return engine_ ? reductionMeter_.erleDb() : std::nan("");
}

// The base goes first and engineMutex_ is taken only inside dropEngine, because the lock order
// puts a subclass's lock after the device locks.
void AECHandlerDURAV::releaseDevices() {
    AECHandler::releaseDevices();
    dropEngine();
}

// Takes no lock itself: applyDelayRange and applyConfiguration already hold engineMutex_ when they
// get here. Without an engine the command is dropped silently.
void AECHandlerDURAV::command(const std::string& text) {
    if (engine_) engine_->ExecuteCommand(text.c_str());
}

void AECHandlerDURAV::configure(const UniStr& file) {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (engine_) {
        configPath_ = file.c_str();
        // Probe files (a command may ask for them) go only beside aec.ini, in
        // the private configuration folder.
        const size_t slash = configPath_.rfind('/');
        // "conf/aec.ini" gives the folder "conf", and a bare "aec.ini" gives ".".
        engine_->SetProbeFolder(slash == std::string::npos ? std::string(".")
                                                           : configPath_.substr(0, slash));
        loadConfiguration();
        applyConfiguration(true);
    }
    // Comes last because the base starts the volume timer, whose events should find the settings
    // already loaded and applied.
    AECHandler::configure(file);
}

// Asks the engine, not the settings, whether adaptive delay is on, so applyConfiguration has to
// set the flags before calling this. The limits are in samples, the unit handle_preProcessFrame
// and handle_processFrame use when they compare them with GetRefDelay.
void AECHandlerDURAV::applyDelayRange() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (!engine_ || !engine_->GetEnable(kEnableAdaptDelay)) return;
    char text[64];
    std::snprintf(text, sizeof text, "delay %u %u", static_cast<unsigned>(settings_.aecDelayMin),
                  static_cast<unsigned>(settings_.aecDelayMax));
    command(text);
}

// Sends one command per non-empty piece of a semicolon-separated list: verb "peq" with "1 2;;3 4"
// runs "peq 1 2" and "peq 3 4". The enabled flag does not hold commands back; it only decides
// whether the default note is logged for an empty list.
void AECHandlerDURAV::runListCommands(const std::string& verb, const std::string& list,
                                      bool enabled, const char* defaultNote) {
    bool ran = false;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) {
            const std::string line = verb + " " + list.substr(at, end - at);
            aecLogger_->debug("%s", line.c_str());
            command(line);
            ran = true;
        }
        at = end + 1;
    }
    // Reached with a list made of separators alone, such as ";", which is then handed to the
    // engine whole.
    if (!ran && !list.empty()) command(verb + " " + list);
    if (list.empty() && enabled) aecLogger_->debug("%s", defaultNote);
}

void AECHandlerDURAV::applyConfiguration(bool enable) {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (engine_) {
        const AECDuravSettings& s = settings_;
        aecLogger_->debug("Local Mic/Speaker Gain Control Enable %d",
                          s.localGainControlEnable ? 1 : 0);
        aecLogger_->debug("Initialize Mic Gain %d Mic Lvl %u", s.initializeMicGainLevel ? 1 : 0,
                          static_cast<unsigned>(s.initialMicLvl));
        aecLogger_->debug("Enforce Mic Boost %d Mic Boost %u", s.enforceMicBoostLevel ? 1 : 0,
                          static_cast<unsigned>(s.desiredMicBoost));
        aecLogger_->debug("Mic AGC Gain Hi Threshold %f dB",
                          static_cast<double>(s.micAgcGainHiThrDB));
        aecLogger_->debug("Mic AGC Gain Lo Threshold %f dB",
                          static_cast<double>(s.micAgcGainLoThrDB));
        aecLogger_->debug("Tx AGC Gap %f dB Max %f dB", static_cast<double>(s.txAgcGapDB),
                          static_cast<double>(s.txAgcMaxDB));
        aecLogger_->debug("Mic AGC Peak Hi Threshold %f dB",
                          static_cast<double>(s.micAgcPeakHiThrDB));
        aecLogger_->debug("Mic AGC Peak Lo Threshold %f dB",
                          static_cast<double>(s.micAgcPeakLoThrDB));
        aecLogger_->debug("Mic AGC Peak Mute Threshold %f dB",
                          static_cast<double>(s.micAgcPeakMuteThrDB));
        aecLogger_->debug("ERL Hi %f dB Lo %f dB Initial %f dB", static_cast<double>(s.erlHiDB),
                          static_cast<double>(s.erlLoDB), static_cast<double>(s.initialErlDB));
        // Flags in the order the engine expects them; 5 and 15 are the engine's own.
        const std::pair<int, bool> flags[] = {{kEnableEchoCanceller, s.aecEnable},
                                              {kEnableRescueDetector, s.rescueEnable},
                                              {kEnablePostfilter, s.postFilterEnable},
                                              {kEnableNoiseReduction, s.nrEnable},
                                              {kEnableTxEqualizer, s.txEqEnable},
                                              {kEnableSpeechDetector, s.speechDetEnable},
                                              {kEnableTxAGC, s.txAgcEnable},
                                              {kEnableRxLimiter, s.rxLimiterEnable},
                                              {kEnableRxLoss, s.rxLossEnable},
                                              {kEnableRxParamEQ, s.rxPeqEnable},
                                              {kEnableDualToneDetector, s.dualtoneEnable},
                                              {kEnableAdaptDelay, s.adaptDelayEnable},
                                              {kEnableTxMute, s.txMuteEnable},
                                              {kEnableRxMute, s.rxMuteEnable}};
        if (enable) {
            // The flags go in before the delay range further down, since applyDelayRange does
            // nothing while the engine reports adaptive delay as off.
            for (const auto& [index, on] : flags) engine_->SetEnable(index, on);
            engine_->SetMicGain_dB(s.micGainDB);
            engine_->SetPostGain_dB(s.postGainDB);
            engine_->SetTxAgcRef_dB(s.txAgcRefLvlDB);
            char text[128];
            std::snprintf(text, sizeof text, "txagcnoise %f %f",
                          static_cast<double>(s.txAgcNoiseLimitDB),
                          static_cast<double>(s.txAgcSpeechToNoiseGapDB));
            command(text);
            engine_->SetErleForgetRatio(s.forgetDecRatio);
            engine_->SetBandLimit(s.bandLimitMode);
            std::snprintf(text, sizeof text, "mutethr %f",
                          static_cast<double>(s.micAgcPeakMuteThrDB));
            command(text);
            applyDelayRange();
            std::snprintf(text, sizeof text, "volume %f", static_cast<double>(s.volumeDB));
            command(text);
            for (const char* show : {"enable", "delay", "micgain", "postgain", "volume", "txagc",
                                     "txagcnoise", "erleforget", "bandlimit"}) {
                command(show);
            }
            runListCommands("eqgain", s.txEqGains, s.txEqEnable,
                            "Using DURAV's default Tx EQ settings");
            runListCommands("peq", s.rxPeq, s.rxPeqEnable, "Using DURAV's default Rx EQ settings");
            if (s.highpass > 0) command("highpass " + std::to_string(s.highpass));
            aecLogger_->debug("Delay Line Max : Spkr %d Mic %d", s.spkrDelayLineMax,
                              s.micDelayLineMax);
            // Runs after every setting is in place, so the delay lines and statistics start afresh
            // under the new configuration.
            fullRestart();
        } else {
            // The receive equaliser keeps its state: it shapes what the
            // loudspeaker plays, not the canceller.
            for (const auto& [index, on] : flags) {
                (void)on;
                if (index != kEnableRxParamEQ) engine_->SetEnable(index, false);
            }
        }
    }
    // Applies to both cases, and even without an engine. Clearing the flags sends the microphone
    // path back to silence until a speaker frame arrives. The counters are zeroed after
    // fullRestart, so the restart caused by configuring is not counted.
    speakerStarted_ = false;
    micStarted_ = false;
    totals_.fullRestarts = 0;
    totals_.echoPathChanges = 0;
    totals_.silenceFrames = 0;
    totals_.spkrOverruns = 0;
    totals_.micOverruns = 0;
    totals_.micStalls = 0;
    totals_.spkrStalls = 0;
}

// Returns the engine and the per-run bookkeeping to the start. Overruns, stalls, echo path
// changes, silence frames and the restart count itself survive, so their totals span restarts.
// Both started flags end up false, which means a caller that wants to carry on straight away must
// set them again.
void AECHandlerDURAV::fullRestart() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    aecLogger_->debug("full restart");
    if (engine_) engine_->Restart();
    ++totals_.fullRestarts;
    statsCycles_ = 0;
    totals_.spkrDelayDrops = 0;
    totals_.micInDrops = 0;
    // -1 marks "no earlier report" for duravIncrease.
    lastSpkrDelayDrops_ = lastMicInDrops_ = -1;
    lastSpkrIn_ = lastMicIn_ = lastMicInQueued_ = -1;
    pendingMicDrops_ = 0;
    totals_.spkrIn = totals_.micIn = totals_.micInQueued = 0;
    micStallCount_ = spkrStallCount_ = 0;
    spkrDepthStats_.reset();
    micDepthStats_.reset();
    delayStats_.reset();
    reductionMeter_.reset();
    delayUpdated_ = false;
    totals_.micLvlChanges = totals_.spkrLvlChanges = totals_.boostLvlChanges = 0;
    speechWindow_.clear();
    peakWindow_.clear();
    speakerStarted_ = false;
    micStarted_ = false;
}

// Gives a speaker frame to the engine and replaces it with what the engine wants played. Without
// an engine or a started capturer the frame is left untouched, since no microphone frames would be
// there to pair with the queued speaker frames. A false return does not imply an untouched frame:
// an overrun returns false with silence.
bool AECHandlerDURAV::handle_preProcessFrame(int16_t* frame) {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    CapturerAudio* capturer = getCapturerAudio();
    if (!engine_ || capturer == nullptr || capturer->getState() != CapturerAudio::STATE_STARTED)
        return false;
    const int n = engine_->GetFrameSize();
    // Read before this frame is added; the overrun and stall decisions below are based on this
    // value.
    const int depth = engine_->GetSpkrDelayLineDepth();
    speakerStarted_ = true;
    spkrDepthStats_.add(depth);
    if (depth >= settings_.spkrDelayLineMax) {
        aecLogger_->debug("Speaker Delay Line Overrun...restart");
        ++totals_.spkrOverruns;
        fullRestart();
        std::memset(frame, 0, static_cast<size_t>(n) * sizeof(int16_t));
        return false;
    }
    duravFromPcm(frame, spkrIn_.data(), n);
    engine_->ProcessSpkrFrame(spkrIn_.data(), spkrOut_.data());
    ++totals_.spkrIn;
    duravToFrame(spkrOut_.data(), frame, n);
    // Counts consecutive frames that find the line at least kStallDepth deep; one shallower frame
    // starts the count over. The restart limit is tested before the drop limit, otherwise a lower
    // drop limit would hide it.
    if (depth < kStallDepth) {
        spkrStallCount_ = 0;
    } else if (++spkrStallCount_ > kStallRestartAfter) {
        aecLogger_->debug("Speaker Delay Line stalled...restart");
        ++totals_.spkrStalls;
        fullRestart();
    } else if (spkrStallCount_ > kStallDropAfter) {
        // Drop no more than the room left above the estimated delay, and
        // only once the estimator has placed it.
        uint32_t drops = 0;
        if (delayUpdated_) {
            // Samples of room turned into whole frames: with a maximum of 9600, a reference delay
            // of 8000 and 320 samples per frame, 1600 / 320 gives 5. The result is then limited by
            // the line's depth, and a count of kStallDepth or more is replaced by kMaxStallDrops.
            drops = (static_cast<uint32_t>(settings_.aecDelayMax) -
                     static_cast<uint32_t>(engine_->GetRefDelay())) /
                    static_cast<uint32_t>(n);
        }
        drops = std::min(drops, static_cast<uint32_t>(depth));
        if (drops >= static_cast<uint32_t>(kStallDepth)) drops = kMaxStallDrops;
        for (uint32_t i = 0; i < drops; ++i) {
            engine_->DropSpkrFrame();
            ++totals_.spkrDelayDrops;
        }
        if (drops > 0) {
            // Removing speaker frames shifts the reference against the microphone signal, so the
            // engine is told, once for the whole batch.
            engine_->EchoPathChangeAlert();
            ++totals_.echoPathChanges;
        }
    }
    // The depth test comes first so that a request made while the line is empty stays pending.
    // exchange clears the flag as it reads it, so one request drops one frame.
    if (depth > 0 && dropSpkrFrame_.exchange(false)) {
        engine_->DropSpkrFrame();
        ++totals_.spkrDelayDrops;
    }
    return true;
}

// Cancels echo in one microphone frame, using the engine's own queued speaker frames as reference,
// which is why renderOutFrame is not needed. Without an engine or an enabled renderer the frame is
// left as captured. The other false returns have already overwritten it, with silence or with
// output from a queued frame, so false must not be taken to mean "unchanged".
bool AECHandlerDURAV::handle_processFrame(int16_t* renderOutFrame, int16_t* micFrame) {
    (void)renderOutFrame;
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    RendererAudio* renderer = getRendererAudio();
    if (!engine_ || renderer == nullptr || !renderer->isEnabled()) return false;
    const int n = engine_->GetFrameSize();
    const size_t frameBytes = static_cast<size_t>(n) * sizeof(int16_t);
    if (!speakerStarted_.load()) {
        std::memset(micFrame, 0, frameBytes);
        ++totals_.silenceFrames;
        return false;
    }
    if (!micStarted_.load()) {
        // Both delay lines begin from empty at the first microphone frame
        // after the speaker side started.
        fullRestart();
        // fullRestart has just cleared both flags. If they stayed false, the next microphone frame
        // after a speaker frame would land in this branch again and restart once more, and no
        // microphone audio would ever get through.
        speakerStarted_ = true;
        micStarted_ = true;
        std::memset(micFrame, 0, frameBytes);
        ++totals_.silenceFrames;
        return false;
    }
    const int depth = engine_->GetMicDelayLineDepth();
    micDepthStats_.add(depth);
    if (depth < kStallDepth) {
        micStallCount_ = 0;
        pendingMicDrops_ = 0;
    } else if (++micStallCount_ > kStallRestartAfter) {
        aecLogger_->debug("Mic Delay Line stalled...restart");
        ++totals_.micStalls;
        fullRestart();
    } else if (micStallCount_ > kStallDropAfter) {
        uint32_t drops = 0;
        if (delayUpdated_) {
            // The mirror image of the speaker side: here the room is the distance down to the
            // minimum delay. With a reference delay of 1600, a minimum of 640 and 320 samples per
            // frame it is 3 frames. The count is only noted here and worked off below, one frame
            // per call.
            drops = (static_cast<uint32_t>(engine_->GetRefDelay()) -
                     static_cast<uint32_t>(settings_.aecDelayMin)) /
                    static_cast<uint32_t>(n);
        }
        drops = std::min(drops, static_cast<uint32_t>(depth));
        pendingMicDrops_ = static_cast<int32_t>(
            drops >= static_cast<uint32_t>(kStallDepth) ? kMaxStallDrops : drops);
    }
    if (depth > 0) {
        const bool requested = dropMicFrame_.load();
        if (requested) pendingMicDrops_ = 1;
        // Drops planned because of a stall wait until the engine detects no signal; a requested
        // drop does not wait.
        if (pendingMicDrops_ > 0 && (!engine_->GetSignalDetect() || requested)) {
            --pendingMicDrops_;
            ++totals_.micInDrops;
            engine_->EchoPathChangeAlert();
            ++totals_.echoPathChanges;
            // The engine's depths, not the one read above: a stall restart
            // in between has emptied both lines.
            if (engine_->GetSpkrDelayLineDepth() > 0 && engine_->GetMicDelayLineDepth() > 0) {
                // The incoming frame is the one dropped: it is not copied to micIn_. The output
                // comes from a microphone frame queued earlier, so the device still receives a
                // full frame.
                engine_->ProcessMicFrame(micOut_.data());
                duravToFrame(micOut_.data(), micFrame, n);
            } else {
                std::memset(micFrame, 0, frameBytes);
                ++totals_.silenceFrames;
            }
            dropMicFrame_ = false;
            return false;
        }
    }
    duravFromPcm(micFrame, micIn_.data(), n);
    // A queued speaker frame is needed as reference. With one, the microphone frame is processed
    // now; without one, it is queued and the device gets silence.
    if (engine_->GetSpkrDelayLineDepth() > 0) {
        engine_->ProcessMicFrames(micInFloat_, micOut_.data());
        ++totals_.micIn;
        // The last argument limits the measurement to moments when the loudspeaker is active and
        // no local signal is detected. Otherwise local speech passing through would make the echo
        // reduction look smaller than it is.
        reductionMeter_.add(micIn_.data(), micOut_.data(), n,
                            engine_->GetSpeakerDetect() && !engine_->GetSignalDetect());
        // The engine runs its probe pass on every microphone frame itself.
        if (engine_->GetDelayUpdate()) {
            // Samples to milliseconds: 1600 samples at 32000 Hz are 50 ms.
            delayStats_.add(static_cast<double>(engine_->GetRefDelay()) * 1000.0 /
                            engine_->GetSampleFreq());
        }
        duravToFrame(micOut_.data(), micFrame, n);
    } else {
        // Checked only in this branch because PutMicFrames below is what makes the line grow.
        if (engine_->GetMicDelayLineDepth() >= settings_.micDelayLineMax) {
            aecLogger_->debug("Mic Delay Line Overrun...restart");
            ++totals_.micOverruns;
            fullRestart();
            std::memset(micFrame, 0, frameBytes);
            ++totals_.silenceFrames;
            return false;
        }
        engine_->PutMicFrames(micInFloat_);
        ++totals_.micInQueued;
        delayUpdated_ = engine_->GetDelayUpdate();
        std::memset(micFrame, 0, frameBytes);
        ++totals_.silenceFrames;
    }
    // Once the delay has been placed, the flag holds across processed frames even if later ones
    // report no update. The queueing branch above assigns it anew, and fullRestart clears it.
    delayUpdated_ = delayUpdated_ || engine_->GetDelayUpdate();
    assessLevels();
    return true;
}

// applyConfiguration sets the band limit too, from the settings, so whichever of the two runs last
// decides it.
void AECHandlerDURAV::setAudioCodec(int codecClass) {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    AECHandler::setAudioCodec(codecClass);
    if (!engine_) return;
    if (codecClass == kOpusCodecClass) {
        aecLogger_->debug("DURAV bandlimit mode : FULL");
        engine_->SetBandLimit(kBandLimitFull);
    } else {
        aecLogger_->debug("DURAV bandlimit mode : Wide 14kHz");
        engine_->SetBandLimit(kBandLimitWide14k);
    }
}

// Does not restart the engine directly. With both flags cleared, the next speaker frame followed
// by a microphone frame leads handle_processFrame into fullRestart.
void AECHandlerDURAV::reset() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (!engine_) return;
    aecLogger_->debug("reset");
    AECHandler::reset();
    speakerStarted_ = false;
    micStarted_ = false;
    storeInitialMicLevel();
}

bool AECHandlerDURAV::onSaverTick() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (!engine_ || !speakerStarted_.load() || !micStarted_.load()) return true;
    // Cycles count only while both sides are running, and fullRestart zeroes them, so a report
    // comes a full interval after a restart.
    if (++statsCycles_ % kReportEveryCycles != 0) return true;
    const Totals& t = totals_;
    aecLogger_->debug(
        "spkrIn %u (+%d) micIn %u (+%d) micInQueued %u (+%d) micInDrops %u (+%d) spkrDelayDrops %u "
        "(+%d) Diff %d",
        t.spkrIn, duravIncrease(t.spkrIn, lastSpkrIn_), t.micIn, duravIncrease(t.micIn, lastMicIn_),
        t.micInQueued, duravIncrease(t.micInQueued, lastMicInQueued_),
        static_cast<unsigned>(t.micInDrops),
        duravIncrease(static_cast<uint32_t>(t.micInDrops), lastMicInDrops_),
        static_cast<unsigned>(t.spkrDelayDrops),
        duravIncrease(static_cast<uint32_t>(t.spkrDelayDrops), lastSpkrDelayDrops_),
        static_cast<int>(t.spkrIn - t.micIn - t.micInQueued));
    aecLogger_->debug("Spkr Delay Line Depth %u [%lf %lf %lf] Overruns %u Stalls %u",
                      static_cast<unsigned>(engine_->GetSpkrDelayLineDepth()),
                      duravStat(spkrDepthStats_, &UniRunningStats::getMin),
                      duravStat(spkrDepthStats_, &UniRunningStats::getMax),
                      duravStat(spkrDepthStats_, &UniRunningStats::getMean), t.spkrOverruns,
                      t.spkrStalls);
    // Cleared after printing, so minimum, maximum and mean describe one report interval, unlike
    // the totals.
    spkrDepthStats_.reset();
    aecLogger_->debug("Mic Delay Line Depth %u [%lf %lf %lf] Overruns %u Stalls %u",
                      static_cast<unsigned>(engine_->GetMicDelayLineDepth()),
                      duravStat(micDepthStats_, &UniRunningStats::getMin),
                      duravStat(micDepthStats_, &UniRunningStats::getMax),
                      duravStat(micDepthStats_, &UniRunningStats::getMean), t.micOverruns,
                      t.micStalls);
    micDepthStats_.reset();
    const int rate = engine_->GetSampleFreq();
    aecLogger_->debug("Delay %d min %d max %d msec updated %d",
                      engine_->GetRefDelay() * 1000 / rate, engine_->GetMinDelay() * 1000 / rate,
                      engine_->GetMaxDelay() * 1000 / rate, delayUpdated_ ? 1 : 0);
    aecLogger_->debug("Delay Stats : [%lf %lf %lf %lf %ld]",
                      duravStat(delayStats_, &UniRunningStats::getMin),
                      duravStat(delayStats_, &UniRunningStats::getMax),
                      duravStat(delayStats_, &UniRunningStats::getMean),
                      duravStat(delayStats_, &UniRunningStats::getLast),
                      static_cast<long>(delayStats_.getCount()));
    delayStats_.reset();
    aecLogger_->debug("Total Full Restarts %u Echo Path Changes %u Silence Frames %u",
                      t.fullRestarts, t.echoPathChanges, t.silenceFrames);
    aecLogger_->debug("Total Mic Lvl Changes %u Spkr Lvl Changes %u Boost Lvl Changes %u",
                      t.micLvlChanges, t.spkrLvlChanges, t.boostLvlChanges);
    aecLogger_->debug("Mic Level is %f dB", static_cast<double>(engine_->GetMicPeakLevel_dB()));
    aecLogger_->debug("ERL %f dB ERLE %f dB Engine Restarts %d",
                      static_cast<double>(engine_->GetERL_dB()),
                      static_cast<double>(engine_->GetERLE_dB()), engine_->GetInconsistencyCount());
    // Saved only after logging, because the increases above are measured against the previous
    // report's values.
    lastSpkrIn_ = static_cast<int32_t>(t.spkrIn);
    lastMicIn_ = static_cast<int32_t>(t.micIn);
    lastMicInQueued_ = static_cast<int32_t>(t.micInQueued);
    lastMicInDrops_ = t.micInDrops;
    lastSpkrDelayDrops_ = t.spkrDelayDrops;
    return true;
}
