#pragma once

#include <atomic>
#include <memory>
#include <utility>

// The data of a record shared between the delivery and the main thread: an
// immutable snapshot swapped whole. Readers load a snapshot and read it as
// long as they like; a writer builds a new one and publishes it, so every
// holder of the record sees the change and no reader sees half of one. No
// field of a published snapshot is ever written.
namespace bridge {

template <class T>
class SnapshotCell {
public:
    explicit SnapshotCell(std::shared_ptr<const T> data) : data_(std::move(data)) {}
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    std::shared_ptr<const T> load() const { return data_.load(std::memory_order_acquire); }
    void store(std::shared_ptr<const T> data) {
        data_.store(std::move(data), std::memory_order_release);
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
            if (data_.compare_exchange_weak(current, published, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                return;
            }
        }
    }

private:
    std::atomic<std::shared_ptr<const T>> data_;
};

}  // namespace bridge
