#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// One generic H.239 message: a sub-message identifier and up to 32
// (parameter identifier, value) pairs in insertion order. A plain value,
// copied as a whole; the call carries it on its signalling (INFO bodies for
// SIP) and the H239Handler builds and interprets it.
//
//   sub-message               kind   parameters the handler builds
//   1 flowControlReleaseRequest  REQ  (received only)
//   2 flowControlReleaseResponse RES  acknowledge, channelId
//   3 presentationTokenRequest   REQ  terminalLabel, channelId, symmetryBreaking
//   4 presentationTokenResponse  RES  acknowledge|reject, terminalLabel, channelId
//   5 presentationTokenRelease   CMD  terminalLabel, channelId
//   6 presentationTokenIndicateOwner IND terminalLabel, channelId
//
// Flags (acknowledge, reject) are parameters with the value 1.
class H239Message {
public:
    enum SubMessage : int32_t {
        INVALID = -1,
        FLOW_CONTROL_RELEASE_REQUEST = 1,
        FLOW_CONTROL_RELEASE_RESPONSE = 2,
        PRESENTATION_TOKEN_REQUEST = 3,
        PRESENTATION_TOKEN_RESPONSE = 4,
        PRESENTATION_TOKEN_RELEASE = 5,
        PRESENTATION_TOKEN_INDICATE_OWNER = 6,
    };
    enum Kind : int32_t { KIND_REQ = 0, KIND_RES = 1, KIND_CMD = 2, KIND_IND = 3 };
    enum Parameter : int32_t {
        PARAM_RESERVED = 0,
        PARAM_BIT_RATE = 41,
        PARAM_CHANNEL_ID = 42,
        PARAM_SYMMETRY_BREAKING = 43,
        PARAM_TERMINAL_LABEL = 44,
        PARAM_ACKNOWLEDGE = 126,
        PARAM_REJECT = 127,
    };
    static constexpr int MAX_PARAMETERS = 32;
    // The presentation channel's identifier in the messages we build.
    static constexpr int32_t PRESENTATION_CHANNEL_ID = 239;

    // Identifier INVALID, no parameters.
    H239Message() = default;
    explicit H239Message(int32_t subMessageId) : subMessageId_(subMessageId) {}

    void init() {
        subMessageId_ = INVALID;
        count_ = 0;
    }
    int32_t getSubMessageId() const { return subMessageId_; }
    void setSubMessageId(int32_t id) { subMessageId_ = id; }
    bool isValid() const { return subMessageId_ != INVALID; }

    // Removes an earlier pair with this id (later pairs move down), then appends
    // (id, value). False, nothing appended, when 32 pairs remain after the removal.
    bool setParameter(int32_t id, int32_t value);
    // True when a pair with this id was there (and is gone now).
    bool removeParameter(int32_t id);
    // The value of the first pair with this id, or -1.
    int32_t getParameter(int32_t id) const;
    bool hasParameter(int32_t id) const { return getParameterIndex(id) >= 0; }
    // Index of the first pair with this id, or -1.
    int getParameterIndex(int32_t id) const;
    // -1 outside 0 .. count-1.
    int32_t getParameterIdAt(int index) const;
    int32_t getParameterValueAt(int index) const;
    int getParameterCount() const { return count_; }

    // "[INVALID]", or e.g. "presentationTokenRequest(3) { terminalLabel(44)=0
    // channelId(42)=239 symmetryBreaking(43)=57 }".
    UniStr toString() const;

    // "flowControlReleaseRequest" ... "presentationTokenIndicateOwner"; "?".
    static const char* subMessageName(int32_t id);
    // The kind of a sub-message (KIND_*), -1 for an unknown one.
    static int subMessageKind(int32_t id);
    // "REQ", "RES", "CMD", "IND"; "?" outside 0..3.
    static const char* kindName(int kind);
    // "reserved", "bitRate", ... "reject"; "?".
    static const char* parameterName(int32_t id);

    bool operator==(const H239Message& other) const;
    bool operator!=(const H239Message& other) const { return !(*this == other); }

private:
    struct Pair {
        int32_t id;
        int32_t value;
    };

    int32_t subMessageId_ = INVALID;
    Pair parameters_[MAX_PARAMETERS] = {};
    int32_t count_ = 0;
};
