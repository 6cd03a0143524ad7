#pragma once

#include <cstdint>
#include <string_view>

#include "base/text/UniStr.h"
#include "base/time/UniTimeSpan.h"

// A calendar date and time of day with a zone offset in whole hours, and a
// default text layout:
//   0  RFC 1123-like:  [Tue, ]15 Nov 2016 08:12:31 GMT+1
//   1  compact digits: 20161115081231042 (stops before the first missing field)
//   2  ISO-like:       2016-11-15 08:12:31,042 +0100
//   3  date only:      2016-11-15
// Layouts 0 to 2 parse as well as print. Parsing never fails: a field the text
// does not give (or gives out of range) becomes -1, so callers check isValid().
// A plain value without locks.
class UniDate {
public:
    static constexpr int LAYOUT_RFC1123 = 0;
    static constexpr int LAYOUT_DIGITS = 1;
    static constexpr int LAYOUT_ISO = 2;
    static constexpr int LAYOUT_DATE_ONLY = 3;

    // All fields 0, dayOfWeek -1, zone 0; with now, set to the local time.
    explicit UniDate(bool now = false, int layout = LAYOUT_RFC1123);
    // Stores the values unchanged.
    UniDate(int year, int month, int day, int hour, int minute, int second, int millisecond,
            int dayOfWeek, int zoneOffset, int layout);
    // As UniDate(false, layout), then parse(text).
    UniDate(const char* text, int layout);
    UniDate(const UniStrAbstract& text, int layout);
    UniDate(const UniDate& other) = default;
    UniDate& operator=(const UniDate& other) = default;
    virtual ~UniDate();

    // 0-based day of the year (January 1 is 0).
    virtual int getDayOfYear() const;
    // 0 = Sunday .. 6 = Saturday, as set by setToNow or a parsed weekday; -1
    // when not set.
    virtual int getDayOfWeek() const { return dayOfWeek_; }
    virtual void setYear(int year) { year_ = year; }
    virtual void setMonth(int month) { month_ = month; }
    virtual void setDay(int day) { day_ = day; }
    virtual void setHour(int hour) { hour_ = hour; }
    virtual void setMinute(int minute) { minute_ = minute; }
    virtual void setSecond(int second) { second_ = second; }
    virtual void setMillisecond(int millisecond) { millisecond_ = millisecond; }
    virtual int getYear() const { return year_; }
    virtual int getMonth() const { return month_; }
    virtual int getDay() const { return day_; }
    virtual int getHour() const { return hour_; }
    virtual int getMinute() const { return minute_; }
    virtual int getSecond() const { return second_; }
    virtual int getMillisecond() const { return millisecond_; }
    // Whole hours east of UTC.
    virtual int getZoneOffset() const { return zoneOffset_; }

    // The local time from the system clock in whole seconds (millisecond is
    // left as it is); false when the system cannot convert the time.
    virtual bool setToNow();
    // Month 1..12, day within the month (February 29 in leap years only),
    // hour 0..23, minute and second 0..59, millisecond 0..999.
    virtual bool isValid() const;
    // -1, 0 or 1 by year, month, day, hour, minute, second, millisecond;
    // zone and weekday are not compared.
    virtual int compare(const UniDate& other) const;
    // In the date's own layout, or in the one given; the empty text for a
    // layout outside 0..3.
    virtual UniStr toString() const;
    virtual UniStr toString(int layout) const;
    // Replaces, in this order, "%%" by "%", then "%Y" (year), "%y" (year without
    // its first two characters), "%m", "%d", "%H", "%M", "%S" (two digits each)
    // and "%q" (millisecond, three digits); other text stays.
    virtual UniStr format(const char* pattern) const;
    UniStr format(const UniStrAbstract& pattern) const;

    void setDayOfWeek(int dayOfWeek) { dayOfWeek_ = dayOfWeek; }
    void setZoneOffset(int hours) { zoneOffset_ = hours; }
    int getLayout() const { return layout_; }
    void setLayout(int layout) { layout_ = layout; }
    // When set, layout 0 begins with the weekday ("Tue, ").
    bool isWeekdayShown() const { return weekdayShown_; }
    void setWeekdayShown(bool shown) { weekdayShown_ = shown; }

    // Reads the text in the date's own layout; true for layouts 0 to 2, false
    // (nothing changed) for any other.
    bool parse(const char* text);
    bool parse(const UniStrAbstract& text);

    // this - other, ignoring zones; the zero span when either date is invalid.
    UniTimeSpan operator-(const UniDate& other) const;
    // Moves the date by the span (forwards or backwards), keeping it valid;
    // false, date unchanged, when the date is not valid or the year would
    // leave the int range.
    bool addSpan(const UniTimeSpan& span);

    // "+0200" for 2, "-0500" for -5.
    UniStr zoneText() const;

    static bool isLeapYear(int year);
    // 31, 28 or 29, ...; 0 for a month outside 1..12.
    static int daysInMonth(int month, bool leap);
    // 0-based (January 1 is 0); -1 for a month outside 1..12.
    static int dayOfYear(int year, int month, int day);
    // "Sunday".."Saturday" for 0..6, "January".."December" for 1..12,
    // otherwise the empty text.
    static const char* weekdayName(int dayOfWeek);
    static const char* monthName(int month);
    // By the first letters, ignoring case; -1 when none fits.
    static int weekdayFromName(const char* name);
    static int monthFromName(const char* name);
    // Zone abbreviations ("GMT", "EST", "CEST", ...), military letters, and an
    // hour offset following them ("GMT+2"); 0 for text it does not know.
    static int zoneOffsetFromName(const char* name);

private:
    bool parseText(std::string_view text);
    void parseRfc1123(std::string_view text);
    void parseDigits(std::string_view text);
    void parseIso(std::string_view text);

    int32_t layout_ = LAYOUT_RFC1123;
    bool weekdayShown_ = false;
    int32_t year_ = 0;
    int32_t month_ = 0;
    int32_t day_ = 0;
    int32_t hour_ = 0;
    int32_t minute_ = 0;
    int32_t second_ = 0;
    int32_t millisecond_ = 0;
    int32_t dayOfWeek_ = -1;
    int32_t zoneOffset_ = 0;
};
