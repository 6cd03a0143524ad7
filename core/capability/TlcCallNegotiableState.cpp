#include "capability/TlcCallNegotiableState.h"

TlcCallNegotiableState::TlcCallNegotiableState(int bitrateIn, int callHold, int presentationToken)
    : bitrateIn(bitrateIn), callHold(callHold), presentationToken(presentationToken) {}

TlcCallNegotiableState::~TlcCallNegotiableState() {
    reset();
}

void TlcCallNegotiableState::reset() {
    bitrateIn = -1;
    callHold = -1;
    presentationToken = -1;
}

void TlcCallNegotiableState::merge(const TlcCallNegotiableState& other) {
    if (other.bitrateIn >= 0) bitrateIn = other.bitrateIn;
    if (other.callHold != -1) callHold = other.callHold;
    if (other.presentationToken != -1) {
        presentationToken = other.presentationToken;
        presentationTokenArg = other.presentationTokenArg;
    }
}

UniStr TlcCallNegotiableState::toString() const {
    UniStr text;
    auto appendField = [&text](const char* label, int value) {
        if (text.length() > 0) text += ", ";
        text += label;
        text += value;
    };
    if (callHold != -1) appendField("callHold: ", callHold);
    if (bitrateIn != -1) appendField("bitrateIn: ", bitrateIn);
    if (presentationToken != -1) appendField("presentationToken: ", presentationToken);
    return text;
}
