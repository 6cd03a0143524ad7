#include "ui/bridge/records/DateTexts.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include "ui/bridge/records/BridgeRoles.h"

namespace bridge {

namespace {

struct Span {
    int years = 0, months = 0, days = 0;
};

// Whole years, then months, then days from `from` to `to` (from <= to), each
// unit added to `from` staying at or before `to`, as a calendar counts them.
Span forwardSpan(const QDateTime& from, const QDateTime& to) {
    Span span;
    span.years = to.date().year() - from.date().year();
    if (from.addYears(span.years) > to) --span.years;
    const QDateTime afterYears = from.addYears(span.years);
    span.months = (to.date().year() - afterYears.date().year()) * 12 + to.date().month() -
                  afterYears.date().month();
    if (afterYears.addMonths(span.months) > to) --span.months;
    const QDateTime afterMonths = afterYears.addMonths(span.months);
    span.days = static_cast<int>(afterMonths.date().daysTo(to.date()));
    if (afterMonths.addDays(span.days) > to) --span.days;
    return span;
}

QString timeText(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

QString monthDayText(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime().date(), QStringLiteral("MMM d"));
}

// The medium date: the locale's long date without its weekday and with
// abbreviated month names ("MMM d, yyyy" in English).
QString mediumDateText(const QDateTime& date) {
    QString format = QLocale().dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return QLocale().toString(date.toLocalTime().date(), format.trimmed());
}

}  // namespace

DateTexts::Scope DateTexts::scopeOf(const QDateTime& date, const QDateTime& now) {
    const QDateTime from = date.toLocalTime();
    const QDateTime to = now.toLocalTime();
    Span span;
    if (from <= to) {
        span = forwardSpan(from, to);
    } else {
        const Span back = forwardSpan(to, from);
        span = {-back.years, -back.months, -back.days};
    }
    if (span.years != 0) return Scope::Other;
    if (span.months != 0 || span.days > 5) return Scope::SameYear;
    return from.date().day() == to.date().day() ? Scope::SameDay : Scope::SameWeek;
}

QString DateTexts::historyTimestamp(const QDateTime& date, const QDateTime& now) {
    static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    switch (scopeOf(date, now)) {
        case Scope::SameDay:
            return timeText(date);
        case Scope::SameWeek:
            // dayOfWeek: 1 Monday to 7 Sunday.
            return localized(kWeekdays[date.toLocalTime().date().dayOfWeek() % 7]) + u' ' +
                   timeText(date);
        case Scope::SameYear:
            return monthDayText(date) + QStringLiteral(", ") + timeText(date);
        case Scope::Other:
            break;
    }
    return mediumDateText(date);
}

QString DateTexts::friendlySeconds(int64_t seconds) {
    if (seconds < 0) return QString("");
    if (seconds == 1) return localized("1 second");
    if (seconds <= 90) return localized("%ld seconds").replace("%ld", QString::number(seconds));
    // Rounded half up: (s + 30) / 60.
    const int64_t minutes = (seconds + 30) / 60;
    if (minutes <= 90) return localized("%ld minutes").replace("%ld", QString::number(minutes));
    // Tenths of an hour from the exact quotient, half to even.
    int64_t tenths = minutes / 6;
    const int64_t rest = minutes % 6;
    if (rest * 2 > 6 || (rest * 2 == 6 && tenths % 2 == 1)) ++tenths;
    QString hours = QString::number(tenths / 10);
    if (tenths % 10 != 0) hours += QLocale().decimalPoint() + QString::number(tenths % 10);
    return localized("%@ hours").replace("%@", hours);
}

}  // namespace bridge
