#pragma once

#include <QtCore/QVariant>
#include <functional>

class QObject;

namespace ak {

// Animated property changes (a frame, a position, an alpha): the setter is
// called with values from `from` to `to` over the duration, ending at `to`.
// Instant mode (tests, or the user's reduced-motion choice) calls the setter
// with `to` at once. Main thread only; an animation ends early, at its
// current value, when its context object goes.
class Animator {
public:
    using Setter = std::function<void(const QVariant& value)>;

    static void animate(QObject* context, const QVariant& from, const QVariant& to, double seconds,
                        Setter setter, std::function<void()> finished = nullptr);
    static void setInstant(bool instant);
    static bool instant();
};

}  // namespace ak
