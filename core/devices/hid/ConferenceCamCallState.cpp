#include "devices/hid/ConferenceCamCallState.h"

ConferenceCamCallState::ConferenceCamCallState(int64_t nowMs)
    : callEndMs_(nowMs), lastDurationMs_(nowMs) {}

const char* ConferenceCamCallState::endReasonText(int detail) {
    switch (detail) {
        case 1:
        case 14:
            return "Busy";
        case 3:
            return "Rejected";
        case 4:
            return "Unreachable";
        case 7:
            return "Incomplete";
        case 8:
            return "Unanswered";
        case 9:
            return "Unauthorized";
        case 10:
        case 11:
            return "Encryption Error";
        case 12:
            return "Media Error";
        case 13:
            return "Transport Error";
        case 16:
            return "Redirecting";
        case 17:
        case 18:
            return "Transferring";
        case 19:
            return "Transferred";
        case 20:
            return "Transfer Error";
        case 21:
            return "Unregistered";
        case 22:
            return "Redirected";
        default:
            return "";
    }
}

const char* ConferenceCamCallState::displayName(int state) {
    static const char* const kNames[] = {"NONE",     "HOME",   "REGISTERED", "INCOMING",
                                         "OUTGOING", "ONCALL", "CALLHOLD",   "CALLENDED"};
    return state >= 0 && state <= CALLENDED ? kNames[state] : "?";
}

void ConferenceCamCallState::onCallEvent(int line, int event, int detail, int64_t nowMs) {
    if (line != 0 || event == callEvent_) return;
    switch (event) {
        case EVENT_DIALTONE:
        case EVENT_REMOTE_RINGING:
            callEvent_ = event;
            endReason_ = 0;
            target_ = OUTGOING;
            break;
        case EVENT_INCOMING:
        case EVENT_LOCAL_RINGING:
            callEvent_ = event;
            endReason_ = 0;
            target_ = INCOMING;
            break;
        case EVENT_CONNECTED:
            callEvent_ = event;
            endReason_ = 0;
            target_ = hold_ ? CALLHOLD : ONCALL;
            break;
        case EVENT_DISCONNECTED:
            callEvent_ = event;
            endReason_ = detail;
            target_ = CALLENDED;
            hold_ = false;
            callEndMs_ = nowMs;
            break;
        case EVENT_TERMINATED:
            callEvent_ = event;
            break;
        default:
            break;
    }
}

void ConferenceCamCallState::onHoldChanged(bool on) {
    hold_ = on;
    if (current_ == CALLHOLD && !on) target_ = ONCALL;
    if (current_ == ONCALL && on) target_ = CALLHOLD;
}

void ConferenceCamCallState::onRegistrationStatus(int status, int protocol) {
    if (protocol != PROTOCOL_SIP) return;
    registration_ = status;
    if (status == STATUS_REGISTERED) {
        if (current_ == HOME && target_ == HOME) target_ = REGISTERED;
    } else if (current_ == REGISTERED && target_ == REGISTERED) {
        target_ = HOME;
    }
}

ConferenceCamCallState::Push ConferenceCamCallState::cycle(int64_t nowMs,
                                                           const CallSource& source) {
    Push push;
    int duration = -1;
    if ((current_ == ONCALL || current_ == CALLHOLD || current_ == CALLENDED) &&
        nowMs - lastDurationMs_ >= kDurationPeriodMs) {
        duration = source.callTimeMs ? source.callTimeMs() : 0;
        lastDurationMs_ = nowMs;
    }
    bool texts = false;
    if ((target_ == ONCALL || target_ == INCOMING || target_ == OUTGOING) && current_ != target_) {
        remoteName_ = target_ == OUTGOING ? UniStr("Calling: ")
                                          : (source.remoteName ? source.remoteName() : UniStr());
        remoteNumber_ = source.remoteNumber ? source.remoteNumber() : UniStr();
        texts = true;
    } else if (target_ == CALLENDED && current_ == OUTGOING) {
        remoteName_ = UniStr(endReasonText(endReason_));
        texts = !remoteName_.isEmpty();
    }
    if (current_ == CALLENDED && target_ == CALLENDED) {
        texts = false;
        duration = -1;
        if (callEvent_ == EVENT_TERMINATED && nowMs - callEndMs_ > kReturnDelayMs)
            target_ = registration_ == STATUS_REGISTERED ? REGISTERED : HOME;
    }
    if (duration >= 0 || texts || current_ != target_) {
        push.pushed = true;
        push.previous = current_;
        push.target = target_;
        push.texts = texts;
        push.remoteName = remoteName_;
        push.remoteNumber = remoteNumber_;
        push.durationMs = duration;
        current_ = target_;
    }
    return push;
}
