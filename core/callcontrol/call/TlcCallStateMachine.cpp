// The call state machine (setState) and the local and remote transfer status.
//
// Every change is decided and stored under callMutex_; what it causes (timers,
// the H.239 reset, closing channels, listener reports, the parent call's
// transfer status) runs after the mutex is released, in the order below, on
// the thread that made the change (normally the call thread, so changes and
// their reports keep their order).

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "base/time/UniTimer.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/mediacontrol/H239Handler.h"
#include "callcontrol/medium/TlcMedium.h"

namespace {

using S = TlcCallState;

// The transitions setState accepts: IDLE is final, DISCONNECTED only goes on
// to DISCONNECTED (another mode) or IDLE, CONNECTED only to CONNECTED,
// DISCONNECTED or IDLE; every earlier state may go anywhere.
bool transitionAllowed(S from, S to) {
    switch (from) {
        case S::IDLE:
            return false;
        case S::DISCONNECTED:
            return to == S::DISCONNECTED || to == S::IDLE;
        case S::CONNECTED:
            return to == S::CONNECTED || to == S::DISCONNECTED || to == S::IDLE;
        // The states before CONNECTED set no order among themselves, so a call may skip some of
        // them or go back.
        default:
            return true;
    }
}

// The local transfer status a transfer call reports to its parent for a
// state, or -1 for none.
int transferStatusFor(S state, TlcCallStateMode mode) {
    switch (state) {
        case S::PROCEEDING:
            return static_cast<int>(TlcCallTransferStatus::PROCEEDING);
        case S::RINGBACK:
            return static_cast<int>(TlcCallTransferStatus::RINGBACK);
        case S::CONNECTED:
            // Only the mode CONNECTED_CALL means a completed transfer; CONNECTED in another mode
            // yields -1 and leaves the parent waiting.
            return mode == TlcCallStateMode::CONNECTED_CALL
                       ? static_cast<int>(TlcCallTransferStatus::CONNECTED)
                       : -1;
        case S::DISCONNECTED:
            return static_cast<int>(TlcCallTransferStatus::FAILED);
        // IDLE also ends here. setState reports it to the parent in its own branch and returns
        // before this function is asked.
        default:
            return -1;
    }
}

}  // namespace

// Checks and stores the change under callMutex_, then releases it and carries out the
// consequences: first the clean-up of an ending call, then the listener report, last the report to
// the parent. IDLE leaves from within the switch, because the call may be disposed of there.
void TlcCall::setState(TlcCallState state, TlcCallStateMode mode, const UniStr& text) {
    if (!isCallThread()) {
        logger_->error(
            "%s: Method handle_stateChanged is not running in the call thread!! "
            "call thread: %5p, actual thread: %5p",
            name_.c_str(), reinterpret_cast<void*>(getCallThreadId()),
            reinterpret_cast<void*>(UniThread::getCurrentThreadId()));
    }
    // Refused before anything has been touched, so an outgoing call keeps its state and its
    // timers.
    if (state == S::RINGING && !incoming_.load()) {
        logger_->error(
            "%s: Cannot set state RINGING on outgoing calls (statemode=%s(%d), verbose=[%s]).",
            name_.c_str(), callStateModeName(mode), static_cast<int>(mode), text.c_str());
        return;
    }
    // Stopped ahead of the transition check, hence also when the change turns out to be a repeat
    // and is ignored.
    if ((state == S::DISCONNECTED || state == S::IDLE) && monitorTimer_) monitorTimer_->stop();

    // The lock covers the check as well as the stores, so no other change can slip in between
    // them.
    std::unique_lock<UniMutex> lock(callMutex_);
    const S current = state_.load();
    // A repeat is ignored only if state and mode are both the same. CONNECTED to CONNECTED in a
    // new mode goes through, while CONNECTED to OFFERING is refused.
    if (!transitionAllowed(current, state) || (state == current && mode == stateMode_.load())) {
        logger_->debug("%s: Ignoring State Transition: %s -> %s (stateMode=%s, verboseMsg=\"%s\")",
                       name_.c_str(), callStateName(current), callStateName(state),
                       callStateModeName(mode), text.c_str());
        return;
    }
    logger_->debug("%s: State Transition: %s -> %s (stateMode=%s, verboseMsg=\"%s\")",
                   name_.c_str(), callStateName(current), callStateName(state),
                   callStateModeName(mode), text.c_str());
    // IDLE straight from a live state passes through DISCONNECTED, so that the
    // listener always hears onDisconnected before onIdle.
    const bool disconnectOnTheWay = state == S::IDLE && current != S::DISCONNECTED;
    if (disconnectOnTheWay) {
        logger_->warn(
            "%s: Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering "
            "CALLSTATE_DISCONNECTED.",
            name_.c_str());
        // state_ shows DISCONNECTED while the clean-up and onDisconnected run; the IDLE branch
        // stores the final value afterwards.
        state_.store(S::DISCONNECTED);
    } else {
        state_.store(state);
    }
    stateMode_.store(mode);
    // The local reference keeps the parent alive for the reports below, even if parentCall_ is
    // cleared in the meantime.
    UniRef<TlcCall> parent = parentCall_;
    UniRef<TlcCall> replaced;
    if (state == S::CONNECTED) {
        // Moved out, so the replaced call is dropped on the first CONNECTED and not again when
        // only the mode changes.
        replaced = std::move(replacedCall_);
    }
    // onIdle is the listener's last call: it is forgotten before it is told.
    TlcCallListener* listener = state == S::IDLE ? listener_.exchange(nullptr) : listener_.load();
    // From here on only the local copies are used for the parent, the replaced call and the
    // listener, since the calls below can lead back into this object.
    lock.unlock();

    const bool ending = state == S::DISCONNECTED || state == S::IDLE;
    // Runs for DISCONNECTED and again for the IDLE that follows, so timers, handler and channels
    // have to bear being stopped or closed twice.
    if (ending) {
        if (UniTimer* timer = keepAliveTimer_.load()) timer->stop();
        if (sendCapabilityTimer_) sendCapabilityTimer_->stop();
        if (UniRef<H239Handler> handler{h239Handler_.load()}) handler->reset();
        MediaSnapshot media = snapshotMedia();
        // All output channels are closed before the first input channel, which is why there are
        // two loops instead of one.
        for (auto& medium : media.media) {
            if (medium) medium->closeOutputChannelNow();
        }
        for (auto& medium : media.media) {
            if (medium) medium->closeInputChannelNow();
        }
    }

    switch (state) {
        case S::DIALTONE:
            if (listener) listener->onDialtone(mode);
            break;
        case S::PROCEEDING:
            if (listener) listener->onProceeding(mode);
            break;
        case S::RINGBACK:
            if (listener) listener->onRingback(mode);
            break;
        case S::RINGING:
            if (listener) listener->onRinging(mode);
            break;
        case S::CONNECTED:
            if (UniTimer* timer = keepAliveTimer_.load()) {
                // The timer may already run since OFFERING, or since an earlier CONNECTED in
                // another mode, and is then not started again.
                if (!timer->isRunning()) timer->start();
            }
            // The replaced call is dropped before onConnected, so by the time the listener hears
            // of the connection the drop has been requested.
            if (replaced && replaced->isAlive()) replaced->drop(TlcDropReason::REPLACED);
            if (listener) listener->onConnected(mode);
            break;
        case S::DISCONNECTED:
            // A change of mode within DISCONNECTED is stored but not reported; the listener hears
            // onDisconnected once.
            if (current != S::DISCONNECTED && listener) listener->onDisconnected(mode, text);
            break;
        case S::IDLE: {
            if (disconnectOnTheWay) {
                // Uses the local pointer: listener_ has been null since the exchange above, so
                // reports made through it in the meantime reach nobody.
                if (listener) listener->onDisconnected(mode, text);
                logger_->warn(
                    "%s: Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering "
                    "CALLSTATE_IDLE.",
                    name_.c_str());
                state_.store(S::IDLE);
            }
            MediaSnapshot media = snapshotMedia();
            // The media go to IDLE before onIdle, so the listener finds them finished when it is
            // told.
            for (auto& medium : media.media) {
                if (medium) medium->setState(TlcMedium::IDLE);
            }
            if (listener) {
                logger_->debug("Notifying IDLE state to listener.");
                listener->onIdle(mode);
            }
            // Reached with a parent mainly when DISCONNECTED was skipped: after a reported
            // DISCONNECTED the link is already cut, and FAILED is not sent twice. A parent that is
            // redirecting is not told.
            if (parent && !parent->isRedirecting()) {
                parent->onLocalTransferStatusChanged(this, TlcCallTransferStatus::FAILED, UniStr());
            }
            // Given up before the thread is stopped or the object disposed of, so this call no
            // longer holds its parent at that point.
            parent.reset();
            markIdle();
            if (threadStarted_.load()) {
                stopThread();
            } else {
                // A call whose thread never ran (refused before its start) has
                // no loop to end: it is disposed of here.
                setStopRequested(true);
                disposeFromThread();
            }
            // Must not become a break: after the disposal no member may be used, and the code
            // below reads the parent and takes callMutex_.
            return;
        }
        case S::OFFERING:
            if (listener) listener->onOffering(mode);
            if (UniTimer* timer = keepAliveTimer_.load()) {
                if (!timer->isRunning()) timer->start();
            }
            break;
        case S::WAIT_ADDRESS_ACK:
            if (listener) listener->onWaitAddressAck(mode);
            break;
        case S::INCOMPLETE_ADDRESS:
            if (listener) listener->onIncompleteAddress(mode);
            break;
        default:
            logger_->error("%s: Unknown call state change. State=%d.", name_.c_str(),
                           static_cast<int>(state));
            break;
    }

    const int status = transferStatusFor(state, mode);
    // Reports the progress of a transfer call to the call that began it. An example run:
    // PROCEEDING and RINGBACK are passed on as they come, CONNECTED in mode CONNECTED_CALL is
    // passed on and cuts the link, and a later DISCONNECTED finds no parent, so a finished
    // transfer is not reported as FAILED.
    if (parent && status != -1) {
        parent->onLocalTransferStatusChanged(this, static_cast<TlcCallTransferStatus>(status),
                                             UniStr());
        if (status == static_cast<int>(TlcCallTransferStatus::CONNECTED) ||
            status == static_cast<int>(TlcCallTransferStatus::FAILED)) {
            std::lock_guard<UniMutex> guard(callMutex_);
            // Compared first, because the report ran without the mutex and the link could have
            // been changed by then; a new parent is left in place.
            if (parentCall_ == parent) parentCall_.reset();
        }
    }
}

// ---- Transfers ---------------------------------------------------------------------

void TlcCall::setLocalTransferStatus(TlcCall*, TlcCallTransferStatus, const UniStr&) {}

// The overall entry for local transfer changes: the setLocalTransferStatus step is left out once
// the call is being destroyed, but the status is still applied and reported.
void TlcCall::onLocalTransferStatusChanged(TlcCall* call, TlcCallTransferStatus status,
                                           const UniStr& text) {
    if (!destroying_.load()) setLocalTransferStatus(call, status, text);
    applyLocalTransferStatus(call, status, text);
}

void TlcCall::applyLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status,
                                       const UniStr& text) {
    using T = TlcCallTransferStatus;
    TlcCallListener* listener = nullptr;
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        // An IDLE call has lost its listener and takes no more transfer changes. Checked under the
        // same lock as the store, so the status cannot change after IDLE.
        if (state_.load() == S::IDLE) return;
        logger_->debug("%s: Call local transfer status changed. State=%s, verbose=\"%s\".",
                       name_.c_str(), transferStatusName(status), text.c_str());
        localTransferStatus_.store(status);
        // Set here and not taken back by a later status, not even by NOTRANSFER.
        if (status == T::REDIRECTING) redirecting_.store(true);
        listener = listener_.load();
    }
    switch (status) {
        case T::NOTRANSFER:
        case T::REDIRECTING:
        case T::PROCEEDING:
        case T::RINGBACK:
            if (listener) listener->onLocalTransferStatus(call, status, text);
            break;
        case T::CONNECTED:
            if (listener) listener->onLocalTransferStatus(call, status, text);
            // Goes through the entry method once more, so the listener hears CONNECTED and then
            // NOTRANSFER. The nesting ends there, because NOTRANSFER only reports.
            onLocalTransferStatusChanged(call, T::NOTRANSFER, UniStr());
            logger_->info("%s: Transfer completed. Dropping this call.", name_.c_str());
            // Dropped last, so both status reports are out before the call starts to end.
            drop(TlcDropReason::LOCAL_TRANSFER_COMPLETED);
            break;
        case T::FAILED:
            if (listener) listener->onLocalTransferStatus(call, status, text);
            // After a failed transfer the status returns to NOTRANSFER and, unlike after
            // CONNECTED, this call is not dropped.
            onLocalTransferStatusChanged(call, T::NOTRANSFER, UniStr());
            break;
        default:
            logger_->error("%s: Unknown local call transfer status. Status=%d.", name_.c_str(),
                           static_cast<int>(status));
            break;
    }
}

void TlcCall::onRemoteTransferStatusChanged(TlcCallTransferStatus status, const UniStr& text) {
    using T = TlcCallTransferStatus;
    TlcCallListener* listener = nullptr;
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        if (state_.load() == S::IDLE) return;
        // A failure without a running transfer is ignored. Once CONNECTED has been reported and
        // the status is back at NOTRANSFER, a late FAILED therefore stops here and the listener
        // does not hear a second outcome.
        if (status == T::FAILED && remoteTransferStatus_.load() == T::NOTRANSFER) return;
        logger_->debug("%s: Call remote transfer status changed. State=%s, verbose=\"%s\"",
                       name_.c_str(), transferStatusName(status), text.c_str());
        remoteTransferStatus_.store(status);
        listener = listener_.load();
    }
    switch (status) {
        case T::NOTRANSFER:
        case T::PROCEEDING:
        case T::RINGBACK:
            if (listener) listener->onRemoteTransferStatus(status, text);
            break;
        case T::CONNECTED:
        case T::FAILED:
            if (listener) listener->onRemoteTransferStatus(status, text);
            // Returns the status to NOTRANSFER through the same method, one level deep, so a new
            // transfer starts from a clear status. This call is not dropped here, whichever way
            // the remote transfer ended.
            onRemoteTransferStatusChanged(T::NOTRANSFER, UniStr());
            break;
        default:
            logger_->error("%s: Unknown remote call transfer status. Status=%d.", name_.c_str(),
                           static_cast<int>(status));
            break;
    }
}
