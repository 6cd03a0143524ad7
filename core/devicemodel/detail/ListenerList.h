#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

// The listener list of a capturer or renderer: each entry holds one reference,
// no listener is listed twice, and a dispatch calls the listeners outside the
// lock over a snapshot taken under it, each entry with a reference of its own.
// So every listener present when a dispatch starts is called exactly once,
// even when one removes itself (or another) during its call, and a removed
// listener stays alive until the call that holds it returns.
//
// The snapshot lives on the caller's stack for up to kInline listeners, so a
// dispatch allocates nothing in the usual case.
namespace audio_detail {

template <typename Listener>
class ListenerList {
public:
    static constexpr int kInline = 16;
    static constexpr size_t kInitialCapacity = 32;

    ListenerList() { entries_.reserve(kInitialCapacity); }
    ~ListenerList() { removeAll(); }
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    void add(Listener* listener) {
        if (listener == nullptr) return;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (std::find(entries_.begin(), entries_.end(), listener) != entries_.end()) return;
        listener->addRef();
        entries_.push_back(listener);
    }

    // Removes every entry equal to listener and releases one reference when
    // one was listed (under the lock; it is recursive, so a listener whose
    // destruction touches the device again does not deadlock).
    void remove(Listener* listener) {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        const auto end = std::remove(entries_.begin(), entries_.end(), listener);
        if (end == entries_.end()) return;
        entries_.erase(end, entries_.end());
        listener->release();
    }

    void removeAll() {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        while (!entries_.empty()) {
            Listener* last = entries_.back();
            entries_.pop_back();
            last->release();
        }
    }

    int count() const {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return static_cast<int>(entries_.size());
    }

    bool contains(Listener* listener) const {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return std::find(entries_.begin(), entries_.end(), listener) != entries_.end();
    }

    // Calls call(listener) for each listener of the snapshot, in list order,
    // while it answers true; the rest are released without a call. Answers
    // false when a call answered false.
    template <typename Call>
    bool dispatch(Call&& call) {
        Listener* inlineSnapshot[kInline];
        std::vector<Listener*> heapSnapshot;
        Listener** snapshot = inlineSnapshot;
        int n = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            n = static_cast<int>(entries_.size());
            if (n > kInline) {
                heapSnapshot.resize(static_cast<size_t>(n));
                snapshot = heapSnapshot.data();
            }
            for (int i = 0; i < n; ++i) {
                snapshot[i] = entries_[static_cast<size_t>(i)];
                snapshot[i]->addRef();
            }
        }
        bool result = true;
        for (int i = 0; i < n; ++i) {
            if (result) result = call(snapshot[i]);
            snapshot[i]->release();
        }
        return result;
    }

private:
    mutable std::recursive_mutex mutex_;
    std::vector<Listener*> entries_;
};

}  // namespace audio_detail
