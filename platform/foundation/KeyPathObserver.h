#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Observable.h"

namespace fnd {

// The observations of one owner (a controller keeps one as a member): each
// follows a key path from a root object and calls the owner's action with the
// path's new value after every change of any key on the path. When a link on
// the path changes, the keys after it are observed on the new object and the
// action gets the value reached through it. Everything ends when the observer
// goes; the observed objects may go first.
//
// By default the action runs only on changes (no call at registration);
// INITIAL calls it once at once as well. Main thread only.
class KeyPathObserver {
public:
    using Action = std::function<void(const QVariant& value)>;
    enum Options { NEW = 1, INITIAL = 2 };

    KeyPathObserver();
    ~KeyPathObserver();
    KeyPathObserver(const KeyPathObserver&) = delete;
    KeyPathObserver& operator=(const KeyPathObserver&) = delete;

    void observe(ObservableObject* root, const QString& keyPath, Action action, int options = NEW);
    // Ends the observations of that root and path.
    void stop(ObservableObject* root, const QString& keyPath);
    void stopAll();
    size_t count() const { return paths_.size(); }

private:
    struct Path;
    std::vector<std::unique_ptr<Path>> paths_;
};

}  // namespace fnd
