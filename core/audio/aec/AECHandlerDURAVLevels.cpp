// The microphone level control of the engine host: two votes per processed
// microphone frame, a decision per full window on the volume timer, and the
// level reached written back into aec.ini on reset.
#include <cmath>

#include "audio/aec/AECHandlerDURAV.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerAudio.h"
#include "echocanceller/engine/I_DURAV.h"

void AECHandlerDURAV::assessLevels() {
    CapturerAudio* capturer = getCapturerAudio();
    if (!engine_ || capturer == nullptr || capturer->isMuted()) return;
    const AECDuravSettings& s = settings_;
    int speechVote = 0;
    if (engine_->GetSpeechDetect()) {
        const float erl = engine_->GetERL_dB();
        const float speech = engine_->GetTxAgcSpeechLevel_dB();
        const float ref = engine_->GetTxAgcRef_dB();
        const float high = ref + s.micAgcGainHiThrDB;
        const float low = s.micAgcGainLoThrDB + ref - s.txAgcGapDB - s.txAgcMaxDB;
        if (speech > high || erl > s.erlHiDB) {
            gainLogger_->warn("speech hi mic lvl is %f", static_cast<double>(speech));
            speechVote = -1;
        } else if (speech < low &&
                   (erl < s.erlLoDB || std::fabs(erl - s.initialErlDB) < 0.000001f)) {
            gainLogger_->info("speech lo mic lvl is %f", static_cast<double>(speech));
            speechVote = 1;
        }
        gainLogger_->debug(
            "speech lvl %f dB low thresh %f dB high thresh %f dB recommended gain %d",
            static_cast<double>(speech), static_cast<double>(low), static_cast<double>(high),
            speechVote);
        gainLogger_->debug("erl %f dB high thresh %f dB", static_cast<double>(erl),
                           static_cast<double>(s.erlHiDB));
    }
    speechWindow_.push(speechVote);
    int peakVote = 0;
    const float peak = engine_->GetMicPeakLevel_dB();
    // The near end's held signal detector stands for microphone activity.
    if (engine_->GetSignalDetect()) {
        if (peak > s.micAgcPeakHiThrDB) {
            gainLogger_->warn("Mic CLIPPING : hi mic lvl is %f", static_cast<double>(peak));
            peakVote = -1;
        } else if (peak < s.micAgcPeakLoThrDB && peak > s.micAgcPeakMuteThrDB) {
            gainLogger_->info("lo mic lvl is %f", static_cast<double>(peak));
            peakVote = 1;
        }
        gainLogger_->debug(
            "measured mic lvl %f dB mute thresh %f dB low thresh %f dB high thresh %f dB "
            "recommended "
            "gain %d",
            static_cast<double>(peak), static_cast<double>(s.micAgcPeakMuteThrDB),
            static_cast<double>(s.micAgcPeakLoThrDB), static_cast<double>(s.micAgcPeakHiThrDB),
            peakVote);
    }
    peakWindow_.push(peakVote);
}

void AECHandlerDURAV::computeLevels(int& micLevel, int& micBoost, int& speakerLevel) {
    (void)speakerLevel;
    // The timer thread holds both device locks; the engine lock comes next
    // in the lock order and keeps the settings stable against reset().
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (!engine_ || !speakerStarted_.load() || !micStarted_.load()) return;
    const AECDuravSettings& s = settings_;
    const int m0 = micLevel;
    if (s.enforceMicBoostLevel && micBoost != s.desiredMicBoost) {
        micBoost = s.desiredMicBoost;
        gainLogger_->debug("Mic Boost forced to %u", static_cast<unsigned>(micBoost));
    }
    if (!micLevelInitialised_) {
        if (s.initializeMicGainLevel && s.initialMicLvl != 0) {
            micLevel = s.initialMicLvl;
            gainLogger_->debug("Mic Level initialized to %u", static_cast<unsigned>(micLevel));
        }
        micLevelInitialised_ = true;
        return;
    }
    int decision = 0;
    int high = 0;
    int low = 0;
    int n = peakWindow_.getCount();
    if (peakWindow_.countVotes(high, low)) {
        if (high >= s.micLvlHighCountThresh) {
            gainLogger_->info("%d of %d samples indicate mic level too high (thresh %d)", high, n,
                              s.micLvlHighCountThresh);
            decision = -1;
        } else if (low >= s.micLvlLowCountThresh) {
            gainLogger_->info("%d of %d samples indicate mic level too low (thresh %d)", low, n,
                              s.micLvlLowCountThresh);
            decision = 1;
        }
    }
    n = speechWindow_.getCount();
    if (speechWindow_.countVotes(high, low) && decision == 0) {
        if (high >= s.speechLvlHighCountThresh) {
            gainLogger_->info("%d of %d samples indicate speech level too high (thresh %d)", high,
                              n, s.speechLvlHighCountThresh);
            decision = -1;
        } else if (low >= s.speechLvlLowCountThresh) {
            gainLogger_->info("%d of %d samples indicate speech level too low (thresh %d)", low, n,
                              s.speechLvlLowCountThresh);
            decision = 1;
        }
    }
    if (!s.localGainControlEnable) return;
    if (decision != 0)
        micLevel = m0 + static_cast<int>(static_cast<float>(decision) * s.micLvlRatio);
    if (micLevel < s.minMicLvl) {
        micLevel = s.minMicLvl;
        if (decision != 0) gainLogger_->debug("Mic level at minimum level %d", s.minMicLvl);
    }
    if (micLevel > s.maxMicLvl) {
        micLevel = s.maxMicLvl;
        if (decision != 0) gainLogger_->debug("Mic level at maximum level %d", s.maxMicLvl);
    }
    currentMicLevel_ = micLevel;
}

void AECHandlerDURAV::echoPathChange() {
    std::lock_guard<std::recursive_mutex> guard(engineMutex_);
    if (!engine_) return;
    aecLogger_->debug("echo path change");
    engine_->EchoPathChangeAlert();
    ++totals_.echoPathChanges;
}

bool AECHandlerDURAV::onMicLevelChanged(int level) {
    gainLogger_->info("Mic Level changed from %d -> %d", getLastMicLevel(), level);
    {
        std::lock_guard<std::recursive_mutex> guard(engineMutex_);
        ++totals_.micLvlChanges;
    }
    echoPathChange();
    return AECHandler::onMicLevelChanged(level);
}

bool AECHandlerDURAV::onSpkrLevelChanged(int level) {
    gainLogger_->info("Spkr Level changed from %d -> %d", getLastSpeakerLevel(), level);
    {
        std::lock_guard<std::recursive_mutex> guard(engineMutex_);
        ++totals_.spkrLvlChanges;
    }
    echoPathChange();
    return AECHandler::onSpkrLevelChanged(level);
}

bool AECHandlerDURAV::onMicBoostChanged(int boost) {
    gainLogger_->info("Mic Boost changed from %d -> %d", getLastMicBoost(), boost);
    {
        std::lock_guard<std::recursive_mutex> guard(engineMutex_);
        ++totals_.boostLvlChanges;
    }
    echoPathChange();
    return AECHandler::onMicBoostChanged(boost);
}
