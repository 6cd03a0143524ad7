#include "app/core/CoreRecordedCallChat.h"

#include <mutex>

#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"

namespace {

// The list's table mutex for one access.
class ListLock {
public:
    explicit ListLock(RecordedCallList& list) : list_(list) { list_.lock(); }
    ~ListLock() { list_.unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    RecordedCallList& list_;
};

}  // namespace

CoreRecordedCallChat::CoreRecordedCallChat(UniRef<RecordedCallList> list,
                                           UniRef<RecordedCall> recording)
    : list_(std::move(list)), recording_(std::move(recording)) {}

CoreRecordedCallChat::~CoreRecordedCallChat() = default;

UniStr CoreRecordedCallChat::getChatFilePath() {
    ListLock lock(*list_);
    return recording_->getFile(RecordedCall::FILE_CHAT);
}

void CoreRecordedCallChat::setHasTextChat() {
    ListLock lock(*list_);
    recording_->setHasTextChat(true);
}

UniStr CoreRecordedCallChat::getDescription() {
    ListLock lock(*list_);
    return recording_->getDescription();
}

void CoreRecordedCallChat::setDescription(const UniStr& description) {
    ListLock lock(*list_);
    recording_->setDescription(description);
}

UniDate CoreRecordedCallChat::getEndDate() {
    ListLock lock(*list_);
    return recording_->getEndDate();
}

void CoreRecordedCallChat::setEndDate(const UniDate& date) {
    ListLock lock(*list_);
    recording_->setEndDate(date);
}

bool CoreRecordedCallChat::saveMetadata() {
    ListLock lock(*list_);
    return recording_->saveMetadata();
}
