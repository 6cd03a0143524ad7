#pragma once

// What the call handler learns from a call's RFC2833Handler: one tone the far
// end sent as telephone events, reported once, on the first packet of the
// event that arrives. Called on the RTP receive path with the handler's
// receive mutex held, so a listener must not wait for anything that waits for
// that path.
class RFC2833Listener {
public:
    // Input modes of onUserInput.
    static constexpr int MODE_OUT_OF_BAND = 1;  // "OOB": telephone-event packets
    static constexpr int MODE_IN_BAND = 2;      // "IB": tones in the audio itself

    virtual ~RFC2833Listener() = default;

    // text is a one-character string, one of "0123456789*#ABCD!"; mode is
    // MODE_OUT_OF_BAND for everything the handler reports.
    virtual void onUserInput(const char* text, int mode) = 0;
};
