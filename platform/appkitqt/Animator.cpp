#include "Animator.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/foundation/RunLoopClock.h"

namespace ak {

namespace {

bool gInstant = false;

// One running animation: the interpolation is Qt's, the time is the clock's.
struct Run {
    fnd::RunLoopClock* clock;
    QPointer<QObject> context;
    QPointer<QVariantAnimation> curve;
    double start;
    QVariant to;
    Animator::Setter setter;
    std::function<void()> finished;
};

void step(const std::shared_ptr<Run>& run) {
    if (run->context.isNull() || run->curve.isNull()) return;  // its owner went: ends here
    // Whole milliseconds, as the curve counts them; rounded, so that the
    // clock's sums of frame times do not fall a millisecond short.
    const int elapsed = static_cast<int>(std::lround((run->clock->now() - run->start) * 1000));
    if (elapsed >= run->curve->duration()) {
        delete run->curve.data();
        run->setter(run->to);
        if (run->finished) run->finished();
        return;
    }
    run->curve->setCurrentTime(elapsed);
    run->setter(run->curve->currentValue());
    run->clock->schedule(Animator::FRAME_SECONDS, [run] { step(run); });
}

}  // namespace

void Animator::setInstant(bool instant) {
    gInstant = instant;
}
bool Animator::instant() {
    return gInstant;
}

void Animator::animate(QObject* context, const QVariant& from, const QVariant& to, double seconds,
                       Setter setter, std::function<void()> finished) {
    animate(fnd::RunLoopClock::main(), context, from, to, seconds, std::move(setter),
            std::move(finished));
}

void Animator::animate(fnd::RunLoopClock& clock, QObject* context, const QVariant& from,
                       const QVariant& to, double seconds, Setter setter,
                       std::function<void()> finished) {
    if (gInstant || seconds <= 0 || context == nullptr) {
        setter(to);
        if (finished) finished();
        return;
    }
    // The curve is never started: each frame sets its time from the clock.
    auto* curve = new QVariantAnimation(context);
    curve->setStartValue(from);
    curve->setEndValue(to);
    curve->setDuration(std::max(1, static_cast<int>(std::lround(seconds * 1000))));
    auto run = std::make_shared<Run>(
        Run{&clock, context, curve, clock.now(), to, std::move(setter), std::move(finished)});
    clock.schedule(FRAME_SECONDS, [run] { step(run); });
}

}  // namespace ak
