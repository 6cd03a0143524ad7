#pragma once

#include <atomic>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "calls/handler/CallHandler.h"
#include "calls/handler/CallLine.h"

class CallCore;
class MeasureRepo;
class LinesManager;
class TlcCall;
class UniLogger;

// One call line: its primary call (the one the user sees) and, while a call
// is handed over, the new call of a local transfer or redirection or an
// incoming call that replaces the primary one. It creates the call handler
// of every call placed on it, switches the primary call when a transfer or
// replacement completes and tells the core when the primary call goes away.
//
// The three handler pointers are weak: each handler owns itself and, at its
// call's idle, asks the line to forget it (releaseCallHandler) before it
// drops its own reference. So a pointer still stored under mutex_ always
// refers to a live handler, and every getter adds its reference under
// mutex_; no pointer is used outside it without such a reference.
//
// Threads: the endpoint threads (new calls), the calls' threads (the
// handlers' completions and releases) and the JSON workers (getters). Lock
// order: the lines manager's mutex, then mutex_ (recursive: a release or
// completion deallocates and allocates while holding it).
class LineController : public ReferencedObject, public CallLine {
public:
    LineController(LinesManager* manager, int lineIndex);

    LineController(const LineController&) = delete;
    LineController& operator=(const LineController&) = delete;

    // ---- CallLine ----
    int getLineIndex() const override { return lineIndex_; }
    CallCore* getCore() const override { return core_; }
    UniRef<CallDisconnectFilter> getDisconnectFilter() const override;
    void onLocalTransferCompleted(TlcCall* call, const UniStr& verbose) override;
    void onLocalReplaceCompleted(TlcCall* call, const UniStr& verbose) override;
    void releaseCallHandler(CallHandler* handler) override;
    UniRef<CallHandler> getTransferCallHandler() override;

    // ---- the line's calls ----
    // Each with a new reference, or null.
    UniRef<CallHandler> getCallHandler();
    UniRef<CallHandler> getReplacingCallHandler();
    // The call is the primary, transfer or replacing handler's call.
    bool ownsCall(const TlcCall* call);
    bool isPrimaryCall(const TlcCall* call);
    // Makes the call the line's primary call with a new handler; true also
    // when it already is, false when the line carries another call.
    bool allocate(TlcCall* call);
    // Forgets the primary handler and tells the core (STATE_TERMINATED,
    // detail TERMINATED_REDIRECTED when redirected); nothing on a free line.
    void deallocate(bool redirected);
    // False (and a warn line) while another transfer or replacing call is
    // present, unless it is this call.
    bool allocateTransferCall(TlcCall* call);
    bool allocateReplacingCall(TlcCall* call);
    // Always true: the new handler becomes the transfer handler while a
    // transfer runs, else the primary one.
    bool allocateRedirectedCall(TlcCall* call);

    // The line has a primary call now (read without the line's lock).
    bool hasPrimaryCall() const { return busy_.load(); }

    // ---- what the application keeps per line ----
    bool getShareFlag() const { return shareFlag_; }
    void setShareFlag(bool flag) { shareFlag_ = flag; }
    const UniStr& getSharedWindowId() const { return sharedWindowId_; }
    void setSharedWindowId(const UniStrAbstract& id) { sharedWindowId_ = id; }
    int getSharedFullScreen() const { return sharedFullScreen_; }
    void setSharedFullScreen(int fullScreen) { sharedFullScreen_ = fullScreen; }
    int getShareType() const { return shareType_; }
    void setShareType(int type) { shareType_ = type; }

protected:
    ~LineController() override;

private:
    static bool handlerHasCall(CallHandler* handler, const TlcCall* call);
    // Under mutex_: a new handler becomes primary, or, when takingOver, the
    // call's own handler (existing, or the call's listener).
    bool allocateLocked(TlcCall* call, bool takingOver, CallHandler* existing);
    CallHandler* listeningHandler(TlcCall* call);
    // Under mutex_: the primary handler and the busy flag.
    void setPrimaryLocked(CallHandler* handler);
    // "numLines" to the measurement repository, when it takes samples.
    void pushLineCount();

    CallCore* const core_;
    UniLogger* const logger_;
    LinesManager* const manager_;
    const int lineIndex_;
    mutable UniMutex mutex_;
    MeasureRepo* const measureRepo_;
    CallHandler* primaryCallHandler_ = nullptr;  // weak, under mutex_
    std::atomic<bool> busy_{false};
    CallHandler* transferCallHandler_ = nullptr;   // weak, under mutex_
    CallHandler* replacingCallHandler_ = nullptr;  // weak, under mutex_
    bool shareFlag_ = true;
    UniStr sharedWindowId_;
    int sharedFullScreen_ = 0;
    int shareType_ = 0;
};
