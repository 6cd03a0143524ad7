#pragma once

class SDPMediumHandler;

// What processing a remote description reads and writes of the call as a
// whole. Call control's SDP call implements it.
//
// Threads: runs on the call's thread; the media handed out stay valid while
// the call runs the processing (the call owns them).
class SDPCallHandler {
public:
    // The m= lines a call answers at most: it keeps a copy of each of the far
    // end's lines to answer every one (RFC 3264 section 6), and an offer of
    // more is refused whole (488) before it reaches a call.
    static constexpr int kMaxMediaLines = 32;

    // The medium of a type (SDPMediumHandler::MEDIUM_*), or null when the call
    // has none.
    virtual SDPMediumHandler* getMedium(int mediumType) = 0;
    // Send empty RTP and RTCP packets to a new remote address.
    virtual bool sendsEmptyPacketsToNewAddress() = 0;
    // The session-level TIAS and AS/CT bandwidths (bit/s, -1 none) of one side;
    // the call hands the TIAS on to its media.
    virtual void setSessionBandwidths(bool remote, int tias, int bandwidth) = 0;
    // The presentation medium's direction changed while a remote description
    // was applied.
    virtual void onPresentationDirectionChanged(int newDirection, int oldDirection) = 0;

protected:
    ~SDPCallHandler() = default;
};
