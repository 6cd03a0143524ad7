// The call handler's reactions to the progress of its call: offer, ringing,
// connection, media-session changes, transfer and redirection requests, the
// transfer statuses, out-of-band input; then disconnection and idle.

#include <vector>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/config/TlcAlias.h"
#include "calls/handler/CallHandler.h"
#include "calls/handler/CallLine.h"
#include "calls/host/CallCore.h"
#include "calls/host/CallsLog.h"
#include "datastore/callslog/LogLine.h"
#include "media/handler/CallEvents.h"

namespace {

int transferDetail(TlcCallTransferStatus status) {
    const int value = static_cast<int>(status);
    if (value < 0 || value > static_cast<int>(TlcCallTransferStatus::FAILED)) {
        return call_event_detail::UNKNOWN;
    }
    return call_event_detail::TRANSFERRING_NOTRANSFER + value;
}

}  // namespace

void CallHandler::onOffering(TlcCallStateMode /*mode*/) {
    refreshRemoteInfo();
    const UniStr address = logRemoteAddress();
    const UniStr tag = getTag();
    if (!core_->getCfgParams().enableInboundCalls) {
        logger_->warn("%s: Incoming call from \"%s\" rejected (inbound calls are disabled)",
                      tag.c_str(), address.c_str());
        if (const UniRef<TlcCall> call = getTlcCall())
            call->drop(TlcDropReason::DESTINATION_REJECTION);
        return;
    }
    logger_->info("%s: Incoming call from \"%s\"", tag.c_str(), address.c_str());
    logRemoteIdentity();
    if (isPrimary_.load()) {
        report(call_event::STATE_INCOMING, call_event_detail::UNKNOWN);
        if (const UniRef<TlcCall> call = getTlcCall()) call->ring();
    } else {
        logger_->info("%s: Answering non primary call from \"%s\"", tag.c_str(), address.c_str());
        answer(false);
    }
}

void CallHandler::onRingback(TlcCallStateMode /*mode*/) {
    logger_->info("%s: Remote is ringing.", getTag().c_str());
    refreshRemoteInfo();
    logRemoteIdentity();
    if (isPrimary_.load()) report(call_event::STATE_REMOTE_RINGING, call_event_detail::UNKNOWN);
}

void CallHandler::onRinging(TlcCallStateMode /*mode*/) {
    logger_->info("%s: Ringback sent to remote.", getTag().c_str());
    refreshRemoteInfo();
    if (isPrimary_.load()) report(call_event::STATE_LOCAL_RINGING, call_event_detail::UNKNOWN);
}

void CallHandler::onConnected(TlcCallStateMode mode) {
    refreshRemoteInfo();
    if (mode == TlcCallStateMode::CONNECTED_CALL_SETUP) return;
    markLogAnswered();
    if (!isPrimary_.load()) {
        const UniRef<TlcCall> call = getTlcCall();
        if (isTransferCall(call.get())) {
            line_->onLocalTransferCompleted(call.get(), UniStr("Transfer completed."));
        } else if (isReplacingCall(call.get())) {
            line_->onLocalReplaceCompleted(call.get(), UniStr("Replace completed."));
        } else {
            logger_->error("%s: Unrecognized non-primary call type.", getTag().c_str());
        }
        setPrimary(true);
    }
    connected_.store(true);
    logger_->info("%s: Call is connected.", getTag().c_str());
    logRemoteIdentity();
    if (mode != TlcCallStateMode::CONNECTED_CALL) return;
    if (isPrimary_.load()) report(call_event::STATE_CONNECTED, call_event_detail::UNKNOWN);
    if (startTime_.load() == 0) {
        // 0 means "not connected", so a clock reading of 0 counts as 1.
        const uint32_t now = nowMs();
        startTime_.store(now == 0 ? 1 : now);
    }
    startStatistics();
}

void CallHandler::onMediaSessionChangeCompleted() {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    const bool remoteHold = call->isRemoteOnHold();
    if (remoteHold != remoteHoldReported_) {
        remoteHoldReported_ = remoteHold;
        core_->onCallHoldChanged(lineIndex(), remoteHold);
    }
    completeMediaSessionChange(call.get());
}

void CallHandler::onUserInput(const UniStr& text) {
    logger_->info("%s: Received out-of-band input \"%s\".", getTag().c_str(), text.c_str());
}

bool CallHandler::onTransferRequest(const UniStr& target, const UniStr& requester) {
    logger_->info("%s: Incoming call transfer request to \"%s\", requested by \"%s\".",
                  getTag().c_str(), target.c_str(), requester.c_str());
    const UniRef<CallHandler> keep(this);
    {
        std::lock_guard<std::mutex> guard(transferMutex_);
        transferAnswer_ = false;
        transferAnswered_ = false;
    }
    transferWaiters_.fetch_add(1);
    const UniRef<TlcCall> call = getTlcCall();
    core_->onCallTransferRequest(lineIndex(), call.get(), requester, target);

    const uint32_t start = nowMs();
    bool answer = false;
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> lock(transferMutex_);
        while (!transferAnswered_) {
            if (nowMs() - start >= TRANSFER_ANSWER_TIMEOUT_MS) {
                timedOut = true;
                break;
            }
            // The signalling may have ended the call while its thread waits
            // here: its disconnection is then queued behind this wait.
            if (call && call->isDropReceived()) break;
            transferSignal_.wait_for(lock, std::chrono::milliseconds(TRANSFER_WAIT_SLICE_MS));
        }
        answer = transferAnswered_ && transferAnswer_;
    }
    transferWaiters_.fetch_sub(1);
    if (timedOut) {
        logger_->warn("%s: Transfer request to \"%s\" not answered within %u ms; declined.",
                      getTag().c_str(), target.c_str(), TRANSFER_ANSWER_TIMEOUT_MS);
    } else if (!answer && !transferAnswered_) {
        logger_->info("%s: Transfer request to \"%s\" ended by the call's end; declined.",
                      getTag().c_str(), target.c_str());
    }
    return answer;
}

void CallHandler::onRedirectRequested(const TlcAliasList& destinations) {
    const UniRef<TlcCall> call = getTlcCall();
    const UniStr requester = call ? call->getRemoteUri() : UniStr();
    const UniStr tag = getTag();
    for (int i = 0; i < destinations.getCount(); ++i) {
        const TlcAlias* destination = destinations.getAlias(i);
        const UniStr value = destination ? destination->getValue() : UniStr();
        if (i == 0) {
            logger_->info("%s: Incoming call redirect requested by %s destination: %s\n",
                          tag.c_str(), requester.c_str(), value.c_str());
        } else {
            logger_->info("%s: alternate %d redirect destination: : %s\n", tag.c_str(), i,
                          value.c_str());
        }
    }
    core_->onCallRedirectRequest(lineIndex(), requester, destinations);
}

void CallHandler::onLocalTransferStatus(TlcCall* /*call*/, TlcCallTransferStatus status,
                                        const UniStr& text) {
    report(call_event::TRANSFERRING_LOCAL, transferDetail(status), text);
}

void CallHandler::onRemoteTransferStatus(TlcCallTransferStatus status, const UniStr& /*text*/) {
    report(call_event::TRANSFERRING_REMOTE, transferDetail(status));
}

// ---- the end of the call -------------------------------------------------------------------

void CallHandler::onDialtone(TlcCallStateMode /*mode*/) {
    refreshRemoteInfo();
    if (isPrimary_.load()) report(call_event::STATE_DIALTONE, call_event_detail::UNKNOWN);
}

void CallHandler::onDisconnected(TlcCallStateMode mode, const UniStr& verboseMsg) {
    const UniRef<TlcCall> call = getTlcCall();
    // The recording ends before the disconnection is reported.
    stopRecording();
    if (isPrimary_.load()) {
        if (!remoteAliasLogged_) logRemoteAddress();
        if (remoteHoldReported_) {
            remoteHoldReported_ = false;
            core_->onCallHoldChanged(lineIndex(), false);
        }
        if (mode == TlcCallStateMode::DISCONNECTED_REPLACED && incoming_) {
            std::lock_guard<std::mutex> guard(logEntryMutex_);
            callLogEntry_->setCallType(LogLine::CALL_INCOMING);
        }
    }
    logger_->info("%s: Call disconnected [mode = \"%s\", verboseMsg = \"%s\"]", getTag().c_str(),
                  callStateModeName(mode), verboseMsg.c_str());
    declineWaitingTransfer();

    int detail = toDisconnectDetail(static_cast<int>(mode));
    if (disconnectFilter_)
        detail = disconnectFilter_->filterCallDisconnect(call.get(), detail, verboseMsg);

    const bool redirecting = call && call->isRedirecting();
    if (!redirecting) {
        if (isPrimary_.load()) {
            // A call that reached nobody carries the stack's words on why
            // (the name that does not resolve, the address that refused);
            // other texts are the stack's own markers, not the user's.
            const bool saysWhy = detail == call_event_detail::DISCONNECTED_UNREACHABLE &&
                                 !verboseMsg.startsWith("#");
            report(call_event::STATE_DISCONNECTED, detail, saysWhy ? verboseMsg : UniStr());
            if (call && call->getLocalTransferStatus() != TlcCallTransferStatus::NOTRANSFER) {
                if (const UniRef<CallHandler> transfer = line_->getTransferCallHandler()) {
                    if (const UniRef<TlcCall> transferCall = transfer->getTlcCall())
                        line_->onLocalTransferCompleted(transferCall.get(), UniStr());
                    transfer->setPrimary(true);
                }
            }
        } else if (isTransferCall(call.get())) {
            line_->onLocalTransferCompleted(call.get(), verboseMsg);
        } else if (isReplacingCall(call.get())) {
            line_->onLocalReplaceCompleted(call.get(), verboseMsg);
        }
    }
    if (mode != TlcCallStateMode::NONE) disconnectMode_.store(static_cast<int>(mode));
}

void CallHandler::onIdle(TlcCallStateMode /*mode*/) {
    UniRef<TlcCall> call = getTlcCall();
    if (call) call->setListener(nullptr);

    if (call && !call->isRedirecting() && !isPrimary_.load()) {
        if (isTransferCall(call.get())) {
            line_->onLocalTransferCompleted(call.get(), UniStr("Transferring call state IDLE"));
        } else if (isReplacingCall(call.get())) {
            line_->onLocalReplaceCompleted(call.get(), UniStr("Replacing call state IDLE"));
        }
        report(call_event::TRANSFERRING_LOCAL, call_event_detail::TRANSFERRING_NOTRANSFER);
    }

    // The displays stop with the call.
    startGuiStatistics(false);
    startListenerStatistics(false);

    const uint32_t start = startTime_.load();
    {
        // The calls log only stores the entry; it never calls back here.
        std::lock_guard<std::mutex> guard(logEntryMutex_);
        if (start != 0 && (nowMs() - start) / 1000 != 0)
            callLogEntry_->setEndDate(core_->getLocalTime());
        if (CallsLog* log = core_->getCallsLog()) log->addLogLine(callLogEntry_);
    }

    endPresentationStreams();
    line_->releaseCallHandler(this);
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        call_.reset();
    }
    call.reset();
    // A display switched on meanwhile found the call still there; none
    // outlives it.
    startGuiStatistics(false);
    startListenerStatistics(false);
    finishStatistics();
    // The creation reference: normally the last one.
    release();
}
