/*
 * Turns dates and durations into short localized texts and rounds dates up to a step. A timestamp
 * is first classed by how far it lies from `now` on the local calendar, and that class picks a
 * time, a weekday, a month and day, or a full date. The public wrappers read the clock once and
 * pass it on, so one text is computed against a single moment. Durations move from seconds to
 * minutes to hours with integer rounding for the tenths. Fixed wording comes from the kit's
 * bundle, while dates and numbers go through QLocale.
 */
#include "DateFormatting.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <cmath>

#include "KitFormat.h"
#include "UIUtils.h"
#include "platform/foundation/AssertionHandler.h"

namespace kit {

namespace {

// Both limits are inclusive: 90 s still reads as seconds, and 91 s becomes 2 minutes.
constexpr int64_t kFriendlySecondsLimit = 90;
constexpr int64_t kFriendlyMinutesLimit = 90;
// Counted in whole elapsed days. Under six full days back is at most six calendar days, so a past
// date's weekday name is never today's.
constexpr int kSameYearDayLimit = 5;

struct Difference {
    int years = 0;
    int months = 0;
    int days = 0;
};

// The whole years, then months, then days from `from` to `to` (from <= to),
// as a calendar counts them: each unit added to `from` stays at or before
// `to`.
Difference forwardDifference(const QDateTime& from, const QDateTime& to) {
    Difference difference;
    difference.years = to.date().year() - from.date().year();
    // The plain year difference can be one too many. From 31 December 2023 to 1 January 2024 it is
    // 1, but adding a year overshoots, so it drops to 0; the months go from 1 to 0 the same way,
    // and one day remains.
    if (from.addYears(difference.years) > to) --difference.years;
    const QDateTime afterYears = from.addYears(difference.years);
    difference.months = (to.date().year() - afterYears.date().year()) * 12 + to.date().month() -
                        afterYears.date().month();
    if (afterYears.addMonths(difference.months) > to) --difference.months;
    // Qt clamps to the month's end when adding months, so 31 January to 29 February 2024 at the
    // same hour counts as one month and no days.
    const QDateTime afterMonths = afterYears.addMonths(difference.months);
    difference.days = static_cast<int>(afterMonths.date().daysTo(to.date()));
    // daysTo ignores the time of day. Monday 22:00 to Tuesday 08:00 gives 1, which this step takes
    // back to 0.
    if (afterMonths.addDays(difference.days) > to) --difference.days;
    return difference;
}

// Accepts either order: forwardDifference needs from <= to, so a later `from` is swapped and the
// result negated.
Difference difference(const QDateTime& from, const QDateTime& to) {
    if (from <= to) return forwardDifference(from, to);
    Difference back = forwardDifference(to, from);
    return {-back.years, -back.months, -back.days};
}

// The calendar's weekday number: 1 Sunday to 7 Saturday.
int weekdayNumber(const QDate& date) {
    // Qt counts Monday 1 to Sunday 7, so Sunday gives 7 % 7 + 1 = 1 and Saturday gives 7.
    return date.dayOfWeek() % 7 + 1;
}

QString localized(const char* key) {
    return UIUtils::bundleString(QString::fromUtf8(key));
}

}  // namespace

CIDateFormatter::CIDateFormatter() {
    // Qt has no medium date style: the locale's long date without its weekday
    // and with abbreviated month names ("MMM d, yyyy" in English).
    QString format = QLocale().dateFormat(QLocale::LongFormat);
    // Takes out the full weekday with the comma or dot and blanks after it: "dddd, MMMM d, yyyy"
    // becomes "MMMM d, yyyy". The final trim drops a blank left where the weekday stood last.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    mediumDateFormat_ = format.trimmed();
}

CIDateFormatter& CIDateFormatter::sharedInstance() {
    // Built on the first call, which fixes the medium pattern. A default QLocale set later still
    // changes names and times, but not the order of that pattern.
    static CIDateFormatter formatter;
    return formatter;
}

QString CIDateFormatter::sameDayText(const QDateTime& date) const {
    return QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

QString CIDateFormatter::sameYearText(const QDateTime& date) const {
    return QLocale().toString(date.toLocalTime().date(), QStringLiteral("MMM d"));
}

QString CIDateFormatter::otherText(const QDateTime& date) const {
    return QLocale().toString(date.toLocalTime().date(), mediumDateFormat_);
}

QString CIDateFormatter::weekdayName(int weekday) {
    static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (weekday < 1 || weekday > 7) return QString();
    return localized(kNames[weekday - 1]);
}

// The tests run from the largest unit down, since days are what remains after years and months.
// SameYear means less than a whole year apart, not the same calendar year: 20 December seen on 10
// January is 21 days away and falls there.
CIDateFormatter::IntervalScope CIDateFormatter::intervalScopeOfDate(const QDateTime& date,
                                                                    const QDateTime& now) {
    const QDateTime localDate = date.toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    const Difference between = difference(localDate, localNow);
    if (between.years != 0) return IntervalScope::Other;
    if (between.months != 0) return IntervalScope::SameYear;
    if (between.days > kSameYearDayLimit) return IntervalScope::SameYear;
    // Zero whole days may still span midnight, so the day numbers decide: 22:00 yesterday seen at
    // 08:00 is SameWeek. For a past date the number alone is enough, as at most five whole days
    // remain here.
    return localDate.date().day() == localNow.date().day() ? IntervalScope::SameDay
                                                           : IntervalScope::SameWeek;
}

QString CIDateFormatter::formatTimestamp(const QDateTime& date, bool includeTime,
                                         const QDateTime& now) const {
    switch (intervalScopeOfDate(date, now)) {
        case IntervalScope::SameDay:
            return sameDayText(date);
        case IntervalScope::SameWeek: {
            const QString name = weekdayName(weekdayNumber(date.toLocalTime().date()));
            if (name.isEmpty()) return sameYearText(date);
            return includeTime ? name + u' ' + sameDayText(date) : name;
        }
        case IntervalScope::SameYear:
            return includeTime ? sameYearText(date) + QStringLiteral(", ") + sameDayText(date)
                               : sameYearText(date);
        case IntervalScope::Other:
            break;
    }
    // The full date carries no time, even when includeTime is set.
    return otherText(date);
}

QString CIDateFormatter::formatHistoryEntryTimestamp(const QDateTime& date) const {
    return formatTimestamp(date, true, QDateTime::currentDateTime());
}

QString CIDateFormatter::formatChatMessageTimestamp(const QDateTime& date) const {
    return formatTimestamp(date, true, QDateTime::currentDateTime());
}

QString CIDateFormatter::formatChatSessionTimestamp(const QDateTime& date) const {
    return formatTimestamp(date, false, QDateTime::currentDateTime());
}

// Works on integers so that a tie is seen exactly. 99/60 gives 16 tenths with remainder 30, a tie
// on an even digit, hence 1.6; 105/60 gives 17 and a tie, hence 1.8. Whole results lose the
// fraction: 120/60 is "2".
QString DateExtras::formatTenths(int64_t numerator, int64_t denominator) {
    if (denominator <= 0 || numerator < 0) return QString();
    const int64_t scaled = numerator * 10;
    int64_t tenths = scaled / denominator;
    const int64_t twiceRemainder = (scaled % denominator) * 2;
    if (twiceRemainder > denominator || (twiceRemainder == denominator && tenths % 2 == 1))
        ++tenths;
    if (tenths % 10 == 0) return QLocale().toString(static_cast<qlonglong>(tenths / 10));
    return QLocale().toString(static_cast<double>(tenths) / 10.0, 'f', 1);
}

QString DateExtras::formatSecondsAsFriendlyTime(int64_t seconds) {
    if (seconds < 0) return QString();
    if (seconds <= kFriendlySecondsLimit) {
        if (seconds == 1) return localized("1 second");
        return fillFormat(localized("%ld seconds"), {QString::number(seconds)});
    }
    const auto minutes = static_cast<int64_t>(static_cast<double>(seconds) / 60.0 + 0.5);
    if (minutes <= kFriendlyMinutesLimit) {
        return fillFormat(localized("%ld minutes"), {QString::number(minutes)});
    }
    // Hours start from the rounded minutes: 5430 s is 91 minutes, shown as 1.5 hours.
    return fillFormat(localized("%@ hours"), {formatTenths(minutes, 60)});
}

QDateTime DateExtras::dateAtBeginningOfDayForDate(const QDateTime& date) {
    return date.toLocalTime().date().startOfDay();
}

QString DateExtras::formatAsFriendlyDateWithTime(const QDateTime& date, const QDateTime& now) {
    const QDateTime todayMidnight = dateAtBeginningOfDayForDate(now);
    const QDateTime yesterdayMidnight = todayMidnight.date().addDays(-1).startOfDay();
    const QString time = QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
    if (date >= todayMidnight) return fillFormat(localized("Today, %@"), {time});
    if (date >= yesterdayMidnight) return fillFormat(localized("Yesterday, %@"), {time});
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

QString DateExtras::formatAsFriendlyDateWithTime(const QDateTime& date) {
    return formatAsFriendlyDateWithTime(date, QDateTime::currentDateTime());
}

QDateTime DateExtras::roundedUpToMinutes(const QDateTime& date, double minutes) {
    // Fractions of a second are dropped: 0.5 minutes is a step of 30, while 0.01 minutes gives 0
    // and is refused.
    const auto step = static_cast<int64_t>(std::trunc(minutes * 60.0));
    if (!FND_PARAMETER_ASSERT(step >= 1)) return date;
    static const QDateTime kReference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const auto t =
        static_cast<int64_t>(std::trunc(static_cast<double>(kReference.msecsTo(date)) / 1000.0));
    // The floored remainder: the next multiple above t, before 2001 as after.
    const int64_t remainder = ((t % step) + step) % step;
    // With a step of 300, t = 1000 has remainder 100 and moves to 1200, t = 1200 moves to 1500,
    // and t = -100 has remainder 200 and moves to 0. The result is in UTC whatever the input's
    // zone.
    return kReference.addSecs(t + step - remainder);
}

QDateTime DateExtras::nowRoundedUpToMinutes(double minutes) {
    return roundedUpToMinutes(QDateTime::currentDateTimeUtc(), minutes);
}

}  // namespace kit
