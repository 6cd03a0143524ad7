#pragma once

#include <mutex>
#include <vector>

#include "base/object/UniRef.h"
#include "base/thread/UniMutex.h"
#include "calls/handler/CallDisconnectFilter.h"
#include "calls/line/LineController.h"

class CallCore;
class TlcCall;
class UniLogger;

// The client's fixed call lines, numbered from 0 (one in carrier-server
// mode, two standalone): created with the core, handed out by index, found
// by the call they carry, and the place where every new call is put on a
// line. The core object owns it; it outlives the calls on its lines.
//
// Threads: the endpoint threads (new calls), the JSON workers (lines by
// index) and the calls' threads. Search and allocation run under mutex_,
// which is taken before a line's own mutex; the lines never change after
// construction, so getNumLines and getLineController take no lock.
class LinesManager {
public:
    LinesManager(CallCore* core, int lineCount);
    ~LinesManager();

    LinesManager(const LinesManager&) = delete;
    LinesManager& operator=(const LinesManager&) = delete;

    CallCore* getCore() const { return core_; }
    int getNumLines() const { return static_cast<int>(lines_.size()); }
    // With a new reference; null outside 0 .. getNumLines() - 1.
    UniRef<LineController> getLineController(int index) const;
    // The lowest line whose primary, transfer or replacing call is call.
    UniRef<LineController> findLineController(const TlcCall* call);
    // Puts a new call on the lowest free line (requestedLine -1) or on the
    // requested one; with force a busy requested line is freed first. The
    // line index, or -1 when there is no such free line.
    int allocateLine(TlcCall* call, int requestedLine, bool force);
    // On the line of the parent (or replaced) call; false when no line
    // carries it.
    bool allocateTransferCall(TlcCall* parent, TlcCall* call);
    bool allocateReplacingCall(TlcCall* replaced, TlcCall* call);
    bool allocateRedirectedCall(TlcCall* parent, TlcCall* call);

    // The endpoint handler's disconnect filter, handed to every new call
    // handler (null: none).
    void setDisconnectFilter(CallDisconnectFilter* filter);
    UniRef<CallDisconnectFilter> getDisconnectFilter() const;

private:
    CallCore* const core_;
    UniLogger* const logger_;
    mutable UniMutex mutex_;
    std::vector<UniRef<LineController>> lines_;  // fixed after construction
    mutable std::mutex filterMutex_;
    UniRef<CallDisconnectFilter> filter_;  // under filterMutex_
};
