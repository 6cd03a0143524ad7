#include "datastore/recording/RecordedCallList.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniThread.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallListListener.h"
#include "datastore/recording/RecordingHost.h"

namespace {

// Holds a table's recursive mutex for a scope.
class RecordingTableGuard {
public:
    explicit RecordingTableGuard(UniTable& table) : table_(table) { table_.lock(); }
    ~RecordingTableGuard() { table_.unlock(); }
    RecordingTableGuard(const RecordingTableGuard&) = delete;
    RecordingTableGuard& operator=(const RecordingTableGuard&) = delete;

private:
    UniTable& table_;
};

bool isNotLegacyMetadata(const UniStrAbstract& name) {
    return !name.endsWith(RecordedCallList::LEGACY_EXTENSION);
}

bool isNotMetadata(const UniStrAbstract& name) {
    return !name.endsWith(RecordedCallList::METADATA_EXTENSION);
}

}  // namespace

RecordedCallList::RecordedCallList(RecordingLines* lines, const UniPath& folder)
    : lines_(lines), folder_(folder) {
    thread_ = new UniThread(this, UniThread::kDefaultPriority, THREAD_STACK_KB);
    thread_->setName(THREAD_NAME);
}

RecordedCallList::~RecordedCallList() {
    setStopRequested(true);
    thread_->stop(true);
    thread_->release();
}

void RecordedCallList::reportState(int state, void* context) {
    state_.store(state);
    if (listener_ != nullptr) listener_->onStateChanged(state, context);
}

// --- the table's slots --------------------------------------------------------------

bool RecordedCallList::replace(UniRecord* oldRecord, UniRecord* newRecord) {
    RecordingTableGuard guard(*this);
    if (!UniTableInt::replace(oldRecord, newRecord)) return false;
    if (auto* recording = dynamic_cast<RecordedCall*>(newRecord)) {
        recording->saveMetadata();
        if (listener_ != nullptr) listener_->onRecordingUpdated(recording);
    }
    return true;
}

bool RecordedCallList::remove(UniRecord* record) {
    RecordingTableGuard guard(*this);
    if (!UniTableInt::remove(record)) return false;
    if (auto* recording = dynamic_cast<RecordedCall*>(record)) {
        if (listener_ != nullptr) listener_->onRecordingDeleted(recording);
    }
    return true;
}

bool RecordedCallList::removeAll() {
    RecordingTableGuard guard(*this);
    if (state_.load() == STATE_NOT_LOADED) return false;
    if (state_.load() == STATE_LOADED) reportState(STATE_LOADING, nullptr);
    clearRecords();
    reportState(STATE_LOADED, nullptr);
    return true;
}

void RecordedCallList::clearRecords() {
    // The table's own removal, record by record from the back (no shifting),
    // and without this class's report per record.
    for (int index = getCount() - 1; index >= 0; --index) {
        UniRef<UniRecord> record = UniRef<UniRecord>::adopt(getAt(index));
        UniTableInt::remove(record.get());
    }
}

// --- loading ----------------------------------------------------------------------------

bool RecordedCallList::start(int mode, RecordedCallListListener* listener, void* context) {
    {
        RecordingTableGuard guard(*this);
        listener_ = listener;
        mode_ = mode;
    }
    const uint64_t ticket = loads_.post(context);
    if (ticket == 0) return false;
    // Started without the table mutex: the loader holds its thread's run lock
    // while it runs and takes the table mutex for each load, so a start under
    // the table mutex would take the two in the opposite order.
    if (!thread_->start()) {
        loads_.withdraw(context);
        return false;
    }
    if (context == nullptr) return true;
    return loads_.waitTaken(ticket);
}

void RecordedCallList::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) loads_.stop();
}

void RecordedCallList::run() {
    void* context = nullptr;
    // The start that queued the context returns once it is taken; the load
    // waits for the table mutex.
    while (loads_.take(&context)) {
        RecordingTableGuard guard(*this);
        load(context);
    }
}

void RecordedCallList::load(void* context) {
    reportState(STATE_LOADING, context);
    removeAll();
    if (mode_ == MODE_SCAN) {
        scan();
        reportState(STATE_LOADED, context);
    } else {
        reportState(STATE_NOT_LOADED, context);
    }
}

void RecordedCallList::reload(int mode) {
    RecordingTableGuard guard(*this);
    mode_ = mode;
    reportState(STATE_LOADING, nullptr);
    if (mode_ == MODE_SCAN) {
        scan();
        reportState(STATE_LOADED, nullptr);
    } else {
        // Any other mode keeps the list empty.
        clearRecords();
        reportState(STATE_NOT_LOADED, nullptr);
    }
}

void RecordedCallList::setListener(RecordedCallListListener* listener) {
    RecordingTableGuard guard(*this);
    listener_ = listener;
}

void RecordedCallList::rescan() {
    RecordingTableGuard guard(*this);
    if (state_.load() == STATE_LOADED) scan();
}

bool RecordedCallList::addRecording(RecordedCall* recording) {
    RecordingTableGuard guard(*this);
    const bool hadKey = recording != nullptr && recording->hasKey();
    if (!UniTableInt::add(recording)) return false;
    if (!hadKey) recording->saveMetadata();
    if (listener_ != nullptr) listener_->onRecordingCreated(recording);
    return true;
}

void RecordedCallList::scan() {
    std::vector<UniStr> inProgress;
    const int lines = lines_ != nullptr ? lines_->getLineCount() : 0;
    for (int line = 0; line < lines; ++line) {
        UniStr path = lines_->getRecordingInProgress(line);
        if (!path.isEmpty()) inProgress.push_back(path);
    }
    removeAll();

    const UniStrList legacy = UniPath::listFiles(folder_, isNotLegacyMetadata, false);
    const UniStrList current = UniPath::listFiles(folder_, isNotMetadata, false);
    std::vector<const UniStr*> files;
    files.reserve(static_cast<size_t>(legacy.size() + current.size()));
    for (int i = 0; i < legacy.size(); ++i) files.push_back(&legacy.get(i));
    for (int i = 0; i < current.size(); ++i) files.push_back(&current.get(i));

    const int total = static_cast<int>(files.size());
    for (int j = 0; j < total; ++j) {
        const UniStr& path = *files[static_cast<size_t>(j)];
        const bool recording =
            std::any_of(inProgress.begin(), inProgress.end(),
                        [&](const UniStr& p) { return strcasecmp(p.c_str(), path.c_str()) == 0; });
        if (recording) continue;
        UniRef<RecordedCall> found = UniRef<RecordedCall>::adopt(new RecordedCall());
        found->setMetadataPath(path);
        if (!found->loadMetadata() || !UniTableInt::add(found.get())) continue;
        // A failed write-back leaves the file as it was; the record is listed.
        found->saveMetadata();
        if (listener_ != nullptr)
            listener_->onRecordingFound(found.get(), total, total - 1 - j, j + 1);
    }
}
