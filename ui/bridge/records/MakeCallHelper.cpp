/*
 * Copies a redirect record, null included, and renders one as text.
 */
#include "ui/bridge/records/MakeCallHelper.h"

namespace bridge {

MakeCallHelper MakeCallHelper::copyOf(const MakeCallHelper* other) {
    if (!other) return MakeCallHelper(QString(""), QString(""));
    return *other;
}

QString MakeCallHelper::description() const {
    const auto shown = [](const QString& text) {
        return text.isNull() ? QStringLiteral("(null)") : text;
    };
    // One arg call fills all the markers together, so a "%2" inside a dial string stays as it is.
    return QStringLiteral("MakeCallHelper dialString=%1 displayName=%2 ctx=%3")
        .arg(shown(dialString_), shown(displayName_), shown(ctx_));
}

}  // namespace bridge
