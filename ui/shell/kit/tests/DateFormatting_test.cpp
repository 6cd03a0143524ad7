/*
 * Checks the date and duration texts at fixed moments, so that the results don't depend on the day
 * the tests run. Two pieces of process-wide state matter: the default locale, which the fixture
 * sets and restores, and the time zone, which a test sets before it builds local times. Expected
 * clock times are made with Qt's own locale formatting, leaving the fixed English parts and the
 * choice of form as what is tested.
 */
#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include "platform/foundation/AssertionHandler.h"
#include "testsupport/ScopedTimeZone.h"
#include "ui/shell/kit/DateFormatting.h"
#include "ui/shell/kit/KitFormat.h"

using kit::CIDateFormatter;
using kit::DateExtras;
using Scope = CIDateFormatter::IntervalScope;

namespace {

// The default locale belongs to the whole process, so the old one is put back after each test.
// local() reads its numbers in the zone in force at the call, so the zone has to be set first.
// time() takes the locale's short format, which keeps the expected texts right whatever spacing or
// AM/PM form the Qt in use produces.
class DateFormatting : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved_); }
    static QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    }
    static QString time(const QDateTime& when) {
        return QLocale().toString(when.toLocalTime().time(), QLocale::ShortFormat);
    }
    QLocale saved_;
};

}  // namespace

TEST_F(DateFormatting, FriendlyDurations) {
    // The rows sit on the edges between units. 90 s is still seconds, while 91 s is 1.52 minutes
    // and rounds to 2. 5429 s is 90.48 minutes and reads 90 minutes; one second more is 90.5 and
    // moves on to hours, where 5430 / 3600 = 1.508 gives 1.5. A negative length gives no text.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{-1, ""},           {0, "0 seconds"},   {1, "1 second"},      {2, "2 seconds"},
                 {90, "90 seconds"}, {91, "2 minutes"},  {5429, "90 minutes"}, {5430, "1.5 hours"},
                 {7200, "2 hours"},  {8100, "2.2 hours"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DateExtras::formatSecondsAsFriendlyTime(c.seconds).toStdString(), c.text)
            << c.seconds;
    }
    // "0.#" rounds the exact quotient half to even; QLocale alone would give
    // 1.3 for 1.25 and 2.3 for 2.25.
    const struct {
        // Passing a fraction keeps ties exact. 135/60 is 2.25 and goes down to the even 2.2,
        // 105/60 is 1.75 and goes up to 1.8, and 5/100 is 0.05 and gives 0. As a binary
        // floating-point number, 1.65 (99/60) would not be an exact tie.
        int64_t numerator, denominator;
        const char* text;
    } tenths[] = {{125, 100, "1.2"}, {135, 60, "2.2"}, {105, 60, "1.8"}, {99, 60, "1.6"},
                  {93, 60, "1.6"},   {120, 60, "2"},   {5, 100, "0"},    {15, 100, "0.2"}};
    for (const auto& t : tenths) {
        EXPECT_EQ(DateExtras::formatTenths(t.numerator, t.denominator).toStdString(), t.text)
            << t.numerator << "/" << t.denominator;
    }
    EXPECT_EQ(DateExtras::formatSecondsAsFriendlyTime(99 * 60), "1.6 hours");
}

// Scopes and texts at a fixed now (Tuesday 29 December 2026, 10:00).
TEST_F(DateFormatting, TimestampsRelativeToNow) {
    // Must come before the first local() call, or the dates below would be built in the machine's
    // zone.
    ScopedTimeZone zone("Europe/Berlin");
    const QDateTime now = local(2026, 12, 29, 10, 0);
    const CIDateFormatter& formatter = CIDateFormatter::sharedInstance();
    // Five days back (the 24th) still counts as the same week, six days back (the 23rd) does not
    // and shows the date. The time is added for the week and year scopes only: a same-day text is
    // the time itself, and a date in another scope shows its year and no time with either flag.
    const struct {
        QDateTime date;
        Scope scope;
        QString withTime;
        QString withoutTime;
    } cases[] = {
        {local(2026, 12, 29, 8, 30), Scope::SameDay, time(local(2026, 12, 29, 8, 30)),
         time(local(2026, 12, 29, 8, 30))},
        {local(2026, 12, 24, 10, 0), Scope::SameWeek, "Thu " + time(local(2026, 12, 24, 10, 0)),
         "Thu"},
        {local(2026, 12, 23, 10, 0), Scope::SameYear, "Dec 23, " + time(local(2026, 12, 23, 10, 0)),
         "Dec 23"},
        {local(2026, 1, 29, 10, 0), Scope::SameYear, "Jan 29, " + time(local(2026, 1, 29, 10, 0)),
         "Jan 29"},
        {local(2025, 12, 29, 10, 0), Scope::Other, "Dec 29, 2025", "Dec 29, 2025"},
        {local(2027, 1, 11, 10, 0), Scope::SameWeek, "Mon " + time(local(2027, 1, 11, 10, 0)),
         "Mon"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(CIDateFormatter::intervalScopeOfDate(c.date, now), c.scope) << shown;
        EXPECT_EQ(formatter.formatTimestamp(c.date, true, now), c.withTime) << shown;
        EXPECT_EQ(formatter.formatTimestamp(c.date, false, now), c.withoutTime) << shown;
    }
    // Yesterday, 90 minutes before now across midnight: a weekday, not "today".
    const QDateTime justAfterMidnight = local(2026, 12, 29, 0, 30);
    const QDateTime lateYesterday = local(2026, 12, 28, 23, 0);
    EXPECT_EQ(formatter.formatTimestamp(lateYesterday, true, justAfterMidnight),
              "Mon " + time(lateYesterday));
    EXPECT_EQ(formatter.formatTimestamp(lateYesterday, false, justAfterMidnight), "Mon");
    // The chat-message text is the history text.
    EXPECT_EQ(formatter.formatChatMessageTimestamp(lateYesterday),
              formatter.formatHistoryEntryTimestamp(lateYesterday));
}

// One instant, two zones: the local day decides.
TEST_F(DateFormatting, ScopesFollowTheTimeZone) {
    // 23:30 UTC is 00:30 on the 29th in Berlin, where now is 07:00 of the same day. In New York it
    // is 18:30 on the 28th and now is 01:00 on the 29th, so the same pair falls on two days.
    const QDateTime date(QDate(2026, 12, 28), QTime(23, 30), Qt::UTC);
    const QDateTime now(QDate(2026, 12, 29), QTime(6, 0), Qt::UTC);
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(CIDateFormatter::intervalScopeOfDate(date, now), Scope::SameDay);
    ScopedTimeZone::set("America/New_York");
    EXPECT_EQ(CIDateFormatter::intervalScopeOfDate(date, now), Scope::SameWeek);
    EXPECT_EQ(CIDateFormatter::sharedInstance().formatTimestamp(date, false, now), "Mon");
}

TEST_F(DateFormatting, TodayAndYesterdayWithTime) {
    ScopedTimeZone zone("America/New_York");
    const QDateTime now = local(2026, 12, 29, 15, 0);
    const QDateTime midnight = DateExtras::dateAtBeginningOfDayForDate(now);
    EXPECT_EQ(midnight, local(2026, 12, 29, 0, 0));
    // No clock change falls here, so 86,400 s back is exactly yesterday's midnight: the first
    // moment that still reads as yesterday. One second earlier gets the full short date.
    const QDateTime dayBefore = midnight.addSecs(-86400);
    EXPECT_EQ(DateExtras::formatAsFriendlyDateWithTime(dayBefore, now),
              "Yesterday, " + time(dayBefore));
    const QDateTime earlier = dayBefore.addSecs(-1);
    EXPECT_EQ(DateExtras::formatAsFriendlyDateWithTime(earlier, now),
              QLocale().toString(earlier, QLocale::ShortFormat));
    const QDateTime tomorrow = now.addDays(1);
    EXPECT_EQ(DateExtras::formatAsFriendlyDateWithTime(tomorrow, now), "Today, " + time(tomorrow));
}

// The mend: on the day after the spring change yesterday was 23 hours long;
// 86,400 s before today's midnight is the day before yesterday.
TEST_F(DateFormatting, YesterdayIsTheCalendarDayAcrossDaylightSaving) {
    ScopedTimeZone zone("Europe/Berlin");
    const QDateTime now = local(2026, 3, 30, 12, 0);
    const QDateTime midnight = DateExtras::dateAtBeginningOfDayForDate(now);
    const QDateTime yesterdayMidnight = local(2026, 3, 29, 0, 0);
    EXPECT_EQ(yesterdayMidnight.secsTo(midnight), 23 * 3600);
    EXPECT_EQ(DateExtras::formatAsFriendlyDateWithTime(yesterdayMidnight, now),
              "Yesterday, " + time(yesterdayMidnight));
    // With a 23-hour yesterday this is 23:00 on 28 March, so a rule that subtracts a fixed day
    // would wrongly say "Yesterday".
    const QDateTime dayBefore = midnight.addSecs(-86400);
    EXPECT_EQ(DateExtras::formatAsFriendlyDateWithTime(dayBefore, now),
              QLocale().toString(dayBefore, QLocale::ShortFormat));
    // And after the autumn change, 25 hours.
    const QDateTime autumn = local(2026, 10, 26, 12, 0);
    const QDateTime longYesterday = local(2026, 10, 25, 0, 0);
    EXPECT_EQ(longYesterday.secsTo(DateExtras::dateAtBeginningOfDayForDate(autumn)), 25 * 3600);
    EXPECT_EQ(DateExtras::formatAsFriendlyDateWithTime(longYesterday, autumn),
              "Yesterday, " + time(longYesterday));
}

TEST_F(DateFormatting, RoundingUpToMinutes) {
    const QDateTime ten(QDate(2026, 12, 29), QTime(10, 0), Qt::UTC);
    const QDateTime quarterPast(QDate(2026, 12, 29), QTime(10, 15), Qt::UTC);
    // A time already on a multiple moves on to the next one, so 10:00 gives 10:15 and not 10:00.
    // Seconds and milliseconds count as part of the time: 10:07:59.900 also ends at 10:15 sharp.
    EXPECT_EQ(DateExtras::roundedUpToMinutes(ten, 15), quarterPast);
    EXPECT_EQ(DateExtras::roundedUpToMinutes(
                  QDateTime(QDate(2026, 12, 29), QTime(10, 7, 59, 900), Qt::UTC), 15),
              quarterPast);
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // 600 s is itself a multiple of the 300 s step, so the result is 900. Before the reference the
    // direction stays towards later times: -700 gives -600, and -600 gives -300.
    EXPECT_EQ(DateExtras::roundedUpToMinutes(reference.addSecs(600), 5), reference.addSecs(900));
    // Before 2001, the next multiple too (the plain remainder went a step beyond).
    EXPECT_EQ(DateExtras::roundedUpToMinutes(reference.addSecs(-700), 5), reference.addSecs(-600));
    EXPECT_EQ(DateExtras::roundedUpToMinutes(reference.addSecs(-600), 5), reference.addSecs(-300));
    QStringList refused;
    // The recorder collects the assertion so that the refusal can be counted. A step of 0.001
    // minutes, 0.06 s, is refused with one report and the date comes back unchanged. The lambda
    // refers to a local list, so the former recorder must be restored before the test returns.
    auto before = fnd::AssertionHandler::setRecorder([&](const QString& text) { refused << text; });
    EXPECT_EQ(DateExtras::roundedUpToMinutes(ten, 0.001), ten);
    fnd::AssertionHandler::setRecorder(before);
    EXPECT_EQ(refused.size(), 1);
}

TEST_F(DateFormatting, FillFormat) {
    EXPECT_EQ(kit::fillFormat("Today, %@", {"9:05 AM"}), "Today, 9:05 AM");
    EXPECT_EQ(kit::fillFormat("%ld seconds", {"5"}), "5 seconds");
    // Numbered specifiers pick their argument by position, counted from 1, which lets a
    // translation change the word order. In the next lines "%%" becomes one percent sign, a
    // specifier without an argument stays as written, and so does a lone percent sign at the end.
    EXPECT_EQ(kit::fillFormat("%2$@ von %1$@", {"a", "b"}), "b von a");
    EXPECT_EQ(kit::fillFormat("100%% %@ %@", {"x"}), "100% x %@");
    EXPECT_EQ(kit::fillFormat("50%", {}), "50%");
}
