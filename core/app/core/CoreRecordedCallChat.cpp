#include "app/core/CoreRecordedCallChat.h"

#include <mutex>

#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"

CoreRecordedCallChat::CoreRecordedCallChat(UniRef<RecordedCallList> list,
                                           UniRef<RecordedCall> recording)
    : list_(std::move(list)), recording_(std::move(recording)) {}

CoreRecordedCallChat::~CoreRecordedCallChat() = default;

UniStr CoreRecordedCallChat::getChatFilePath() {
    std::lock_guard<RecordedCallList> lock(*list_);
    return recording_->getFile(RecordedCall::FILE_CHAT);
}

void CoreRecordedCallChat::setHasTextChat() {
    std::lock_guard<RecordedCallList> lock(*list_);
    recording_->setHasTextChat(true);
}

UniStr CoreRecordedCallChat::getDescription() {
    std::lock_guard<RecordedCallList> lock(*list_);
    return recording_->getDescription();
}

void CoreRecordedCallChat::setDescription(const UniStr& description) {
    std::lock_guard<RecordedCallList> lock(*list_);
    recording_->setDescription(description);
}

UniDate CoreRecordedCallChat::getEndDate() {
    std::lock_guard<RecordedCallList> lock(*list_);
    return recording_->getEndDate();
}

void CoreRecordedCallChat::setEndDate(const UniDate& date) {
    std::lock_guard<RecordedCallList> lock(*list_);
    recording_->setEndDate(date);
}

bool CoreRecordedCallChat::saveMetadata() {
    std::lock_guard<RecordedCallList> lock(*list_);
    return recording_->saveMetadata();
}
