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
// A standard mutex guards the pointer rather than std::atomic<std::shared_ptr>:
// libstdc++ builds that one on a lock bit inside the pointer, which the thread
// checker cannot follow (it reports the swap against every load).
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
        // The old snapshot is released outside the lock.
        std::shared_ptr<const T> old;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            old.swap(data_);
            data_ = std::move(data);
        }
    }
    // Copies the current snapshot, lets `change` edit the copy and publishes
    // it; a concurrent publish makes it start again from the newer one.
    template <class F>
    void update(F&& change) {
        std::shared_ptr<const T> current = load();
        for (;;) {
            auto next = std::make_shared<T>(*current);
            change(*next);
            std::shared_ptr<const T> published = std::move(next);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (data_ == current) {
                    published.swap(data_);
                    break;
                }
                current = data_;
            }
        }
        // `published` now holds the replaced snapshot, released here.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> data_;
};

}  // namespace bridge
