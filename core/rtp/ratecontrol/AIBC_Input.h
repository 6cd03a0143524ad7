#pragma once

#include "base/text/UniStr.h"
#include "rtp/shared/RtpStats.h"

// The statistics of one received medium as the call keeps them: the session's
// counters since its start, those of the last statistics period, and the
// current receive bit rate. The bitrate control reads the last period's
// receive loss counters.
struct AIBC_MediaStats {
    RtpStats totals;
    RtpStats lastPeriod;
    int rxCurrentBitrate = 0;  // bit/s
};

// One observation of a call's receive side, handed to the bitrate control at
// most every 500 ms. Bit rates are in bit/s; a maximum of 0 or less means none.
class AIBC_Input {
public:
    static constexpr int AUDIO_MAX_CAP = 64000;

    AIBC_Input() = default;
    AIBC_Input(const AIBC_Input&) = default;
    AIBC_Input& operator=(const AIBC_Input&) = default;
    virtual ~AIBC_Input() = default;

    // "bitrateCallRX(Max=.., Cur=..), " then, per medium, its maximum and
    // current rate or "<medium> INACTIVE".
    virtual UniStr describe() const;

    int callMaxBitrate = -1;
    int audioMaxBitrate = -1;  // lowered to AUDIO_MAX_CAP when the control takes it
    int videoMaxBitrate = -1;
    int presentationMaxBitrate = -1;
    int callCurrentBitrate = 0;  // 0 or less: unknown

    bool audioActive = false;
    bool videoActive = false;
    bool presentationActive = false;

    AIBC_MediaStats audio;
    AIBC_MediaStats video;
    AIBC_MediaStats presentation;
};
