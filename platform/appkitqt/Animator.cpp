#include "Animator.h"

#include <QtCore/QVariantAnimation>

namespace ak {

namespace {

bool gInstant = false;

}  // namespace

void Animator::setInstant(bool instant) {
    gInstant = instant;
}
bool Animator::instant() {
    return gInstant;
}

void Animator::animate(QObject* context, const QVariant& from, const QVariant& to, double seconds,
                       Setter setter, std::function<void()> finished) {
    if (gInstant || seconds <= 0 || context == nullptr) {
        setter(to);
        if (finished) finished();
        return;
    }
    auto* animation = new QVariantAnimation(context);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(static_cast<int>(seconds * 1000));
    QObject::connect(animation, &QVariantAnimation::valueChanged, context,
                     [setter](const QVariant& value) { setter(value); });
    QObject::connect(animation, &QVariantAnimation::finished, context, [setter, to, finished] {
        setter(to);
        if (finished) finished();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace ak
