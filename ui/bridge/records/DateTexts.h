#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <cstdint>

// The two texts the history rows show of their times: when a call was
// answered, relative to now, and how long it lasted. The interface's kit has
// the same formatter for its own views; the bridge, which does not link the
// kit, keeps this one so its records can answer alone.
//
// Main thread only (the texts use the default QLocale as it stands).
namespace bridge {

class DateTexts {
public:
    enum class Scope { SameDay, SameWeek, SameYear, Other };

    // A time for today, the weekday and time for the last few days, "MMM d,
    // <time>" within the year, the medium date beyond. The calendar is the
    // local one, read afresh on every call.
    static QString historyTimestamp(const QDateTime& date, const QDateTime& now);
    static QString historyTimestamp(const QDateTime& date) {
        return historyTimestamp(date, QDateTime::currentDateTime());
    }
    // The whole years, months and days from the date to now decide: any
    // year Other, any month or more than five days SameYear, else the same
    // day of the month SameDay, another SameWeek (a future date within the
    // month too).
    static Scope scopeOf(const QDateTime& date, const QDateTime& now);

    // "" below 0; "1 second"; "%ld seconds" up to 90 s (0 included); then
    // the minutes rounded half up, "%ld minutes" up to 90; then the hours
    // with one fraction digit at most (half to even), "%@ hours".
    static QString friendlySeconds(int64_t seconds);
};

}  // namespace bridge
