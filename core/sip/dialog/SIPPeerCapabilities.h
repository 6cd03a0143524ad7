#pragma once

#include <mutex>
#include <vector>

#include "base/text/UniStr.h"

class SIPMessage;

// What the peer of a dialog has said about itself: the methods of its Allow
// fields, the option tags of its Require and Supported fields (each set only
// grows while the dialog lives, -1 until the first field of its kind) and the
// content types of its last Accept. The dialog's responses can be taken on
// more than one of the endpoint's threads at once (a provisional and a final
// answer, say), so every member is read and written under one lock.
class SIPPeerCapabilities {
public:
    static constexpr int kNone = -1;
    static constexpr size_t kMaxAcceptedTypes = 32;

    // Adds what the message's Allow, Require, Supported and Accept fields say.
    void update(SIPMessage* message);
    // Replaces the accepted types by the pieces of an Accept text (split at
    // spaces and commas, empty pieces skipped, at most kMaxAcceptedTypes).
    void setAcceptedTypes(const UniStrAbstract& text);

    // -1 when no Allow has been received, 1 when the peer allows the method,
    // 0 otherwise.
    int isMethodAllowed(int methodBit) const;
    // -1 when neither Require nor Supported has been received; 2 when the
    // peer requires the tag, 1 when it supports it, else 0.
    int optionTagSupport(int tagBit) const;
    // Whether the accepted types hold the type (compared without case).
    bool accepts(const char* contentType) const;

    int getAllowSet() const;
    int getRequireSet() const;
    int getSupportedSet() const;
    std::vector<UniStr> getAcceptedTypes() const;

private:
    void setAcceptedTypesLocked(const UniStrAbstract& text);

    mutable std::mutex mutex_;
    int allow_ = kNone;
    int require_ = kNone;
    int supported_ = kNone;
    std::vector<UniStr> accepted_;
};
