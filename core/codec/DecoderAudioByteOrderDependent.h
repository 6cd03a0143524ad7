#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "codec/DecoderAudio.h"

class MillisecondClock;

// Decoder base of the codecs whose 16-bit code words some peers send with
// their bytes swapped. It learns the far end's order from the frames: a frame
// that fails in the current order but decodes in the other counts against the
// current order, and when enough of the last 64 frames did (at least 6, more
// than half) and the minimum wait since the last switch has passed, the
// decoder switches. Each switch draws a new minimum wait of 200 to 500 ms so
// that a stream of garbage cannot make the order flap.
//
// One thread at a time (the medium's receiving thread); no lock, no allocation
// per frame.
class DecoderAudioByteOrderDependent : public DecoderAudio {
public:
    static constexpr int kHistoryFrames = 64;
    static constexpr int kMinErrorsToSwitch = 6;
    static constexpr double kMinErrorRatioToSwitch = 0.5;
    static constexpr int kMinWaitLowMs = 200;
    static constexpr int kMinWaitHighMs = 500;
    static constexpr int kTrialBufferBytes = 16384;

    // clock: null for the monotonic clock (tests pass their own).
    explicit DecoderAudioByteOrderDependent(int codecClass, MillisecondClock* clock = nullptr);

    // Makes the following decodeFrame() calls read swapped (true) or standard
    // (false) code words.
    virtual void setByteOrderSwapped(bool swapped) = 0;
    virtual bool isByteOrderSwapped() = 0;

    // Decodes one frame of a received payload in place of decodeFrame(),
    // learning the order as it goes. *frameError is set when the frame failed
    // in both orders. True when this call switched the order (the owner then
    // applies the new order to its encoder).
    bool decodeFrameDetectingByteOrder(const uint8_t* frame, int16_t* pcm, bool* frameError);
    // -1 while nothing is known (no switch yet and at most 64 frames seen),
    // else 0 for standard and 1 for swapped.
    int getDetectedByteOrder();

    int getSwitchCount() const { return switchCount_; }
    int getFrameErrorCount() const { return frameErrorCount_; }

    // Prefix of the log lines; the owner sets its own description.
    UniStr logTag;

private:
    void resetHistory();

    MillisecondClock* clock_;
    int16_t trial_[kTrialBufferBytes / 2];
    int switchCount_ = 0;
    int frameErrorCount_ = 0;
    int frameErrorsSinceSwitch_ = 0;
    uint32_t minWaitMs_ = 0;
    uint32_t lastSwitchMs_;
    int packetCount_ = 0;
    int errorCount_ = 0;
    bool historyFull_ = false;
    double errorRatio_ = 0.0;
    uint8_t history_[kHistoryFrames] = {};
    int historyIndex_ = 0;
};
