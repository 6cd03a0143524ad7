#include "KitFormat.h"

namespace kit {

namespace {

bool isConversion(QChar c) {
    return QStringLiteral("@diuoxXfFeEgGaAcCsSp").contains(c);
}

}  // namespace

QString fillFormat(const QString& format, const QStringList& arguments) {
    QString out;
    out.reserve(format.size() + 16);
    int next = 0;
    for (qsizetype at = 0; at < format.size(); ++at) {
        const QChar c = format.at(at);
        if (c != u'%') {
            out.append(c);
            continue;
        }
        if (at + 1 < format.size() && format.at(at + 1) == u'%') {
            out.append(u'%');
            ++at;
            continue;
        }
        // The specifier's end, and its position when it names one.
        qsizetype end = at + 1;
        int position = 0;
        qsizetype digits = end;
        while (digits < format.size() && format.at(digits).isDigit()) ++digits;
        if (digits > end && digits < format.size() && format.at(digits) == u'$') {
            position = format.mid(end, digits - end).toInt();
            end = digits + 1;
        }
        while (end < format.size() && !isConversion(format.at(end)) &&
               QStringLiteral("0123456789.-+ #'hlqztjL").contains(format.at(end))) {
            ++end;
        }
        if (end >= format.size() || !isConversion(format.at(end))) {
            out.append(format.mid(at, end - at));
            at = end - 1;
            continue;
        }
        const int index = position > 0 ? position - 1 : next++;
        if (index >= 0 && index < arguments.size()) {
            out.append(arguments.at(index));
        } else {
            out.append(format.mid(at, end - at + 1));
        }
        at = end;
    }
    return out;
}

}  // namespace kit
