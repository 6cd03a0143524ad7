#pragma once

#include "base/text/UniStr.h"

// What the adaptive bitrate control asks for: the receive bit rates (bit/s)
// that the call should request from the far end for its main video and for
// its presentation video. -1 leaves a medium to its own configured rate.
struct AIBC_Output {
    static constexpr int NOT_SET = -1;

    int videoBitrate = NOT_SET;
    int presentationBitrate = NOT_SET;

    // "bitrateVideoRX=<video>, bitrateVideoH239RX=<presentation>".
    UniStr describe() const;
};

// Receives the decisions of the bitrate control; the call implements it. For
// each of the two values: a positive one becomes that medium's requested
// receive bit rate, -1 re-applies the medium's own configured rate, and 0
// changes nothing.
//
// The control calls it with its own mutex held (so decisions arrive in the
// order they were made), from the call's thread or from the thread that
// receives video; an implementation must not wait there for a lock that a
// thread feeding the control may hold.
class AIBC_Listener {
public:
    virtual ~AIBC_Listener() = default;

    virtual void onBitrateChange(const AIBC_Output& output) = 0;
};
