#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fnd {

// A notification: its name, the object it is about (an identity, never
// dereferenced here) and its user info.
struct Notification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

// The notification centre of the interface. A post calls, synchronously and
// in the order they were added, every observer registered for the name (or
// for every name, with an empty name) and for the posted object (or for any
// object, with a null object). Observers are known by their owner's identity;
// removeObserver(owner) removes all of an owner's registrations, and an
// observer removed while a post runs is not called by it.
//
// Threads: observers are added, removed and called on the main thread. A post
// from another thread is queued to the main thread and delivered there to the
// observers registered when it arrives: an owner gone by then is not called.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    void addObserver(const void* owner, const QString& name, const void* object, Handler handler);
    // Every registration of the owner; then those for a name (and object).
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const QString& name, const void* object = nullptr);

    void post(const Notification& notification);
    void post(const QString& name, const void* object = nullptr,
              const QVariantMap& userInfo = QVariantMap());

    size_t observerCount() const;

private:
    struct Entry;
    struct State;
    static void deliver(State& state, const Notification& notification);
    std::shared_ptr<State> state_;
};

// An owner's hold on its registrations: they end when it goes. A controller
// keeps one as a member and registers through it.
class NotificationObservations {
public:
    explicit NotificationObservations(
        NotificationCenter& center = NotificationCenter::defaultCenter())
        : center_(center) {}
    ~NotificationObservations() { center_.removeObserver(this); }
    NotificationObservations(const NotificationObservations&) = delete;
    NotificationObservations& operator=(const NotificationObservations&) = delete;

    void observe(const QString& name, const void* object, NotificationCenter::Handler handler) {
        center_.addObserver(this, name, object, std::move(handler));
    }
    void stop(const QString& name, const void* object = nullptr) {
        center_.removeObserver(this, name, object);
    }
    void stopAll() { center_.removeObserver(this); }

private:
    NotificationCenter& center_;
};

}  // namespace fnd
