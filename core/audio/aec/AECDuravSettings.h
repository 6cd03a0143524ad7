#pragma once

#include <string>

class UniConfigSections;
class UniLogger;

// The settings of the echo-canceller engine host, kept in the section
// "AEC_DURAV" of the canceller's configuration file ("aec.ini"):
//
//   [AEC_DURAV]
//   cfgRevision = 0.29
//   aecEnable = 1            bools "1"/"0", ints decimal, floats "%f"
//   ...
//
// A file whose section is missing or whose revision is not kDuravRevision is
// backed up and rewritten with the defaults. Keys are read in the table's
// order; the host's own rewrite order differs in two places (writeTo).
struct AECDuravSettings {
    bool aecEnable = true;
    bool rescueEnable = true;
    bool postFilterEnable = true;
    bool nrEnable = true;
    bool txEqEnable = true;
    bool speechDetEnable = true;
    bool txAgcEnable = true;
    bool rxLimiterEnable = true;
    bool rxLossEnable = false;
    bool rxPeqEnable = true;
    bool dualtoneEnable = true;
    bool adaptDelayEnable = true;
    bool txMuteEnable = false;
    bool rxMuteEnable = false;
    bool localGainControlEnable = true;
    // The reference-delay search reaches 16 frames (320 ms) above its
    // minimum. The sound server's loop on Linux (our 10 ms streams, its sink
    // and source buffers, the handler's frame FIFOs) measures 60 to 240 ms; an
    // echo that arrives earlier than the minimum can never be lined up with
    // its reference, and the filter then cancels nothing. So the search
    // starts at 0 and ends where the estimator's reach does.
    int aecDelayMin = 0;
    int aecDelayMax = 15360;
    float micGainDB = 0.0f;
    float postGainDB = 9.0f;
    float volumeDB = 10.0f;
    float txAgcRefLvlDB = -18.0f;
    float txAgcNoiseLimitDB = -60.0f;
    float txAgcSpeechToNoiseGapDB = 20.0f;
    int forgetDecRatio = 20;
    int bandLimitMode = 3;
    std::string txEqGains =
        "0 0.0;1 0.0;2 0.0;3 0.0;4 0.0;5 0.0;6 0.0;7 0.0;8 1.0;9 1.0;10 1.0;11 0.0;12 0.0;13 "
        "-2.0;14 -2.0;15 "
        "-2.0;16 -2.0;17 -2.0;18 -2.0;19 -1.0;20 0.0;21 0.0;22 0.0;23 0.0";
    std::string rxPeq = "0 hs 1600 0.8 -3.0";
    int highpass = -1;
    bool initializeMicGainLevel = true;
    bool enforceMicBoostLevel = true;
    int initialMicLvl = 37;
    int desiredMicBoost = 0;
    int minMicLvl = 24;
    int maxMicLvl = 60;
    float micLvlRatio = 2.0f;
    float micAgcGainHiThrDB = 6.0f;
    float micAgcGainLoThrDB = 1.0f;
    float micAgcPeakHiThrDB = -2.0f;
    float micAgcPeakLoThrDB = -80.0f;
    float micAgcPeakMuteThrDB = -100.0f;
    float txAgcGapDB = 6.0f;
    float txAgcMaxDB = 12.0f;
    float erlHiDB = 10.0f;
    float erlLoDB = 100.0f;
    float initialErlDB = 10.0f;
    int micLvlHighCountThresh = 7;
    int micLvlLowCountThresh = 10;
    int speechLvlHighCountThresh = 7;
    int speechLvlLowCountThresh = 4;
    int micDelayLineMax = 20;
    int spkrDelayLineMax = 20;

    // The defaults, with the post gain and volume of the hardware model
    // (see duravHardwareDefaults).
    static AECDuravSettings defaultsFor(const std::string& hardwareModel, UniLogger* logger);
    // Every key of the section, the defaults of this object as fallback.
    void readFrom(UniConfigSections& file);
    // "cfgRevision" and every setting, in the host's rewrite order: the table's
    // order, "txMuteEnable" under "txMuteEnable_" (so a file's mute never
    // comes back at start-up) and "localGainControlEnable" after "highpass".
    void writeTo(UniConfigSections& file) const;
    // Delay-line bounds outside 1..largest become largest.
    void boundDelayLines(int largestMic, int largestSpkr);
};

inline constexpr const char* kDuravSection = "AEC_DURAV";
inline constexpr const char* kDuravRevision = "0.29";

// Louder-speaker notebooks of one vendor get more post gain and less volume:
// a model text beginning "MacBookAir", or "MacBookPro" followed by a number of
// 10 or more (up to the first comma). Answers which rule matched: 0 none,
// 1 Air, 2 Pro of the 2nd generation or lower, 3 Pro of the 3rd or higher;
// postGain and volume change only for 1 and 3. On Linux the model comes from
// DMI's product name, which never reads so.
int duravHardwareDefaults(const std::string& model, float& postGainDB, float& volumeDB);
