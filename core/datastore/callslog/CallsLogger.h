#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/container/UniTable.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/TicketedRequests.h"

class CallsLoggerListener;
class DataStoreHost;
class HttpAction;
class LogLine;
class UniLogger;
class UniThread;

// The calls log of the core: a table of LogLine entries kept in the local
// file "log.db" (mode 1) or on the service (mode 2), loaded on a thread of
// its own ("CallsLogger") and reporting every change to one listener.
//
// States: 0 not loaded -> 1 loading (each start) -> 2 loaded, or 3 (file) /
// 4 (service) reported and followed at once by 0. Only state 2 accepts
// changes. Add and remove go to the service first and change nothing here
// when it refuses; so does replace. Above 1000 entries the oldest goes (in
// mode 2 on the service too). Every change in mode 1 rewrites the file
// through a temporary file.
//
// Threads and locks: the table mutex (recursive) guards entries, state, mode,
// listener and the load requests; every operation takes it, and the loader
// holds it for a whole load, so callers wait until a load has finished.
// Requests to the service are made with it held (their 10 s time-outs bound
// the wait). Listener calls are made with it held (see CallsLoggerListener);
// a listener must not call start. start() queues one load per call and waits
// for that load without holding the mutex, so concurrent starts each get
// their own load and none waits for ever. State and mode are atomics for
// readers outside the mutex.
class CallsLogger : public UniTableINT64_T, public Runnable {
public:
    static constexpr const char* LOGGER_NAME = "CallsLogger";
    static constexpr const char* THREAD_NAME = "CallsLogger";
    static constexpr int THREAD_STACK_KB = 512;
    static constexpr int MAX_ENTRIES = 1000;
    static constexpr const char* NEW_INDEX = "-1";
    static constexpr const char* INDEX_NOT_SPECIFIED = "Index not specified in the response";

    enum State : int {
        STATE_NOT_LOADED = 0,
        STATE_LOADING = 1,
        STATE_LOADED = 2,
        STATE_FILE_LOAD_FAILED = 3,
        STATE_SERVER_LOAD_FAILED = 4,
    };
    enum Mode : int {
        MODE_OFF = 0,
        MODE_LOCAL = 1,
        MODE_SERVER = 2,
    };

    // The full path of "log.db"; state 0, mode 0, no listener; the loader
    // thread is made, not started.
    CallsLogger(DataStoreHost& core, const UniStrAbstract& fileName);

    int getState() const { return state_.load(); }
    int getMode() const { return mode_.load(); }
    const UniStr& getFileName() const { return fileName_; }

    // --- the table's slots --------------------------------------------------------
    bool add(UniRecord* record) override;
    // Mode 2 only: the new entry is saved on the service under the old one's
    // index and replaces it here only when the service took it.
    bool replace(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool remove(UniRecord* record) override;
    bool removeAll() override;

    void setListener(CallsLoggerListener* listener);
    // Stores mode and listener, starts the loader thread when needed and
    // waits until a load for this call has finished. False when the thread
    // could not be started or the logger is going away.
    bool start(int mode, CallsLoggerListener* listener, void* context);

    // Changes the service announced (state 2 only; no request to the service).
    bool addNotified(LogLine* entry);
    bool replaceNotified(LogLine* stored, LogLine* entry);
    // Removes the stored entry with the key of the one given.
    bool removeNotified(LogLine* entry);

    // --- the service's call history ------------------------------------------------
    bool saveOnServer(LogLine* entry, UniStr& index, UniStr& error);
    bool deleteOnServer(const UniStrAbstract& index, UniStr& error);
    bool deleteAllOnServer(UniStr& error);
    bool loadAllFromServer(UniStr& error, const HttpAction* request = nullptr);
    bool getServerIndexes(UniStr& indexes, UniStr& error, const HttpAction* request = nullptr);
    bool loadOneFromServer(LogLine* entry, const UniStrAbstract& index, UniStr& error,
                           const HttpAction* request = nullptr);

    // The loader thread's body.
    void run() override;
    void setStopRequested(bool requested) override;

protected:
    // Stops the loader thread and waits for it.
    ~CallsLogger() override;

private:
    void loadOnce(void* context);
    void reportState(int state, void* context);
    bool loadFromFile();
    bool saveToFile();
    bool loadFromServer();
    // Empties the table without a request, a report or a file write.
    void clearEntries();
    // The highest client-API version of the service, "v1.1" taken as "v1.0".
    int historyApiVersion();

    DataStoreHost& core_;
    std::atomic<CallsLoggerListener*> listener_{nullptr};
    std::atomic<int> state_{STATE_NOT_LOADED};
    std::atomic<int> mode_{MODE_OFF};
    UniStr fileName_;
    UniLogger* logger_;
    const int maxEntries_ = MAX_ENTRIES;

    // Load requests: one queued context per start, served in order.
    TicketedRequests loads_;

    UniThread* thread_;
};
