#include "calls/line/LineController.h"

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "calls/host/CallCore.h"
#include "calls/line/LinesManager.h"
#include "calls/stats/CallStatsFiles.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/CallEvents.h"

LineController::LineController(LinesManager* manager, int lineIndex)
    : core_(manager->getCore()),
      logger_(UniLogger::getLogger("LineController")),
      manager_(manager),
      lineIndex_(lineIndex),
      measureRepo_(core_->getMeasureRepo() ? core_->getMeasureRepo() : MeasureRepo::getInstance()) {
}

LineController::~LineController() {
    mutex_.lock();
    mutex_.unlock();
}

UniRef<CallDisconnectFilter> LineController::getDisconnectFilter() const {
    return manager_->getDisconnectFilter();
}

// Under mutex_. A handler of this line stays alive while mutex_ is held: at
// its idle it stops listening first and then waits here, in
// releaseCallHandler, before it drops its own reference. So a listener read
// now is either null (the call is going idle) or a live handler.
CallHandler* LineController::listeningHandler(TlcCall* call) {
    if (!call) return nullptr;
    auto* handler = dynamic_cast<CallHandler*>(call->getListener());
    return handler && handler->getLine() == this ? handler : nullptr;
}

bool LineController::handlerHasCall(CallHandler* handler, const TlcCall* call) {
    if (!handler || !call) return false;
    return handler->getTlcCall().get() == call;
}

UniRef<CallHandler> LineController::getCallHandler() {
    std::lock_guard<UniMutex> guard(mutex_);
    return UniRef<CallHandler>(primaryCallHandler_);
}

UniRef<CallHandler> LineController::getTransferCallHandler() {
    std::lock_guard<UniMutex> guard(mutex_);
    return UniRef<CallHandler>(transferCallHandler_);
}

UniRef<CallHandler> LineController::getReplacingCallHandler() {
    std::lock_guard<UniMutex> guard(mutex_);
    return UniRef<CallHandler>(replacingCallHandler_);
}

bool LineController::ownsCall(const TlcCall* call) {
    std::lock_guard<UniMutex> guard(mutex_);
    return handlerHasCall(primaryCallHandler_, call) ||
           handlerHasCall(transferCallHandler_, call) ||
           handlerHasCall(replacingCallHandler_, call);
}

bool LineController::isPrimaryCall(const TlcCall* call) {
    std::lock_guard<UniMutex> guard(mutex_);
    return handlerHasCall(primaryCallHandler_, call);
}

void LineController::setPrimaryLocked(CallHandler* handler) {
    primaryCallHandler_ = handler;
    busy_.store(handler != nullptr);
}

void LineController::pushLineCount() {
    if (measureRepo_->isEnabled())
        measureRepo_->pushValue("numLines", static_cast<double>(manager_->getNumLines()));
}

bool LineController::allocate(TlcCall* call) {
    // The audio path's analysis file, while its log category asks for it.
    call_stats_files::startAudioPipeFile(*measureRepo_, core_->getReportFolder(), logger_);
    bool allocated = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        allocated = allocateLocked(call, false, nullptr);
    }
    pushLineCount();
    return allocated;
}

bool LineController::allocateLocked(TlcCall* call, bool takingOver, CallHandler* existing) {
    bool allocated = false;
    if (primaryCallHandler_) {
        allocated = handlerHasCall(primaryCallHandler_, call);
    } else if (takingOver) {
        // The call's own handler (a transfer or replacing call taking over)
        // becomes primary; a call whose handler has gone is not given a new
        // one, which would never hear of the call again.
        if (!existing) existing = listeningHandler(call);
        allocated = handlerHasCall(existing, call);
        if (allocated) setPrimaryLocked(existing);
    } else if (call) {
        // The handler owns its creation reference; the line's pointer is weak.
        setPrimaryLocked(new CallHandler(call, this));
        allocated = true;
        core_->setLineAudioConnected(lineIndex_, true);
    }
    if (allocated) {
        logger_->info("Line[%d]: Allocated.", lineIndex_);
    } else {
        logger_->error("Line[%d]: Allocation failed.", lineIndex_);
    }
    return allocated;
}

void LineController::deallocate(bool redirected) {
    bool had = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        had = primaryCallHandler_ != nullptr;
        setPrimaryLocked(nullptr);
    }
    if (!had) return;
    core_->onCallEvent(
        lineIndex_, call_event::STATE_TERMINATED,
        redirected ? call_event_detail::TERMINATED_REDIRECTED : call_event_detail::UNKNOWN);
    logger_->info("Line[%d]: Deallocated.", lineIndex_);
    // The analysis file rests while no line holds a call. Each line's
    // flag is read without its lock, so that two lines ending their calls
    // at once never wait for each other.
    bool anyBusy = false;
    for (int i = 0; i < manager_->getNumLines() && !anyBusy; ++i) {
        const UniRef<LineController> line = manager_->getLineController(i);
        anyBusy = line && line->hasPrimaryCall();
    }
    if (!anyBusy) call_stats_files::pauseAudioPipeFile(*measureRepo_);
    pushLineCount();
}

void LineController::releaseCallHandler(CallHandler* handler) {
    if (!handler) {
        deallocate(false);
        return;
    }
    std::lock_guard<UniMutex> guard(mutex_);
    if (handler == primaryCallHandler_) {
        deallocate(handler->getDisconnectMode() ==
                   static_cast<int>(TlcCallStateMode::DISCONNECTED_REPLACED));
    } else if (handler == transferCallHandler_) {
        transferCallHandler_ = nullptr;
    } else if (handler == replacingCallHandler_) {
        replacingCallHandler_ = nullptr;
    }
}

bool LineController::allocateTransferCall(TlcCall* call) {
    bool allocated = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (transferCallHandler_) {
            allocated = handlerHasCall(transferCallHandler_, call);
        } else if (call) {
            transferCallHandler_ = new CallHandler(call, this);
            allocated = true;
        }
    }
    if (allocated) {
        logger_->info("Line[%d]: Local call transfer in progress.", lineIndex_);
    } else {
        logger_->warn(
            "Line[%d]: Rejecting local call transfer (local call transfer already in progress).",
            lineIndex_);
    }
    return allocated;
}

bool LineController::allocateReplacingCall(TlcCall* call) {
    bool allocated = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (replacingCallHandler_) {
            allocated = handlerHasCall(replacingCallHandler_, call);
        } else if (call) {
            replacingCallHandler_ = new CallHandler(call, this);
            allocated = true;
        }
    }
    if (allocated) {
        logger_->info("Line[%d]: Incoming replacing call.", lineIndex_);
    } else {
        logger_->warn(
            "Line[%d]: Rejecting replacing call (another replacing call is already "
            "present).",
            lineIndex_);
    }
    return allocated;
}

bool LineController::allocateRedirectedCall(TlcCall* call) {
    if (!call) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    auto* handler = new CallHandler(call, this);
    if (transferCallHandler_) {
        // The earlier transfer handler owns itself and ends with its call.
        transferCallHandler_ = handler;
        return true;
    }
    if (primaryCallHandler_) primaryCallHandler_->setPrimary(false);
    setPrimaryLocked(handler);
    handler->setPrimary(true);
    return true;
}

void LineController::onLocalTransferCompleted(TlcCall* call, const UniStr& verbose) {
    std::lock_guard<UniMutex> guard(mutex_);
    // A reference of the line's own for as long as the switch takes: the
    // pointer is cleared below, and the handler may reach idle meanwhile.
    const UniRef<CallHandler> transfer(transferCallHandler_);
    if (transfer) {
        if (call) transfer->setRemoteAlias(call->getRemoteUri());
        transferCallHandler_ = nullptr;
    }
    if (!call) return;
    const bool connected = call->getState() == TlcCallState::CONNECTED;
    const UniRef<TlcCall> parent = call->getParentCall();
    const TlcCallState parentState = parent ? parent->getState() : TlcCallState::NONE;
    const bool parentGone = !parent || parentState == TlcCallState::NONE ||
                            parentState == TlcCallState::DISCONNECTED ||
                            parentState == TlcCallState::IDLE;
    if (!connected && !parentGone) {
        logger_->warn("Line[%d]: Local call transfer failed. Verbose=\"%s\".", lineIndex_,
                      verbose.c_str());
        return;
    }
    if (connected) {
        logger_->info("Line[%d]: Local call transfer successful. Replacing current primary call.",
                      lineIndex_);
    } else {
        logger_->info("Line[%d]: Replacing disconnected primary call.", lineIndex_);
    }
    if (primaryCallHandler_) primaryCallHandler_->setPrimary(false);
    deallocate(false);
    // The line keeps a call: the analysis file, paused by the hand-over,
    // goes on.
    if (allocateLocked(call, true, transfer.get()))
        call_stats_files::startAudioPipeFile(*measureRepo_, core_->getReportFolder(), logger_);
}

void LineController::onLocalReplaceCompleted(TlcCall* call, const UniStr& verbose) {
    std::lock_guard<UniMutex> guard(mutex_);
    const UniRef<CallHandler> replacing(replacingCallHandler_);
    replacingCallHandler_ = nullptr;
    if (call && call->getState() == TlcCallState::CONNECTED) {
        logger_->info("Line[%d]: Local call replace successful. Replacing current primary call.",
                      lineIndex_);
        if (primaryCallHandler_) primaryCallHandler_->setPrimary(false);
        deallocate(false);
        if (allocateLocked(call, true, replacing.get()))
            call_stats_files::startAudioPipeFile(*measureRepo_, core_->getReportFolder(), logger_);
    } else {
        logger_->warn("Line[%d]: Local call replace failed. Verbose=\"%s\".", lineIndex_,
                      verbose.c_str());
    }
}
