#include "NotificationCenter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/SameText.h"

namespace fnd {

// What a registration keeps: its owner and name for removal, and its own
// allocation of the handler, so that a handler that adds an observer while it
// runs is not moved under its own feet when the lists grow.
struct NotificationCenter::Entry {
    const void* owner;
    QString name;
    std::unique_ptr<Handler> handler;
};

namespace {

// What a post reads of a registration, 32 bytes in a list of their own: a
// post walks these nearly as densely as a list of bare functions.
struct Route {
    const void* object;
    const QChar* nameData;  // the entry's name's own text, kept alive by it
    NotificationCenter::Handler* call;
    int32_t nameSize;
    bool removed;

    // A name given as the same shared text as the poster's (the usual case:
    // one constant) matches on its data pointer.
    bool matches(const QChar* postedName, qsizetype postedSize, const void* postedObject) const {
        if (removed || (object != nullptr && object != postedObject)) return false;
        if (nameSize == 0 || postedName == nameData) return true;
        return postedSize == nameSize &&
               std::memcmp(postedName, nameData, size_t(nameSize) * sizeof(QChar)) == 0;
    }
};

}  // namespace

// While a post runs (posting > 0), removed entries are only marked, and
// swept when the outermost post ends; new entries go to the end and are not
// called by the posts already running. entries and routes run in parallel.
struct NotificationCenter::State {
    std::vector<Entry> entries;
    std::vector<Route> routes;
    int posting = 0;
    bool swept = true;

    template <class Match>
    void remove(Match match) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!routes[i].removed && match(entries[i], routes[i])) {
                routes[i].removed = true;
                swept = false;
            }
        }
        sweep();
    }
    void sweep() {
        if (posting > 0 || swept) return;
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (routes[i].removed) continue;
            if (kept != i) {
                entries[kept] = std::move(entries[i]);
                routes[kept] = routes[i];
            }
            ++kept;
        }
        entries.resize(kept);
        routes.resize(kept);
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
    State& state = *state_;
    state.entries.push_back({owner, name, std::make_unique<Handler>(std::move(handler))});
    const Entry& entry = state.entries.back();
    state.routes.push_back({object, entry.name.constData(), entry.handler.get(),
                            static_cast<int32_t>(entry.name.size()), false});
}

void NotificationCenter::removeObserver(const void* owner) {
    state_->remove([owner](const Entry& entry, const Route&) { return entry.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const QString& name,
                                        const void* object) {
    state_->remove([&](const Entry& entry, const Route& route) {
        return entry.owner == owner && sameText(entry.name, name) &&
               (object == nullptr || route.object == object);
    });
}

size_t NotificationCenter::observerCount() const {
    return static_cast<size_t>(std::count_if(state_->routes.begin(), state_->routes.end(),
                                             [](const Route& route) { return !route.removed; }));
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
    const size_t count = state.routes.size();
    // Read once: the handlers change nothing of the notification, but the
    // compiler cannot know it.
    const QChar* postedName = notification.name.constData();
    const qsizetype postedSize = notification.name.size();
    const void* postedObject = notification.object;
    ++state.posting;
    for (size_t index = 0; index < count; ++index) {
        const Route& route = state.routes[index];
        if (route.matches(postedName, postedSize, postedObject)) (*route.call)(notification);
    }
    --state.posting;
    state.sweep();
}

}  // namespace fnd
