#include "NotificationCenter.h"

#include <algorithm>

#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/SameText.h"

namespace fnd {

struct NotificationCenter::Entry {
    const void* owner;
    QString name;
    const void* object;
    // Its own allocation: a handler that adds an observer while it runs
    // must not be moved under its own feet.
    std::unique_ptr<Handler> handler;
    bool removed = false;
};

// While a post runs (posting > 0), removed entries are only marked, and
// swept when the outermost post ends; new entries go to the end and are not
// called by the posts already running.
struct NotificationCenter::State {
    std::vector<Entry> entries;
    int posting = 0;
    bool swept = true;

    template <class Match>
    void remove(Match match) {
        for (Entry& entry : entries) {
            if (!entry.removed && match(entry)) {
                entry.removed = true;
                swept = false;
            }
        }
        sweep();
    }
    void sweep() {
        if (posting > 0 || swept) return;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const Entry& entry) { return entry.removed; }),
                      entries.end());
        swept = true;
    }
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* owner, const QString& name, const void* object,
                                     Handler handler) {
    if (!FND_PARAMETER_ASSERT(MainQueue::isMainThread())) return;
    if (!FND_PARAMETER_ASSERT(owner != nullptr && handler)) return;
    state_->entries.push_back(
        {owner, name, object, std::make_unique<Handler>(std::move(handler)), false});
}

void NotificationCenter::removeObserver(const void* owner) {
    state_->remove([owner](const Entry& entry) { return entry.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const QString& name,
                                        const void* object) {
    state_->remove([&](const Entry& entry) {
        return entry.owner == owner && sameText(entry.name, name) &&
               (object == nullptr || entry.object == object);
    });
}

size_t NotificationCenter::observerCount() const {
    return static_cast<size_t>(std::count_if(state_->entries.begin(), state_->entries.end(),
                                             [](const Entry& entry) { return !entry.removed; }));
}

void NotificationCenter::post(const QString& name, const void* object,
                              const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
    if (MainQueue::isMainThread()) {
        deliver(*state_, notification);
        return;
    }
    // The centre may be gone by the time the main thread gets to it.
    std::weak_ptr<State> weak = state_;
    MainQueue::async([weak, notification] {
        if (std::shared_ptr<State> state = weak.lock()) deliver(*state, notification);
    });
}

void NotificationCenter::deliver(State& state, const Notification& notification) {
    // The registrations as the post begins; one removed by an earlier
    // observer of this post is skipped.
    const size_t count = state.entries.size();
    ++state.posting;
    for (size_t index = 0; index < count; ++index) {
        const Entry& entry = state.entries[index];
        if (entry.removed) continue;
        if ((entry.name.isEmpty() || sameText(entry.name, notification.name)) &&
            (entry.object == nullptr || entry.object == notification.object)) {
            Handler* handler = entry.handler.get();
            (*handler)(notification);
        }
    }
    --state.posting;
    state.sweep();
}

}  // namespace fnd
