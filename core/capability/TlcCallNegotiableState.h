#pragma once

#include "base/text/UniStr.h"

// A negotiation request that a call keeps until its turn comes: a receive bit
// rate, a hold state and a presentation-token action, each unset when -1.
// Merging a newer request over an older one keeps what the newer one leaves
// unset.
class TlcCallNegotiableState {
public:
    // presentationTokenArg starts unset (-1).
    TlcCallNegotiableState(int bitrateIn, int callHold, int presentationToken);
    TlcCallNegotiableState(const TlcCallNegotiableState& other) = default;
    TlcCallNegotiableState& operator=(const TlcCallNegotiableState& other) = default;
    ~TlcCallNegotiableState();

    // Unsets bitrateIn, callHold and presentationToken; the token argument stays.
    void reset();
    // Takes the other's bitrateIn when 0 or more, its callHold when set, and its
    // presentationToken together with its argument when the token is set.
    void merge(const TlcCallNegotiableState& other);
    // The set fields among "callHold: ", "bitrateIn: " and "presentationToken: "
    // with their values, in this order, joined by ", "; empty when none is set.
    UniStr toString() const;

    int bitrateIn = -1;
    int callHold = -1;
    // 1 asks for the token (with presentationTokenArg), 0 releases it.
    int presentationToken = -1;
    int presentationTokenArg = -1;
};
