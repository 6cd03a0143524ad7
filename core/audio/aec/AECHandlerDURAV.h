#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/aec/AECDuravSettings.h"
#include "audio/aec/AECHandler.h"
#include "audio/aec/EchoReductionMeter.h"
#include "audio/aec/LevelVoteWindow.h"
#include "base/math/UniRunningStats.h"

class I_DURAV;

// The echo-canceller handler over the 48 kHz engine (I_DURAV): speaker frames
// from the render path enter the engine's speaker delay line, microphone
// frames from the capture path come back echo-free. The host keeps both
// delay lines within bounds, loads its settings from the section "AEC_DURAV"
// of "aec.ini", switches the band limit by codec, steers the microphone level
// (votes per frame, a decision per full window) and reports statistics every
// 25 saver cycles (about 5 s).
//
// A host made for any rate but 48000 Hz has no engine: both hooks answer
// false and the audio passes the base's FIFOs unchanged.
//
// Delay-line states per run:
//   idle      speaker not started: microphone frames go out as silence
//   priming   speaker started, microphone not: the next microphone frame
//             restarts the engine and starts both
//   running   frames flow through the engine
// applyConfiguration, reset and fullRestart return to idle.
//
// Threads: the hooks (render thread under the base's render lock, capture
// thread under its capture lock), the volume timer (computeLevels and the
// level-change calls under both base locks, the listener's level calls
// outside them), the saver thread
// (onSaverTick), the reset thread (reset) and the line's caller (configure,
// setEnabled, setAudioCodec, releaseDevices).
// Lock order: base capture lock, base render lock, engine lock, a vote
// window's lock. Every engine call and all host state sit under the engine
// lock; the started flags are atomics because the timer reads them too.
class AECHandlerDURAV : public AECHandler {
public:
    static constexpr int kVoteWindow = 25;
    static constexpr int kStallDropAfter = 100;
    static constexpr int kStallRestartAfter = 500;
    static constexpr int kStallDepth = 3;
    static constexpr int kMaxStallDrops = 2;
    static constexpr int kReportEveryCycles = 25;
    static constexpr int kOpusCodecClass = 17;
    static constexpr int kBandLimitFull = 0;
    static constexpr int kBandLimitWide14k = 3;

    // Counters that the statistics report and the tests read.
    struct Totals {
        uint32_t fullRestarts = 0;
        uint32_t echoPathChanges = 0;
        uint32_t silenceFrames = 0;
        uint32_t spkrOverruns = 0;
        uint32_t micOverruns = 0;
        uint32_t micStalls = 0;
        uint32_t spkrStalls = 0;
        uint32_t spkrIn = 0;
        uint32_t micIn = 0;
        uint32_t micInQueued = 0;
        int32_t micInDrops = 0;
        int32_t spkrDelayDrops = 0;
        uint32_t micLvlChanges = 0;
        uint32_t spkrLvlChanges = 0;
        uint32_t boostLvlChanges = 0;
        int inconsistencies = 0;  // the engine's own warn-and-restart count
    };

    // clock: null for the monotonic clock (the base's render gate).
    AECHandlerDURAV(AECHandlerListener* listener, int frequencyHz,
                    MillisecondClock* clock = nullptr);
    ~AECHandlerDURAV() override;

    void configure(const UniStr& file) override;
    void setAudioCodec(int codecClass) override;
    const char* getName() override { return "DURAVEZE"; }
    int getFrameSizeBytes() override;
    void reset() override;
    // The base's release, then the engine goes too: a line that rebuilds its
    // handler destroys the old engine before it makes the new one, even when
    // a device thread releases the old host last.
    void releaseDevices() override;

    bool hasEngine();
    // Engines alive in the process, and the most seen at once since the last
    // resetPeakEngines (the line keeps it at one while it rebuilds).
    static int liveEngines();
    static int peakEngines();
    static void resetPeakEngines();
    Totals getTotals();
    const AECDuravSettings& getSettings() const { return settings_; }
    std::string getConfigPath() const { return configPath_; }
    bool isSpeakerStarted() const { return speakerStarted_.load(); }
    bool isMicStarted() const { return micStarted_.load(); }
    int getCurrentMicLevel();
    // The echo's fall from the microphone to what was sent while the far end
    // talked alone, in dB (EchoReductionMeter); NaN before enough such frames
    // since the last restart, or without an engine.
    double getMeasuredErleDb();
    // Runs fn with the engine under the engine lock (nothing when it has none).
    template <typename Fn>
    void withEngine(Fn fn) {
        std::lock_guard<std::recursive_mutex> guard(engineMutex_);
        if (engine_) fn(*engine_);
    }
    // A single-frame drop on either side, as the command thread asks for it.
    void requestSpkrDrop() { dropSpkrFrame_ = true; }
    void requestMicDrop() { dropMicFrame_ = true; }

    // The level-control votes, open for the tests' fakes.
    LevelVoteWindow& speechVotes() { return speechWindow_; }
    LevelVoteWindow& peakVotes() { return peakWindow_; }

protected:
    void applyConfiguration(bool enable) override;
    bool handle_preProcessFrame(int16_t* frame) override;
    bool handle_processFrame(int16_t* renderOutFrame, int16_t* micFrame) override;
    bool onMicLevelChanged(int level) override;
    bool onSpkrLevelChanged(int level) override;
    bool onMicBoostChanged(int boost) override;
    void computeLevels(int& micLevel, int& micBoost, int& speakerLevel) override;
    bool onSaverTick() override;

private:
    void fullRestart();
    void applyDelayRange();
    void echoPathChange();
    void assessLevels();
    void command(const std::string& text);
    void runListCommands(const std::string& verb, const std::string& list, bool enabled,
                         const char* defaultNote);
    // Loads or rewrites aec.ini (configure's file half).
    void loadConfiguration();
    void storeInitialMicLevel();
    static void printCallback(const char* text);
    void dropEngine();

    UniLogger* aecLogger_;
    UniLogger* gainLogger_;
    std::recursive_mutex engineMutex_;
    std::unique_ptr<I_DURAV> engine_;
    uint32_t statsCycles_ = 0;
    std::vector<float> spkrIn_;
    std::vector<float> spkrOut_;
    std::vector<float> micIn_;
    float* micInFloat_[1] = {nullptr};
    std::vector<float> micOut_;
    std::atomic<bool> speakerStarted_{false};
    std::atomic<bool> micStarted_{false};
    int32_t pendingMicDrops_ = 0;
    Totals totals_;
    int32_t lastSpkrIn_ = 0;
    int32_t lastMicIn_ = 0;
    int32_t lastMicInQueued_ = 0;
    int32_t lastMicInDrops_ = 0;
    int32_t lastSpkrDelayDrops_ = 0;
    int32_t micStallCount_ = 0;
    int32_t spkrStallCount_ = 0;
    bool delayUpdated_ = false;
    bool micLevelInitialised_ = false;
    LevelVoteWindow speechWindow_{kVoteWindow};
    LevelVoteWindow peakWindow_{kVoteWindow};
    std::string configPath_;
    AECDuravSettings settings_;
    int currentMicLevel_ = 0;
    UniRunningStats spkrDepthStats_;
    UniRunningStats micDepthStats_;
    UniRunningStats delayStats_;
    EchoReductionMeter reductionMeter_;
    std::atomic<bool> dropSpkrFrame_{false};
    std::atomic<bool> dropMicFrame_{false};
};
