#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/object/UniRef.h"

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
        if (contains(listener)) return;
        entries_.emplace_back(listener);
    }

    // Removes the listener's entry (add never lists one twice) and releases
    // its reference when it was listed. The release comes after the entry is
    // off the list, under the lock: it is recursive, so a listener whose
    // destruction touches the device again does not deadlock.
    void remove(Listener* listener) {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        const auto it =
            std::find_if(entries_.begin(), entries_.end(),
                         [listener](const UniRef<Listener>& entry) { return entry == listener; });
        if (it == entries_.end()) return;
        UniRef<Listener> removed = std::move(*it);
        entries_.erase(it);
    }

    void removeAll() {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        while (!entries_.empty()) {
            // Out of the list before its release, which may reach the list again.
            UniRef<Listener> last = std::move(entries_.back());
            entries_.pop_back();
        }
    }

    int count() const {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return static_cast<int>(entries_.size());
    }

    bool contains(Listener* listener) const {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return std::any_of(entries_.begin(), entries_.end(),
                           [listener](const UniRef<Listener>& entry) { return entry == listener; });
    }

    // Calls call(listener) for each listener of the snapshot, in list order,
    // while it answers true; the rest are released without a call. Answers
    // false when a call answered false.
    template <typename Call>
    bool dispatch(Call&& call) {
        UniRef<Listener> inlineSnapshot[kInline];
        std::vector<UniRef<Listener>> heapSnapshot;
        UniRef<Listener>* snapshot = inlineSnapshot;
        int n = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            n = static_cast<int>(entries_.size());
            if (n > kInline) {
                heapSnapshot.resize(static_cast<size_t>(n));
                snapshot = heapSnapshot.data();
            }
            for (int i = 0; i < n; ++i) snapshot[i] = entries_[static_cast<size_t>(i)];
        }
        bool result = true;
        for (int i = 0; i < n; ++i) {
            if (result) result = call(snapshot[i].get());
            snapshot[i].reset();
        }
        return result;
    }

private:
    mutable std::recursive_mutex mutex_;
    std::vector<UniRef<Listener>> entries_;
};

}  // namespace audio_detail
