#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace fnd {

class ObservableObject;

// One named, observed member of an ObservableObject.
class ObservableMember {
public:
    ObservableMember(ObservableObject* owner, const char* name);
    virtual ~ObservableMember() = default;
    ObservableMember(const ObservableMember&) = delete;
    ObservableMember& operator=(const ObservableMember&) = delete;

    const QString& key() const { return key_; }
    virtual QVariant variant() const = 0;
    // The object a link member points to (for key paths); null otherwise.
    virtual ObservableObject* linked() const { return nullptr; }

protected:
    void changed();
    ObservableObject* owner_;

private:
    friend class ObservableObject;
    QString key_;
    // The owner's observers of this key, found once.
    void* observers_ = nullptr;
};

// An object whose named members can be observed by key, as the interface's
// controllers observe the state singleton and each other. Every set of a
// member notifies its observers, equal value or not; a key may be declared
// to depend on others, and its observers are then told when one of those
// changes. valueForKey gives a member's value, a null QVariant for a key the
// object does not have.
//
// Main thread only. An object may go before its observers: they are then
// told nothing more, and removing them is harmless.
class ObservableObject {
public:
    using Id = uint64_t;
    using Handler = std::function<void(const QVariant& value)>;

    ObservableObject();
    virtual ~ObservableObject();
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;

    virtual QVariant valueForKey(const QString& key) const;
    // The value at a dotted key path ("call.state"); null when a link on the
    // way is null or a key is unknown.
    QVariant valueForKeyPath(const QString& keyPath) const;
    // The object a link member points to; null for other keys.
    virtual ObservableObject* linkedObjectForKey(const QString& key) const;
    bool hasKey(const QString& key) const { return members_.contains(key); }

    // The handler runs after every change of the key, with the new value.
    Id addObserver(const QString& key, Handler handler);
    void removeObserver(Id id);
    size_t observerCount() const { return keysById_.size(); }

    // Observers of `key` are told whenever one of `dependsOn` changes.
    void setDependentKeys(const QString& key, const QStringList& dependsOn);

    // Tells the key's observers (and those of the keys depending on it).
    void didChange(const QString& key);

    // Whether this object still exists: observers hold it to know.
    std::weak_ptr<ObservableObject*> liveness() const { return alive_; }

private:
    friend class ObservableMember;
    // The observers of one key, in the order they were added. While the key
    // is being told (telling > 0) a removed observer is only marked, and the
    // marks are swept when the outermost telling ends; a handler that is
    // removed while it runs therefore stays alive for its call.
    struct KeyObservers {
        struct Entry {
            Id id;
            std::unique_ptr<Handler> handler;
        };
        std::vector<Entry> entries;
        int telling = 0;
        bool marked = false;
        void sweep();
    };
    void memberChanged(ObservableMember* member);
    void notifyOne(const QString& key, const QVariant* value, int depth);
    // False when a handler ended this object.
    bool tell(KeyObservers& observers, const QVariant& value);
    void tellDependents(const QString& key, int depth);

    std::shared_ptr<ObservableObject*> alive_;
    QHash<QString, ObservableMember*> members_;
    // Node-based: a key's list stays where it is while others are added
    // (lists are kept once made; members hold theirs).
    std::map<QString, KeyObservers> observers_;
    std::map<Id, QString> keysById_;
    QHash<QString, QStringList> dependents_;
    Id next_ = 1;
};

// A value member: every set notifies.
template <class T>
class Observable : public ObservableMember {
public:
    Observable(ObservableObject* owner, const char* name, T initial = T())
        : ObservableMember(owner, name), value_(std::move(initial)) {}

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        changed();
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    QVariant variant() const override { return QVariant::fromValue(value_); }

private:
    T value_;
};

// A list member: every change (a new list, an insert, a removal, a
// replacement) notifies with the whole new list.
template <class T>
class ObservableList : public ObservableMember {
public:
    ObservableList(ObservableObject* owner, const char* name) : ObservableMember(owner, name) {}

    const QList<T>& get() const { return items_; }
    qsizetype count() const { return items_.size(); }
    const T& at(qsizetype index) const { return items_.at(index); }
    void set(QList<T> items) {
        items_ = std::move(items);
        changed();
    }
    void append(T item) {
        items_.append(std::move(item));
        changed();
    }
    void insert(qsizetype index, T item) {
        items_.insert(index, std::move(item));
        changed();
    }
    void removeAt(qsizetype index) {
        items_.removeAt(index);
        changed();
    }
    void replace(qsizetype index, T item) {
        items_.replace(index, std::move(item));
        changed();
    }
    QVariant variant() const override {
        QVariantList list;
        list.reserve(items_.size());
        for (const T& item : items_) list.append(QVariant::fromValue(item));
        return list;
    }

private:
    QList<T> items_;
};

// A member that points to another observable object (a key path goes on
// through it). The pointed object may go first: the link then reads null.
template <class T>
class ObservableLink : public ObservableMember {
public:
    ObservableLink(ObservableObject* owner, const char* name) : ObservableMember(owner, name) {}

    T* get() const { return alive_.expired() ? nullptr : target_; }
    void set(T* target) {
        target_ = target;
        alive_ = target != nullptr ? target->liveness() : std::weak_ptr<ObservableObject*>();
        changed();
    }
    ObservableObject* linked() const override { return get(); }
    QVariant variant() const override {
        return QVariant::fromValue(static_cast<void*>(static_cast<ObservableObject*>(get())));
    }

private:
    T* target_ = nullptr;
    std::weak_ptr<ObservableObject*> alive_;
};

}  // namespace fnd
