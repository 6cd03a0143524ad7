#pragma once

#include <QtCore/QVariant>
#include <functional>

class QObject;

namespace fnd {
class RunLoopClock;
}

namespace ak {

// Animated property changes (a frame, a position, an alpha): the setter is
// called with values from `from` to `to` over the duration, ending at `to`.
// The frames are stepped on the run-loop clock (fnd::RunLoopClock::main(),
// or the clock given): a frame every FRAME_SECONDS, each value the linear
// interpolation (QVariantAnimation's) at the clock's elapsed time, so a test
// with the manual clock sees each frame at a known time and takes no real
// time. Instant mode (tests, or the user's reduced-motion choice) calls the
// setter with `to` at once. Main thread only; an animation ends early, at its
// current value and without its finished call, when its context object goes.
class Animator {
public:
    using Setter = std::function<void(const QVariant& value)>;
    static constexpr double FRAME_SECONDS = 1.0 / 60.0;

    static void animate(QObject* context, const QVariant& from, const QVariant& to, double seconds,
                        Setter setter, std::function<void()> finished = nullptr);
    static void animate(fnd::RunLoopClock& clock, QObject* context, const QVariant& from,
                        const QVariant& to, double seconds, Setter setter,
                        std::function<void()> finished = nullptr);
    static void setInstant(bool instant);
    static bool instant();
};

}  // namespace ak
