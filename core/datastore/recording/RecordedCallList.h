#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/container/UniTable.h"
#include "base/file/UniPath.h"
#include "base/object/Runnable.h"
#include "base/thread/TicketedRequests.h"

class RecordedCall;
class RecordedCallListListener;
class RecordingLines;
class UniThread;

// The core's list of the recordings in its recordings folder: a table of
// RecordedCall records, loaded by scanning the folder on a thread of its own
// ("RecordedCallList"), and one listener told of every change.
//
// A scan lists the folder's files ending with ".dat", then those ending with
// ".rec" (case-sensitive; folders never), leaves out the recordings that a
// line is making now, reads each file and adds its recording with a new key,
// which is written back into the file (the files carry no key that is read).
//
// States: 0 not loaded -> 1 loading -> 2 loaded (mode 1) or 0 (any other
// mode, which keeps the list empty).
//
// Threads and locks: the table mutex (recursive) guards records, mode and
// listener; the loader holds it for a whole load and listener calls are made
// with it held. start() queues a load and waits, without the table mutex,
// until the loader has taken that load's context; the loader takes it before
// it asks for the table mutex. State is an atomic for readers outside the
// mutex.
class RecordedCallList : public UniTableInt, public Runnable {
public:
    static constexpr const char* THREAD_NAME = "RecordedCallList";
    static constexpr int THREAD_STACK_KB = 512;
    static constexpr const char* METADATA_EXTENSION = ".rec";
    static constexpr const char* LEGACY_EXTENSION = ".dat";

    enum State : int {
        STATE_NOT_LOADED = 0,
        STATE_LOADING = 1,
        STATE_LOADED = 2,
    };
    static constexpr int MODE_SCAN = 1;

    // lines may be null (no recordings in progress). State 0, mode 0, no
    // listener; the loader thread is made and named, not started.
    RecordedCallList(RecordingLines* lines, const UniPath& folder);

    int getState() const { return state_.load(); }
    const UniPath& getFolder() const { return folder_; }

    // --- the table's slots --------------------------------------------------------
    // add() stays the table's own: the scan adds without a report.
    // The new record's metadata is saved and onRecordingUpdated sent when the
    // old one was replaced.
    bool replace(UniRecord* oldRecord, UniRecord* newRecord) override;
    // onRecordingDeleted when removed; the files stay (see
    // RecordedCall::deleteFiles).
    bool remove(UniRecord* record) override;
    // False in state 0. Otherwise (from state 2 through state 1, reported)
    // empties the table without a report per record and ends in state 2,
    // reported; true.
    bool removeAll() override;

    // The listener of the changes that follow (not owned; null for none).
    void setListener(RecordedCallListListener* listener);
    // Stores mode, listener and context, starts the loader thread when needed
    // and waits until the loader has taken the context (not at all for a null
    // context). False when the thread could not be started or the list is
    // going away.
    bool start(int mode, RecordedCallListListener* listener, void* context);
    // A load on the caller's thread, reported with a null context: state 1,
    // a scan in mode 1 (state 2 after it), else the list emptied without a
    // report per record and state 0.
    void reload(int mode);
    // A scan when the list is loaded; nothing otherwise.
    void rescan();
    // Adds the record; a record that had no key gets one and its metadata is
    // saved. onRecordingCreated when added.
    bool addRecording(RecordedCall* recording);

    // The loader thread's body.
    void run() override;
    void setStopRequested(bool requested) override;

protected:
    // Stops the loader thread and waits for it.
    ~RecordedCallList() override;

private:
    void reportState(int state, void* context);
    // Called with the table mutex held.
    void load(void* context);
    void clearRecords();
    void scan();

    RecordingLines* lines_;
    UniPath folder_;
    RecordedCallListListener* listener_ = nullptr;
    std::atomic<int> state_{STATE_NOT_LOADED};
    int mode_ = 0;

    // Load requests: one context per start, taken in order.
    TicketedRequests loads_;

    UniThread* thread_;
};
