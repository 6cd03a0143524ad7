/*
 * Carries a change from a member or a bare key to the handlers registered for that key, then on to
 * the keys declared dependent on it. Setting a member enters at memberChanged() with the list the
 * member already holds; didChange() and dependent keys enter at notifyOne(), which looks the list
 * up by name. Both hand the list to tell(), during which handlers may add and remove observers.
 */
#include "Observable.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/MainQueue.h"

namespace fnd {

namespace {

// Dependent keys may form a cycle by mistake; notification stops there.
constexpr int kMaxDependencyDepth = 8;

}  // namespace

// The owner must be constructed first, because two of its maps are written here. Asking for the
// list creates an empty one, so observers_ is set before the key has an observer.
ObservableMember::ObservableMember(ObservableObject* owner, const char* name)
    : owner_(owner), key_(QString::fromUtf8(name)) {
    owner_->members_.insert(key_, this);
    observers_ = &owner_->observers_[key_];
}

void ObservableMember::changed() {
    owner_->memberChanged(this);
}

ObservableObject::ObservableObject() : alive_(std::make_shared<ObservableObject*>(this)) {}

ObservableObject::~ObservableObject() = default;

QVariant ObservableObject::valueForKey(const QString& key) const {
    ObservableMember* member = members_.value(key, nullptr);
    return member != nullptr ? member->variant() : QVariant();
}

ObservableObject* ObservableObject::linkedObjectForKey(const QString& key) const {
    ObservableMember* member = members_.value(key, nullptr);
    return member != nullptr ? member->linked() : nullptr;
}

QVariant ObservableObject::valueForKeyPath(const QString& keyPath) const {
    const QStringList keys = keyPath.split(u'.');
    const ObservableObject* object = this;
    // Stops before the last key, which is read as a value: call.state follows the link call, then
    // asks that object for state. A path without a dot skips the loop.
    for (qsizetype index = 0; index + 1 < keys.size(); ++index) {
        object = object->linkedObjectForKey(keys[index]);
        if (object == nullptr) return QVariant();
    }
    return object->valueForKey(keys.back());
}

ObservableObject::Id ObservableObject::addObserver(const QString& key, Handler handler) {
    if (!FND_PARAMETER_ASSERT(MainQueue::isMainThread())) return 0;
    if (!FND_PARAMETER_ASSERT(handler)) return 0;
    // Ids start at 1, which leaves 0 free both as the answer to a refused call and as the mark on
    // a removed entry.
    const Id id = next_++;
    observers_[key].entries.push_back({id, std::make_unique<Handler>(std::move(handler))});
    keysById_.emplace(id, key);
    return id;
}

void ObservableObject::removeObserver(Id id) {
    auto key = keysById_.find(id);
    if (key == keysById_.end()) return;
    // Looked up before the erase below, which destroys the key text used here.
    auto list = observers_.find(key->second);
    keysById_.erase(key);
    if (list == observers_.end()) return;
    for (KeyObservers::Entry& entry : list->second.entries) {
        if (entry.id == id) {
            entry.id = 0;
            list->second.marked = true;
        }
    }
    list->second.sweep();
}

void ObservableObject::KeyObservers::sweep() {
    if (telling > 0 || !marked) return;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry& entry) { return entry.id == 0; }),
                  entries.end());
    marked = false;
}

void ObservableObject::setDependentKeys(const QString& key, const QStringList& dependsOn) {
    // Earlier declarations go first, so a second call for the key replaces its sources instead of
    // adding to them.
    for (auto& list : dependents_) list.removeAll(key);
    for (const QString& source : dependsOn) dependents_[source].append(key);
}

void ObservableObject::didChange(const QString& key) {
    FND_PARAMETER_ASSERT(MainQueue::isMainThread());
    notifyOne(key, nullptr, 0);
}

void ObservableObject::memberChanged(ObservableMember* member) {
    FND_PARAMETER_ASSERT(MainQueue::isMainThread());
    auto& observers = *static_cast<KeyObservers*>(member->observers_);
    // Without entries the value is not built, which for a list member saves copying every item.
    if (!observers.entries.empty()) {
        if (!tell(observers, member->variant())) return;
    }
    if (!dependents_.isEmpty()) tellDependents(member->key(), 0);
}

void ObservableObject::notifyOne(const QString& key, const QVariant* given, int depth) {
    // The changed key counts as depth 0 and each step to a dependent adds one, so depth 8 is the
    // last told. If a and b depend on each other, a change of a tells a five times and b four.
    if (depth > kMaxDependencyDepth) return;
    auto list = observers_.find(key);
    if (list != observers_.end() && !list->second.entries.empty()) {
        if (!tell(list->second, given != nullptr ? *given : valueForKey(key))) return;
    }
    tellDependents(key, depth);
}

bool ObservableObject::tell(KeyObservers& observers, const QVariant& value) {
    // The observers as the change is told; one added meanwhile is told from
    // the next change on. A handler may end this object: the liveness token
    // says so, and nothing of it is touched after.
    std::weak_ptr<ObservableObject*> alive = alive_;
    const size_t count = observers.entries.size();
    ++observers.telling;
    // Indexes hold while handlers run: additions go to the end, beyond count, and nothing is
    // erased while telling is above 0.
    for (size_t index = 0; index < count; ++index) {
        if (observers.entries[index].id == 0) continue;
        Handler* handler = observers.entries[index].handler.get();
        (*handler)(value);
        if (alive.expired()) return false;
    }
    --observers.telling;
    observers.sweep();
    return true;
}

void ObservableObject::tellDependents(const QString& key, int depth) {
    auto dependent = dependents_.constFind(key);
    if (dependent == dependents_.constEnd()) return;
    const QStringList keys = dependent.value();
    for (const QString& other : keys) notifyOne(other, nullptr, depth + 1);
}

}  // namespace fnd
