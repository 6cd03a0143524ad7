/*
 * Keeps one Path per observation, each with a chain of single-key observers on the objects the key
 * path currently passes through. observe() builds the chain from the root, changed() receives the
 * callbacks and rebuilds the part below a changed link, and destroying a Path removes its
 * observers. Objects are held as raw pointers beside a liveness token, which must be checked
 * before the pointer is used.
 */
#include "KeyPathObserver.h"

#include <algorithm>

namespace fnd {

// One key path: an observation of each key on the way, on the object the
// path reaches at that step.
struct KeyPathObserver::Path {
    struct Step {
        ObservableObject* object = nullptr;
        std::weak_ptr<ObservableObject*> alive;
        ObservableObject::Id id = 0;
    };

    ObservableObject* root;
    std::weak_ptr<ObservableObject*> rootAlive;
    QString keyPath;
    QStringList keys;
    // Shared, so that an action that ends its own observer keeps running.
    std::shared_ptr<const Action> action;
    // steps[i] observes keys[i]; there are fewer steps than keys while a link on the way leads to
    // no object.
    std::vector<Step> steps;

    ~Path() { detachFrom(0); }

    void detachFrom(size_t level) {
        while (steps.size() > level) {
            Step& step = steps.back();
            if (!step.alive.expired()) step.object->removeObserver(step.id);
            steps.pop_back();
        }
    }

    // Observes the keys from `level` on, following the links as they stand.
    void attachFrom(size_t level) {
        detachFrom(level);
        ObservableObject* object = nullptr;
        if (level == 0) {
            object = rootAlive.expired() ? nullptr : root;
        } else {
            // For "a.b.c", a change of b arrives here with level 2: step 2 has been dropped, and c
            // is observed on the object that b of steps[1] now links to.
            const Step& before = steps[level - 1];
            if (!before.alive.expired())
                object = before.object->linkedObjectForKey(keys[level - 1]);
        }
        for (size_t index = level; object != nullptr && index < size_t(keys.size()); ++index) {
            Step step;
            step.object = object;
            step.alive = object->liveness();
            step.id = object->addObserver(
                keys[index], [this, index](const QVariant& value) { changed(index, value); });
            steps.push_back(step);
            if (index + 1 < size_t(keys.size())) object = object->linkedObjectForKey(keys[index]);
        }
    }

    QVariant current() const {
        return rootAlive.expired() ? QVariant() : root->valueForKeyPath(keyPath);
    }

    void changed(size_t index, const QVariant& value) {
        // The action may call stop() and so destroy this Path, so no member may be touched after
        // the action has run.
        std::shared_ptr<const Action> local = action;
        if (index + 1 == size_t(keys.size())) {
            (*local)(value);
            return;
        }
        // A link changed: the rest of the path lies on the new object.
        attachFrom(index + 1);
        (*local)(current());
    }
};

// Defined here because destroying the vector's elements needs the complete Path type.
KeyPathObserver::KeyPathObserver() = default;
KeyPathObserver::~KeyPathObserver() {
    stopAll();
}

void KeyPathObserver::observe(ObservableObject* root, const QString& keyPath, Action action,
                              int options) {
    if (root == nullptr || keyPath.isEmpty() || !action) return;
    auto path = std::make_unique<Path>();
    path->root = root;
    path->rootAlive = root->liveness();
    path->keyPath = keyPath;
    path->keys = keyPath.split(u'.');
    path->action = std::make_shared<const Action>(std::move(action));
    path->attachFrom(0);
    Path* added = path.get();
    // Stored before the initial call, so that an action calling stop() finds it. The closures hold
    // the Path's address, which moving the unique_ptr leaves unchanged.
    paths_.push_back(std::move(path));
    if ((options & INITIAL) != 0) {
        std::shared_ptr<const Action> local = added->action;
        (*local)(added->current());
    }
}

void KeyPathObserver::stop(ObservableObject* root, const QString& keyPath) {
    // Repeated registrations of the same root and path all end together.
    paths_.erase(std::remove_if(paths_.begin(), paths_.end(),
                                [&](const std::unique_ptr<Path>& path) {
                                    return path->root == root && path->keyPath == keyPath;
                                }),
                 paths_.end());
}

void KeyPathObserver::stopAll() {
    paths_.clear();
}

}  // namespace fnd
