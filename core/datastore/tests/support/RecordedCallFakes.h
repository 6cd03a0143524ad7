#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallListListener.h"
#include "datastore/recording/RecordingHost.h"

// The lines of a core, each with the metadata file of the recording its
// call makes ("" for none), and a worker owner that notes the removals.
class FakeRecordingLines : public RecordingLines, public RecordedCallWorkerOwner {
public:
    void setRecordings(std::vector<std::string> paths) {
        std::lock_guard<std::mutex> guard(mutex_);
        paths_ = std::move(paths);
    }
    int getLineCount() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(paths_.size());
    }
    UniStr getRecordingInProgress(int line) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return line >= 0 && line < static_cast<int>(paths_.size())
                   ? UniStr(paths_[static_cast<size_t>(line)].c_str())
                   : UniStr();
    }
    void removeRecordedCallWorker(int workerId) override {
        std::lock_guard<std::mutex> guard(mutex_);
        removed_.push_back(workerId);
    }
    std::vector<int> removedWorkers() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return removed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<int> removed_;
};

// A recordings-list listener that notes every call as a short text:
// "state 1 ctx" (or "state 1 -" without a context), "found <file name>
// 3/2/1" (total, remaining, number), "created <name>", "updated <name>",
// "deleted <name>"; the keys of the recordings found, in order.
class NotingRecordedCallListener : public RecordedCallListListener {
public:
    void onStateChanged(int state, void* context) override {
        note("state " + std::to_string(state) + (context != nullptr ? " ctx" : " -"));
    }
    void onRecordingCreated(RecordedCall* recording) override {
        note(std::string("created ") + recording->getName().c_str());
    }
    void onRecordingFound(RecordedCall* recording, int total, int remaining, int number) override {
        const std::string path = recording->getFile(RecordedCall::FILE_METADATA).c_str();
        note("found " + path.substr(path.rfind('/') + 1) + " " + std::to_string(total) + "/" +
             std::to_string(remaining) + "/" + std::to_string(number));
        std::lock_guard<std::mutex> guard(mutex_);
        foundKeys_.push_back(recording->key());
    }
    void onRecordingUpdated(RecordedCall* recording) override {
        note(std::string("updated ") + recording->getName().c_str());
    }
    void onRecordingDeleted(RecordedCall* recording) override {
        note(std::string("deleted ") + recording->getName().c_str());
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    std::vector<int> foundKeys() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return foundKeys_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
        foundKeys_.clear();
    }

private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(call);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<int> foundKeys_;
};

// The text of a ".rec" file as the recordings write it.
inline std::string recText(int id, const std::string& name, const std::string& start,
                           const std::string& end) {
    return "id = " + std::to_string(id) + "\r\nname = " + name +
           "\r\ndescription = \r\nstart_date = " + start + "\r\nend_date = " + end +
           "\r\nlocal_party = me\r\nremote_party = bob\r\nremote_endpoint = \r\n";
}
