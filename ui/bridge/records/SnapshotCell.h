#pragma once

#include <memory>
#include <mutex>
#include <utility>

// The data of a record shared between the delivery and the main thread: an
// immutable snapshot swapped whole. Readers load a snapshot and read it as
// long as they like; a writer builds a new one and publishes it, so every
// holder of the record sees the change and no reader sees half of one. No
// field of a published snapshot is ever written.
//
// A small mutex guards the pointer rather than std::atomic<std::shared_ptr>:
// libstdc++ builds that one on a lock bit inside the pointer whose load ends
// with a relaxed unlock, so a publish right after a load is not ordered
// after the reader's copy (the thread checker reports it, rightly). The
// mutex is held only to copy or swap the pointer and, in update, to copy and
// edit the data; the snapshot a publish replaces is released outside it.
namespace bridge {

template <class T>
class SnapshotCell {
public:
    explicit SnapshotCell(std::shared_ptr<const T> data) : data_(std::move(data)) {}
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    std::shared_ptr<const T> load() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return data_;
    }
    void store(std::shared_ptr<const T> data) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            data_.swap(data);
        }
    }
    // Copies the current snapshot, lets `change` edit the copy and publishes
    // it, as one step: concurrent updates each see the other's result.
    // `change` edits the copy only and takes no lock.
    template <class F>
    void update(F&& change) {
        std::shared_ptr<const T> old;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto next = std::make_shared<T>(*data_);
            change(*next);
            old = std::move(data_);
            data_ = std::move(next);
        }
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> data_;
};

}  // namespace bridge
