#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// A signed duration of days, seconds of the day and microseconds.
//
// The value is days * 86400 s + seconds + microseconds, with seconds in
// 0..86399 and microseconds in 0..999999 at all times, so a negative span has
// negative days: -1 second is (-1, 86399, 0).
//
// Days stay within -999999999..999999999. A result outside that range saturates:
// the span then holds the minimum (-999999999, 0, 0) or the maximum
// (999999999, 86399, 999999) and remembers which bound it hit. A saturated span
// stays as it is under further arithmetic.
class UniTimeSpan {
public:
    static constexpr int32_t MAX_DAYS = 999999999;
    static constexpr int32_t MIN_DAYS = -999999999;
    static constexpr uint32_t SECONDS_PER_DAY = 86400;
    static constexpr uint32_t MICROS_PER_SECOND = 1000000;

    UniTimeSpan(int days = 0, unsigned seconds = 0, unsigned microseconds = 0);
    UniTimeSpan(const UniTimeSpan& other) = default;
    UniTimeSpan& operator=(const UniTimeSpan& other) = default;

    // Normalises: microseconds carry into seconds, seconds into days; a day
    // count outside the range saturates (seconds and microseconds are then
    // ignored).
    void set(int days, unsigned seconds, unsigned microseconds);
    void setMax();
    void setMin();

    int32_t getDays() const { return days_; }
    uint32_t getSecondsOfDay() const { return seconds_; }
    uint32_t getMicroseconds() const { return microseconds_; }
    bool isMinSaturated() const { return minSaturated_; }
    bool isMaxSaturated() const { return maxSaturated_; }
    bool isSaturated() const { return minSaturated_ || maxSaturated_; }
    bool isNegative() const { return days_ < 0; }

    // Clock-face parts: hours = days * 24 + seconds / 3600 (so a negative span
    // has negative hours), minutes = seconds % 3600 / 60, seconds = seconds % 60.
    int64_t getHours() const;
    int getMinutes() const;
    int getSeconds() const;

    // Exact negative; a saturated span is returned unchanged.
    UniTimeSpan operator-() const;

    // When either operand is saturated the result is the left operand.
    UniTimeSpan operator+(const UniTimeSpan& other) const;
    UniTimeSpan operator-(const UniTimeSpan& other) const;
    UniTimeSpan& operator+=(const UniTimeSpan& other);
    UniTimeSpan& operator-=(const UniTimeSpan& other);

    // Shift by a count of units (negative counts move backwards); a saturated
    // span is left unchanged, a result outside the range saturates.
    UniTimeSpan& addDays(int64_t days);
    UniTimeSpan& addSeconds(int64_t seconds);
    UniTimeSpan& addMicroseconds(int64_t microseconds);
    UniTimeSpan& subtractSeconds(int64_t seconds);
    UniTimeSpan& subtractMicroseconds(int64_t microseconds);

    // Order of two unsaturated spans: by days, seconds, microseconds. With a
    // saturated operand ==, < and <= are false, while !=, > and >= are true.
    bool operator==(const UniTimeSpan& other) const;
    bool operator!=(const UniTimeSpan& other) const;
    bool operator<(const UniTimeSpan& other) const;
    bool operator<=(const UniTimeSpan& other) const;
    bool operator>(const UniTimeSpan& other) const;
    bool operator>=(const UniTimeSpan& other) const;

    // Three-way: -1, 0 or 1. A saturated left operand gives -1 against an
    // unsaturated one and 0 against a saturated one; an unsaturated left
    // operand gives 1 against a saturated one.
    int compare(const UniTimeSpan& other) const;

    // Replaces, in this order, "%%" by "%", "%H" by getHours, "%M" by getMinutes
    // and "%S" by getSeconds, each with a leading "0" for values 0 to 9:
    // "%H:%M:%S" on 1 day 2 h 3 min 9 s gives "26:03:09".
    UniStr format(const char* pattern) const;
    UniStr format(const UniStrAbstract& pattern) const;

private:
    int32_t days_ = 0;
    uint32_t seconds_ = 0;
    uint32_t microseconds_ = 0;
    bool minSaturated_ = false;
    bool maxSaturated_ = false;
};
