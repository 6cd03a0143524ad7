#pragma once

#include "base/text/UniStr.h"

// The key of a dialog: Call-ID, remote tag and local tag, in that order.
// A server that received a request fills it with (Call-ID, From tag, To tag);
// a client that received a response with (Call-ID, To tag, From tag).
class SIPDialogID {
public:
    SIPDialogID() = default;
    SIPDialogID(const UniStr& callId, const UniStr& remoteTag, const UniStr& localTag);
    SIPDialogID(const SIPDialogID& other) = default;
    SIPDialogID& operator=(const SIPDialogID& other) = default;
    virtual ~SIPDialogID() = default;

    // All three texts equal, compared case-sensitively in the order Call-ID,
    // remote tag, local tag (length first, then the bytes).
    bool equals(const SIPDialogID& other) const;
    bool operator==(const SIPDialogID& other) const { return equals(other); }

    const UniStr& getCallId() const { return callId_; }
    const UniStr& getRemoteTag() const { return remoteTag_; }
    const UniStr& getLocalTag() const { return localTag_; }
    void setCallId(const UniStrAbstract& text) { callId_ = text; }
    void setRemoteTag(const UniStrAbstract& text) { remoteTag_ = text; }
    void setLocalTag(const UniStrAbstract& text) { localTag_ = text; }

private:
    UniStr callId_;
    UniStr remoteTag_;
    UniStr localTag_;
};
