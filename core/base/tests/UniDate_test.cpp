#include "base/time/UniDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/ScopedTimeZone.h"

namespace {

// y m d H M S ms, as the reference file and the checks write them.
struct Fields {
    int year, month, day, hour, minute, second, millisecond;
};

UniDate makeDate(const Fields& f, int dayOfWeek = -1, int zone = 0, int layout = 2) {
    return UniDate(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond, dayOfWeek,
                   zone, layout);
}

void expectFields(const UniDate& date, const Fields& f, const std::string& what) {
    EXPECT_EQ(date.getYear(), f.year) << what;
    EXPECT_EQ(date.getMonth(), f.month) << what;
    EXPECT_EQ(date.getDay(), f.day) << what;
    EXPECT_EQ(date.getHour(), f.hour) << what;
    EXPECT_EQ(date.getMinute(), f.minute) << what;
    EXPECT_EQ(date.getSecond(), f.second) << what;
    EXPECT_EQ(date.getMillisecond(), f.millisecond) << what;
}

std::istream& operator>>(std::istream& in, Fields& f) {
    return in >> f.year >> f.month >> f.day >> f.hour >> f.minute >> f.second >> f.millisecond;
}

// --- calendar ---------------------------------------------------------------

TEST(UniDate, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(UniDate::isLeapYear(2016));
    EXPECT_TRUE(UniDate::isLeapYear(2000));
    EXPECT_TRUE(UniDate::isLeapYear(1600));
    EXPECT_FALSE(UniDate::isLeapYear(2015));
    EXPECT_FALSE(UniDate::isLeapYear(1900));
    EXPECT_FALSE(UniDate::isLeapYear(2100));

    const int common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month) {
        EXPECT_EQ(UniDate::daysInMonth(month, false), common[month - 1]) << month;
        EXPECT_EQ(UniDate::daysInMonth(month, true), month == 2 ? 29 : common[month - 1]);
    }
    EXPECT_EQ(UniDate::daysInMonth(0, false), 0);
    EXPECT_EQ(UniDate::daysInMonth(13, true), 0);
}

TEST(UniDate, DayOfYear) {
    EXPECT_EQ(UniDate::dayOfYear(2016, 1, 1), 0);
    EXPECT_EQ(UniDate::dayOfYear(2016, 3, 1), 60);
    EXPECT_EQ(UniDate::dayOfYear(2015, 3, 1), 59);
    EXPECT_EQ(UniDate::dayOfYear(2016, 12, 31), 365);
    EXPECT_EQ(UniDate::dayOfYear(2015, 12, 31), 364);
    EXPECT_EQ(UniDate::dayOfYear(2015, 13, 1), -1);
    EXPECT_EQ(makeDate({2016, 11, 15, 8, 12, 31, 42}).getDayOfYear(), 319);
}

TEST(UniDate, IsValid) {
    struct Case {
        Fields f;
        bool valid;
    };
    const Case cases[] = {
        {{2016, 2, 29, 0, 0, 0, 0}, true},      {{2015, 2, 29, 0, 0, 0, 0}, false},
        {{1900, 2, 29, 0, 0, 0, 0}, false},     {{2000, 2, 29, 0, 0, 0, 0}, true},
        {{2016, 4, 30, 23, 59, 59, 999}, true}, {{2016, 4, 31, 0, 0, 0, 0}, false},
        {{2016, 0, 1, 0, 0, 0, 0}, false},      {{2016, 13, 1, 0, 0, 0, 0}, false},
        {{2016, 1, 0, 0, 0, 0, 0}, false},      {{2016, 1, 1, 24, 0, 0, 0}, false},
        {{2016, 1, 1, 0, 60, 0, 0}, false},     {{2016, 1, 1, 0, 0, 60, 0}, false},
        {{2016, 1, 1, 0, 0, 0, 1000}, false},   {{2016, 1, 1, -1, 0, 0, 0}, false},
        {{2016, 1, 1, 0, 0, 0, -1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeDate(c.f).isValid(), c.valid)
            << c.f.year << "-" << c.f.month << "-" << c.f.day << " " << c.f.hour << ":"
            << c.f.minute << ":" << c.f.second << "," << c.f.millisecond;
    }
    EXPECT_FALSE(UniDate().isValid());  // all fields 0
}

TEST(UniDate, CompareIgnoresZoneAndWeekday) {
    const Fields base{2016, 11, 15, 8, 12, 31, 42};
    const UniDate date = makeDate(base, 2, 1);
    EXPECT_EQ(date.compare(makeDate(base, 5, -7)), 0);
    const Fields later[] = {
        {2017, 1, 1, 0, 0, 0, 0},      {2016, 12, 1, 0, 0, 0, 0},   {2016, 11, 16, 0, 0, 0, 0},
        {2016, 11, 15, 9, 0, 0, 0},    {2016, 11, 15, 8, 13, 0, 0}, {2016, 11, 15, 8, 12, 32, 0},
        {2016, 11, 15, 8, 12, 31, 43},
    };
    for (const Fields& f : later) {
        EXPECT_EQ(date.compare(makeDate(f)), -1);
        EXPECT_EQ(makeDate(f).compare(date), 1);
    }
}

TEST(UniDate, Names) {
    EXPECT_STREQ(UniDate::weekdayName(0), "Sunday");
    EXPECT_STREQ(UniDate::weekdayName(6), "Saturday");
    EXPECT_STREQ(UniDate::weekdayName(7), "");
    EXPECT_STREQ(UniDate::weekdayName(-1), "");
    EXPECT_STREQ(UniDate::monthName(1), "January");
    EXPECT_STREQ(UniDate::monthName(12), "December");
    EXPECT_STREQ(UniDate::monthName(0), "");
    EXPECT_STREQ(UniDate::monthName(13), "");

    const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(UniDate::weekdayFromName(weekdays[i]), i) << weekdays[i];
        EXPECT_EQ(UniDate::weekdayFromName(UniDate::weekdayName(i)), i);
    }
    EXPECT_EQ(UniDate::weekdayFromName("THURSDAY"), 4);
    EXPECT_EQ(UniDate::weekdayFromName("x"), -1);
    EXPECT_EQ(UniDate::weekdayFromName(""), -1);
    EXPECT_EQ(UniDate::weekdayFromName(nullptr), -1);

    const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(UniDate::monthFromName(months[i]), i + 1) << months[i];
        EXPECT_EQ(UniDate::monthFromName(UniDate::monthName(i + 1)), i + 1);
    }
    EXPECT_EQ(UniDate::monthFromName("JUL"), 7);
    EXPECT_EQ(UniDate::monthFromName("ju"), 6);  // j, u at the end
    EXPECT_EQ(UniDate::monthFromName("j"), 1);
    EXPECT_EQ(UniDate::monthFromName("m"), 3);
    EXPECT_EQ(UniDate::monthFromName("a"), 4);
    EXPECT_EQ(UniDate::monthFromName("2"), -1);
    EXPECT_EQ(UniDate::monthFromName(""), -1);
    EXPECT_EQ(UniDate::monthFromName(nullptr), -1);
}

TEST(UniDate, ZoneNames) {
    struct Case {
        const char* name;
        int hours;
    };
    // clang-format off
    const Case cases[] = {
        // The abbreviation table, first matching prefix wins.
        {"GMT", 0}, {"wet", 0}, {"UTC", 0}, {"UT", 0}, {"BST", 1}, {"IST", 1}, {"CET", 1},
        {"WEST", 1}, {"CEST", 2}, {"EET", 2}, {"EEST", 3}, {"MSK", 3}, {"BT", 3}, {"MSD", 4},
        {"WAT", -1}, {"AT", -2}, {"AST", -4}, {"EDT", -4}, {"ADT", -3}, {"EST", -5},
        {"CDT", -5}, {"CST", -6}, {"MDT", -6}, {"MST", -7}, {"PDT", -7}, {"PST", -8},
        {"AKDT", -8}, {"AKST", -9}, {"YST", -9}, {"HST", -10}, {"CAT", -10}, {"AEST", 10},
        {"NT", -11}, {"AEDT", 11}, {"AWST", 8}, {"CCT", 8}, {"JST", 9}, {"GST", 10},
        {"IDLE", 12}, {"NZST", 12}, {"IDLW", -12},
        // An hour offset after the name is added.
        {"GMT+2", 2}, {"gmt-3", -3}, {"EST+1", -4}, {"UTC+10", 10},
        // Military letters: a single letter, or a letter not followed by one.
        {"A", 1}, {"i", 9}, {"J", 0}, {"K", 10}, {"M", 12}, {"N", -1}, {"Y", -12}, {"Z", 0},
        {"A5", 6}, {"z+1", 1},
        // Unknown words and nothing at all.
        {"", 0}, {"xyz", 0}, {"Zulu", 0},
        // The numeric form "+hhmm" counts whole hours, keeping its sign.
        {"+0100", 1}, {"-0500", -5}, {"+0530", 5}, {"GMT+0100", 1}, {"UTC-0330", -3},
        {"+2", 2}, {"-5", -5},
        // Absurd numbers are clamped instead of overflowing.
        {"GMT+99999999999999", 2147483647},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(UniDate::zoneOffsetFromName(c.name), c.hours) << "\"" << c.name << "\"";
    }
    EXPECT_EQ(UniDate::zoneOffsetFromName(nullptr), 0);
}

TEST(UniDate, ZoneText) {
    EXPECT_EQ(UniDate(2016, 1, 1, 0, 0, 0, 0, -1, 2, 2).zoneText(), "+0200");
    EXPECT_EQ(UniDate(2016, 1, 1, 0, 0, 0, 0, -1, -5, 2).zoneText(), "-0500");
    EXPECT_EQ(UniDate(2016, 1, 1, 0, 0, 0, 0, -1, 0, 2).zoneText(), "+0000");
    EXPECT_EQ(UniDate(2016, 1, 1, 0, 0, 0, 0, -1, -12, 2).zoneText(), "-1200");
}

// --- construction -------------------------------------------------------------

TEST(UniDate, ConstructionAndCopy) {
    const UniDate empty;
    expectFields(empty, {0, 0, 0, 0, 0, 0, 0}, "empty");
    EXPECT_EQ(empty.getDayOfWeek(), -1);
    EXPECT_EQ(empty.getZoneOffset(), 0);
    EXPECT_FALSE(empty.isWeekdayShown());

    // Stored unchanged, even when not a valid date.
    const UniDate odd(2016, 14, 40, 25, 61, 61, 1000, 9, 30, 7);
    expectFields(odd, {2016, 14, 40, 25, 61, 61, 1000}, "unchanged");
    EXPECT_EQ(odd.getDayOfWeek(), 9);
    EXPECT_EQ(odd.getZoneOffset(), 30);
    EXPECT_EQ(odd.getLayout(), 7);

    UniDate original(2016, 11, 15, 8, 12, 31, 42, 2, 1, 0);
    original.setWeekdayShown(true);
    const UniDate copy(original);
    UniDate assigned;
    assigned = original;
    for (const UniDate* date : {&copy, static_cast<const UniDate*>(&assigned)}) {
        expectFields(*date, {2016, 11, 15, 8, 12, 31, 42}, "copy");
        EXPECT_EQ(date->getDayOfWeek(), 2);
        EXPECT_EQ(date->getZoneOffset(), 1);
        EXPECT_TRUE(date->isWeekdayShown());
        EXPECT_EQ(date->toString(), "Tue, 15 Nov 2016 08:12:31 GMT+1");
    }

    UniDate set;
    set.setYear(2020);
    set.setMonth(2);
    set.setDay(29);
    set.setHour(23);
    set.setMinute(59);
    set.setSecond(58);
    set.setMillisecond(7);
    expectFields(set, {2020, 2, 29, 23, 59, 58, 7}, "setters");
    EXPECT_TRUE(set.isValid());
}

TEST(UniDate, SetToNowGivesLocalTimeAndZone) {
    struct Case {
        const char* tz;  // POSIX: the offset is west of UTC
        int zone;
    };
    const Case cases[] = {{"UTC0", 0},     {"XXX-3", 3},     {"XXX+5", -5},
                          {"XXX-5:30", 5}, {"XXX+3:30", -3}, {"XXX-14", 14}};
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.tz);
        UniDate date(2000, 1, 1, 0, 0, 0, 123, -1, 99, 2);
        time_t before = 0;
        time_t after = 0;
        do {  // retry when the second turns over while reading
            before = time(nullptr);
            ASSERT_TRUE(date.setToNow());
            after = time(nullptr);
        } while (before != after);
        tm local{};
        localtime_r(&before, &local);
        expectFields(date,
                     {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, 123},  // the millisecond stays
                     c.tz);
        EXPECT_EQ(date.getDayOfWeek(), local.tm_wday) << c.tz;
        EXPECT_EQ(date.getZoneOffset(), c.zone) << c.tz;
        EXPECT_TRUE(date.isValid());
    }
    ScopedTimeZone utc("UTC0");
    const UniDate now(true, 3);
    EXPECT_TRUE(now.isValid());
    EXPECT_GE(now.getYear(), 2024);
    EXPECT_EQ(now.getMillisecond(), 0);
}

// --- layout 0 -----------------------------------------------------------------

TEST(UniDate, ParseLayout0) {
    UniDate date("Tue, 15 Nov 94 08:12:31 GMT", 0);
    EXPECT_EQ(date.getDayOfWeek(), 2);
    expectFields(date, {2094, 11, 15, 8, 12, 31, 0}, "two-digit year");
    EXPECT_EQ(date.getZoneOffset(), 0);

    UniDate est(2000, 1, 1, 0, 0, 0, 5, 4, 0, 0);
    EXPECT_TRUE(est.parse("15 Nov 2016 08:12:31 EST"));
    EXPECT_EQ(est.getDayOfWeek(), 4);  // no weekday in the text: unchanged
    expectFields(est, {2016, 11, 15, 8, 12, 31, 5}, "no weekday");
    EXPECT_EQ(est.getZoneOffset(), -5);

    const UniDate spaced("  Sat,   5  Mar   2016  23:07:09   GMT+2 ", 0);
    EXPECT_EQ(spaced.getDayOfWeek(), 6);
    expectFields(spaced, {2016, 3, 5, 23, 7, 9, 0}, "extra spaces");
    EXPECT_EQ(spaced.getZoneOffset(), 2);

    const UniDate numeric("Tue, 15 Nov 2016 08:12:31 -0500", 0);
    EXPECT_EQ(numeric.getZoneOffset(), -5);

    // Missing pieces read as empty text: day 0, unknown month -1, year 0 + 2000,
    // time 0; callers find out through isValid.
    const UniDate missing("Mon,", 0);
    EXPECT_EQ(missing.getDayOfWeek(), 1);
    expectFields(missing, {2000, -1, 0, 0, 0, 0, 0}, "missing pieces");
    EXPECT_FALSE(missing.isValid());

    const UniDate shortTime("1 Xyz 2016 08", 0);
    expectFields(shortTime, {2016, -1, 1, 8, 0, 0, 0}, "short time");
    EXPECT_FALSE(shortTime.isValid());

    const UniDate empty(static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(empty.getMonth(), -1);
}

TEST(UniDate, PrintLayout0) {
    UniDate date(2016, 11, 15, 8, 12, 31, 42, 2, 1, 0);
    EXPECT_EQ(date.toString(), "15 Nov 2016 08:12:31 GMT+1");
    date.setWeekdayShown(true);
    EXPECT_EQ(date.toString(0), "Tue, 15 Nov 2016 08:12:31 GMT+1");
    date.setZoneOffset(-5);
    EXPECT_EQ(date.toString(0), "Tue, 15 Nov 2016 08:12:31 GMT-5");
    date.setZoneOffset(0);
    EXPECT_EQ(date.toString(0), "Tue, 15 Nov 2016 08:12:31 GMT");
    EXPECT_EQ(UniDate(2016, 5, 1, 0, 0, 9, 0, -1, 0, 0).toString(), "1 May 2016 00:00:09 GMT");

    // Printed and parsed back.
    date.setZoneOffset(3);
    const UniDate back(date.toString(0), 0);
    EXPECT_EQ(back.compare(UniDate(2016, 11, 15, 8, 12, 31, 0, -1, 0, 0)), 0);
    EXPECT_EQ(back.getDayOfWeek(), 2);
    EXPECT_EQ(back.getZoneOffset(), 3);

    // A weekday or month outside the calendar prints as nothing, never past a name.
    UniDate odd(2016, 13, 1, 1, 2, 3, 0, 9, 0, 0);
    odd.setWeekdayShown(true);
    EXPECT_EQ(odd.toString(), ", 1  2016 01:02:03 GMT");
}

// --- layout 1 -----------------------------------------------------------------

TEST(UniDate, ParseAndPrintLayout1) {
    const UniDate tenDigits("2016111508", 1);
    expectFields(tenDigits, {2016, 11, 15, 8, -1, -1, -1}, "ten digits");
    EXPECT_EQ(tenDigits.toString(1), "2016111508");

    const UniDate full("20161115081231042", 1);
    expectFields(full, {2016, 11, 15, 8, 12, 31, 42}, "all fields");
    EXPECT_EQ(full.toString(), "20161115081231042");
    EXPECT_EQ(UniDate(2016, 1, 2, 3, 4, 5, 6, -1, 0, 1).toString(), "20160102030405006");

    struct Case {
        const char* text;
        Fields f;
    };
    const Case cases[] = {
        {"2016131508", {2016, -1, 15, 8, -1, -1, -1}},     // month 13
        {"2016113225", {2016, 11, -1, -1, -1, -1, -1}},    // day 32, hour 25
        {"2016110124", {2016, 11, 1, 24, -1, -1, -1}},     // hour 24 reads (below 25)
        {"20161101006060", {2016, 11, 1, 0, -1, -1, -1}},  // minute and second 60
        {"2016110100000099", {2016, 11, 1, 0, 0, 0, -1}},  // two digits of milliseconds
        {"2016111", {2016, 11, -1, -1, -1, -1, -1}},       // one digit of the day
        {"20161", {2016, 1, -1, -1, -1, -1, -1}},          // one digit of the month
        {"2016", {2016, -1, -1, -1, -1, -1, -1}},
        {"2016ab15", {2016, -1, 15, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        expectFields(UniDate(c.text, 1), c.f, c.text);
    }

    // Three characters or fewer change nothing.
    UniDate unchanged(2001, 2, 3, 4, 5, 6, 7, -1, 0, 1);
    EXPECT_TRUE(unchanged.parse("201"));
    expectFields(unchanged, {2001, 2, 3, 4, 5, 6, 7}, "short text");

    // Printing stops before the first missing field.
    EXPECT_EQ(UniDate(2016, 11, -1, 8, 0, 0, 0, -1, 0, 1).toString(), "201611");
    EXPECT_EQ(UniDate(-1, 11, 1, 8, 0, 0, 0, -1, 0, 1).toString(), "");
}

// --- layouts 2 and 3 ----------------------------------------------------------

TEST(UniDate, ParseAndPrintLayout2) {
    const UniDate date("2016-11-15 08:12:31,042 +0100", 2);
    expectFields(date, {2016, 11, 15, 8, 12, 31, 42}, "layout 2");
    EXPECT_EQ(date.getZoneOffset(), 1);
    EXPECT_EQ(date.toString(), "2016-11-15 08:12:31,042 +0100");
    EXPECT_EQ(date.toString(3), "2016-11-15");

    const UniDate bad("2016-13-40 25:61:61,999 +0100", 2);
    expectFields(bad, {2016, -1, -1, -1, -1, -1, 999}, "out of range");
    EXPECT_EQ(bad.getZoneOffset(), 1);
    EXPECT_EQ(bad.toString(), "2016-MM-DD HH:mm:ss,999 +0100");
    EXPECT_EQ(bad.toString(3), "2016-MM-DD");

    struct Case {
        const char* text;
        Fields f;
        int zone;
    };
    const Case cases[] = {
        {"2016-02-29 23:59:59,999 -0500", {2016, 2, 29, 23, 59, 59, 999}, -5},
        {"2016-02-29 23:59:59,999 +2500", {2016, 2, 29, 23, 59, 59, 999}, 0},  // 25 h: 0
        {"2016-02-29 23:59:59,999 +1", {2016, 2, 29, 23, 59, 59, 999}, -1},    // one digit
        {"2016-02-29 23:59:59,999", {2016, 2, 29, 23, 59, 59, 999}, -1},       // no zone
        {"2016-02-29 23:59:59,99", {2016, 2, 29, 23, 59, 59, -1}, -1},
        {"2016-02-29", {2016, 2, 29, -1, -1, -1, -1}, -1},
        {"2016-2-9", {2016, 2, -1, -1, -1, -1, -1}, -1},
    };
    for (const Case& c : cases) {
        const UniDate parsed(c.text, 2);
        expectFields(parsed, c.f, c.text);
        EXPECT_EQ(parsed.getZoneOffset(), c.zone) << c.text;
    }

    UniDate unchanged(2001, 2, 3, 4, 5, 6, 7, -1, 4, 2);
    EXPECT_TRUE(unchanged.parse(UniStr("201")));
    expectFields(unchanged, {2001, 2, 3, 4, 5, 6, 7}, "short text");
    EXPECT_EQ(unchanged.getZoneOffset(), 4);

    EXPECT_EQ(UniDate(2016, 1, 2, 3, 4, 5, 6, -1, -8, 2).toString(),
              "2016-01-02 03:04:05,006 -0800");
    EXPECT_EQ(UniDate(-1, -1, -1, -1, -1, -1, -1, -1, 0, 2).toString(),
              "YYYY-MM-DD HH:mm:ss,000 +0000");
    EXPECT_EQ(UniDate(2016, 1, 2, 3, 4, 5, 60, -1, 0, 3).toString(), "2016-01-02");
}

TEST(UniDate, OtherLayoutsNeitherParseNorPrint) {
    UniDate date(2016, 11, 15, 8, 12, 31, 42, 2, 1, 3);
    EXPECT_FALSE(date.parse("2016-01-01"));  // layout 3 prints only
    EXPECT_FALSE(date.parse("2016-01-01 00:00:00,000 +0000"));
    expectFields(date, {2016, 11, 15, 8, 12, 31, 42}, "unchanged");
    date.setLayout(4);
    EXPECT_FALSE(date.parse("2016-01-01"));
    EXPECT_EQ(date.toString(), "");
    EXPECT_EQ(date.toString(-1), "");
}

TEST(UniDate, Format) {
    const UniDate date(2016, 11, 5, 8, 2, 3, 7, -1, 0, 2);
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"%y/%m/%d %H:%M:%S.%q", "16/11/05 08:02:03.007"},
        {"%Y-%m-%d", "2016-11-05"},
        {"100%% at %H", "100% at 08"},
        {"%%Y", "2016"},  // "%%" is replaced first
        {"%x %", "%x %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(date.format(c.pattern), c.expected) << c.pattern;
        EXPECT_EQ(date.format(UniStr(c.pattern)), c.expected) << c.pattern;
    }
    EXPECT_EQ(UniDate(2016, 1, 1, 0, 0, 0, 42, -1, 0, 2).format("%q"), "042");
    EXPECT_EQ(UniDate(2016, 1, 1, 0, 0, 0, 420, -1, 0, 2).format("%q"), "420");
}

// --- arithmetic ---------------------------------------------------------------

TEST(UniDate, Subtraction) {
    const UniDate march(2016, 3, 1, 0, 0, 0, 0, -1, 0, 2);
    const UniDate february(2016, 2, 28, 23, 59, 59, 999, -1, 0, 2);
    const UniTimeSpan forward = march - february;
    EXPECT_EQ(forward.getDays(), 1);
    EXPECT_EQ(forward.getSecondsOfDay(), 0u);
    EXPECT_EQ(forward.getMicroseconds(), 1000u);
    const UniTimeSpan backward = february - march;
    EXPECT_TRUE(backward == -forward);
    EXPECT_EQ(backward.getDays(), -2);

    // Zones are not taken into account.
    const UniDate zoned(2016, 3, 1, 0, 0, 0, 0, -1, 5, 2);
    EXPECT_TRUE((zoned - march) == UniTimeSpan());

    // An invalid date gives the zero span.
    const UniDate invalid(2015, 2, 29, 0, 0, 0, 0, -1, 0, 2);
    EXPECT_TRUE((invalid - february) == UniTimeSpan());
    EXPECT_TRUE((march - invalid) == UniTimeSpan());

    // Across far-apart years, in closed form.
    const UniDate early(-400000, 1, 1, 0, 0, 0, 0, -1, 0, 2);
    const UniDate late(400000, 1, 1, 0, 0, 0, 0, -1, 0, 2);
    EXPECT_EQ((late - early).getDays(), 2000 * 146097);
    const UniDate farAway(2000000000, 1, 1, 0, 0, 0, 0, -1, 0, 2);
    EXPECT_TRUE((farAway - early).isMaxSaturated());
    EXPECT_TRUE((early - farAway).isMinSaturated());
}

TEST(UniDate, AddSpan) {
    UniDate date(2015, 12, 31, 23, 0, 0, 0, 4, 0, 2);
    ASSERT_TRUE(date.addSpan(UniTimeSpan(0, 25 * 3600, 0)));
    expectFields(date, {2016, 1, 2, 0, 0, 0, 0}, "25 hours");
    EXPECT_EQ(date.getDayOfWeek(), 6);  // Thursday + 2 days

    // Milliseconds are whole: the rest of the microseconds is dropped.
    UniDate carry(2016, 2, 28, 23, 59, 59, 999, -1, 0, 2);
    ASSERT_TRUE(carry.addSpan(UniTimeSpan(0, 0, 1999)));
    expectFields(carry, {2016, 2, 29, 0, 0, 0, 0}, "millisecond carry");
    EXPECT_EQ(carry.getDayOfWeek(), -1);  // an unknown weekday stays unknown

    // Negative spans move backwards.
    UniDate back(2016, 3, 1, 0, 0, 0, 0, 2, 0, 2);
    ASSERT_TRUE(back.addSpan(-UniTimeSpan(0, 1, 0)));
    expectFields(back, {2016, 2, 29, 23, 59, 59, 0}, "minus one second");
    EXPECT_EQ(back.getDayOfWeek(), 1);
    ASSERT_TRUE(back.addSpan(UniTimeSpan(-366, 1, 0)));
    expectFields(back, {2015, 3, 1, 0, 0, 0, 0}, "minus a leap year");

    // Large spans: 400-year cycles have the same calendar.
    UniDate far(2016, 2, 29, 12, 0, 0, 0, -1, 0, 2);
    ASSERT_TRUE(far.addSpan(UniTimeSpan(146097 * 10, 0, 0)));
    expectFields(far, {6016, 2, 29, 12, 0, 0, 0}, "4000 years");
    UniTimeSpan most;
    most.setMax();
    ASSERT_TRUE(far.addSpan(most));
    EXPECT_TRUE(far.isValid());

    // Refused: an invalid date, and a year beyond the int range.
    UniDate invalid(2015, 2, 29, 0, 0, 0, 0, -1, 0, 2);
    EXPECT_FALSE(invalid.addSpan(UniTimeSpan(1, 0, 0)));
    expectFields(invalid, {2015, 2, 29, 0, 0, 0, 0}, "invalid unchanged");
    UniDate edge(2147483000, 6, 1, 0, 0, 0, 0, -1, 0, 2);
    EXPECT_FALSE(edge.addSpan(UniTimeSpan(365 * 1000, 0, 0)));
    expectFields(edge, {2147483000, 6, 1, 0, 0, 0, 0}, "overflow unchanged");
}

// --- against Python's datetime ------------------------------------------------

// The reference lines of tests/data/UniDate_python.txt were made once with
// tests/data/UniDate_python.py (Python's datetime, fixed seed); see that script.
class UniDatePython : public ::testing::Test {
protected:
    static std::vector<std::string> lines(const std::string& kind) {
        std::ifstream file(UNI_TEST_DATA_DIR "/UniDate_python.txt");
        EXPECT_TRUE(file.good()) << "missing reference file";
        std::vector<std::string> found;
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
        }
        return found;
    }
};

TEST_F(UniDatePython, SubtractionMatches) {
    const std::vector<std::string> cases = lines("sub");
    ASSERT_GE(cases.size(), 100u);
    for (const std::string& line : cases) {
        std::istringstream in(line);
        Fields a{}, b{};
        int days = 0;
        unsigned seconds = 0, micros = 0;
        ASSERT_TRUE(in >> a >> b >> days >> seconds >> micros) << line;
        const UniTimeSpan span = makeDate(a) - makeDate(b);
        EXPECT_EQ(span.getDays(), days) << line;
        EXPECT_EQ(span.getSecondsOfDay(), seconds) << line;
        EXPECT_EQ(span.getMicroseconds(), micros) << line;
        EXPECT_TRUE((makeDate(b) - makeDate(a)) == -span) << line;
    }
}

TEST_F(UniDatePython, AddSpanMatches) {
    const std::vector<std::string> cases = lines("add");
    ASSERT_GE(cases.size(), 100u);
    for (const std::string& line : cases) {
        std::istringstream in(line);
        Fields start{}, expected{};
        int weekday = 0, days = 0, expectedWeekday = 0;
        unsigned seconds = 0, micros = 0;
        ASSERT_TRUE(in >> start >> weekday >> days >> seconds >> micros >> expected >>
                    expectedWeekday)
            << line;
        UniDate date = makeDate(start, weekday);
        ASSERT_TRUE(date.addSpan(UniTimeSpan(days, seconds, micros))) << line;
        expectFields(date, expected, line);
        EXPECT_EQ(date.getDayOfWeek(), expectedWeekday) << line;
    }
}

TEST_F(UniDatePython, CalendarAndLayout0Match) {
    const std::vector<std::string> cases = lines("cal");
    ASSERT_GE(cases.size(), 100u);
    for (const std::string& line : cases) {
        std::istringstream in(line);
        int year = 0, month = 0, day = 0, yday = 0, weekday = 0, leap = 0;
        ASSERT_TRUE(in >> year >> month >> day >> yday >> weekday >> leap) << line;
        std::string text;
        std::getline(in >> std::ws, text);
        EXPECT_EQ(UniDate::dayOfYear(year, month, day), yday) << line;
        EXPECT_EQ(UniDate::isLeapYear(year), leap == 1) << line;

        UniDate parsed(text.c_str(), 0);
        EXPECT_EQ(parsed.getDayOfWeek(), weekday) << line;
        EXPECT_EQ(parsed.getYear(), year) << line;
        EXPECT_EQ(parsed.getMonth(), month) << line;
        EXPECT_EQ(parsed.getDay(), day) << line;
        EXPECT_EQ(parsed.getDayOfYear(), yday) << line;
        EXPECT_TRUE(parsed.isValid()) << line;
        parsed.setWeekdayShown(true);
        EXPECT_EQ(parsed.toString(), text.c_str()) << line;
    }
}

}  // namespace
