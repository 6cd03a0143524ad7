#include "base/time/UniTimeSpan.h"

#include "base/text/UniStrBuf.h"
#include "base/time/UniDateDetail.h"

namespace {

// Wide enough for the sum of two spans' components plus any 64-bit count of
// microseconds, so normalisation never overflows before it saturates.
using Wide = __int128;

constexpr Wide kWideMicrosPerSecond = UniTimeSpan::MICROS_PER_SECOND;
constexpr Wide kSecondsPerDay = UniTimeSpan::SECONDS_PER_DAY;

// Division rounding towards minus infinity, so that a negative remainder
// borrows from the next larger unit.
Wide floorDiv(Wide value, Wide divisor) {
    Wide quotient = value / divisor;
    if (value % divisor != 0 && value < 0) --quotient;
    return quotient;
}

// Carries microseconds into seconds and seconds into days (borrowing for
// negative components), then saturates a day count outside the range.
void normalise(UniTimeSpan& span, Wide days, Wide seconds, Wide micros) {
    Wide carry = floorDiv(micros, kWideMicrosPerSecond);
    micros -= carry * kWideMicrosPerSecond;
    seconds += carry;
    carry = floorDiv(seconds, kSecondsPerDay);
    seconds -= carry * kSecondsPerDay;
    days += carry;
    if (days > UniTimeSpan::MAX_DAYS) {
        span.setMax();
    } else if (days < UniTimeSpan::MIN_DAYS) {
        span.setMin();
    } else {
        span.set(static_cast<int>(days), static_cast<unsigned>(seconds),
                 static_cast<unsigned>(micros));
    }
}

}  // namespace

UniTimeSpan::UniTimeSpan(int days, unsigned seconds, unsigned microseconds) {
    set(days, seconds, microseconds);
}

void UniTimeSpan::set(int days, unsigned seconds, unsigned microseconds) {
    minSaturated_ = false;
    maxSaturated_ = false;
    if (days > MAX_DAYS) {
        setMax();
        return;
    }
    if (days < MIN_DAYS) {
        setMin();
        return;
    }
    if (seconds < SECONDS_PER_DAY && microseconds < MICROS_PER_SECOND) {
        days_ = days;
        seconds_ = seconds;
        microseconds_ = microseconds;
        return;
    }
    // The carry may push the days past the range as well; that saturates too.
    normalise(*this, days, seconds, microseconds);
}

void UniTimeSpan::setMax() {
    days_ = MAX_DAYS;
    seconds_ = SECONDS_PER_DAY - 1;
    microseconds_ = MICROS_PER_SECOND - 1;
    minSaturated_ = false;
    maxSaturated_ = true;
}

void UniTimeSpan::setMin() {
    days_ = MIN_DAYS;
    seconds_ = 0;
    microseconds_ = 0;
    minSaturated_ = true;
    maxSaturated_ = false;
}

int64_t UniTimeSpan::getHours() const {
    return static_cast<int64_t>(days_) * 24 + seconds_ / 3600;
}

int UniTimeSpan::getMinutes() const {
    return static_cast<int>(seconds_ % 3600 / 60);
}

int UniTimeSpan::getSeconds() const {
    return static_cast<int>(seconds_ % 60);
}

UniTimeSpan UniTimeSpan::operator-() const {
    if (isSaturated()) return *this;
    UniTimeSpan result;
    normalise(result, -Wide(days_), -Wide(seconds_), -Wide(microseconds_));
    return result;
}

UniTimeSpan UniTimeSpan::operator+(const UniTimeSpan& other) const {
    UniTimeSpan result(*this);
    result += other;
    return result;
}

UniTimeSpan UniTimeSpan::operator-(const UniTimeSpan& other) const {
    UniTimeSpan result(*this);
    result -= other;
    return result;
}

UniTimeSpan& UniTimeSpan::operator+=(const UniTimeSpan& other) {
    if (isSaturated() || other.isSaturated()) return *this;
    normalise(*this, Wide(days_) + other.days_, Wide(seconds_) + other.seconds_,
              Wide(microseconds_) + other.microseconds_);
    return *this;
}

UniTimeSpan& UniTimeSpan::operator-=(const UniTimeSpan& other) {
    if (isSaturated() || other.isSaturated()) return *this;
    normalise(*this, Wide(days_) - other.days_, Wide(seconds_) - other.seconds_,
              Wide(microseconds_) - other.microseconds_);
    return *this;
}

UniTimeSpan& UniTimeSpan::addDays(int64_t days) {
    if (!isSaturated()) normalise(*this, Wide(days_) + days, seconds_, microseconds_);
    return *this;
}

UniTimeSpan& UniTimeSpan::addSeconds(int64_t seconds) {
    if (!isSaturated()) normalise(*this, days_, Wide(seconds_) + seconds, microseconds_);
    return *this;
}

UniTimeSpan& UniTimeSpan::addMicroseconds(int64_t microseconds) {
    if (!isSaturated()) normalise(*this, days_, seconds_, Wide(microseconds_) + microseconds);
    return *this;
}

UniTimeSpan& UniTimeSpan::subtractSeconds(int64_t seconds) {
    if (!isSaturated()) normalise(*this, days_, Wide(seconds_) - seconds, microseconds_);
    return *this;
}

UniTimeSpan& UniTimeSpan::subtractMicroseconds(int64_t microseconds) {
    if (!isSaturated()) normalise(*this, days_, seconds_, Wide(microseconds_) - microseconds);
    return *this;
}

int UniTimeSpan::compare(const UniTimeSpan& other) const {
    if (isSaturated()) return other.isSaturated() ? 0 : -1;
    if (other.isSaturated()) return 1;
    if (days_ != other.days_) return days_ < other.days_ ? -1 : 1;
    if (seconds_ != other.seconds_) return seconds_ < other.seconds_ ? -1 : 1;
    if (microseconds_ != other.microseconds_) return microseconds_ < other.microseconds_ ? -1 : 1;
    return 0;
}

// A saturated span stands for "beyond the range": it is never equal to, below
// or at most anything, and always unequal to, above and at least anything.
bool UniTimeSpan::operator==(const UniTimeSpan& other) const {
    return !isSaturated() && !other.isSaturated() && compare(other) == 0;
}

bool UniTimeSpan::operator!=(const UniTimeSpan& other) const {
    return !(*this == other);
}

bool UniTimeSpan::operator<(const UniTimeSpan& other) const {
    return !isSaturated() && !other.isSaturated() && compare(other) < 0;
}

bool UniTimeSpan::operator<=(const UniTimeSpan& other) const {
    return !isSaturated() && !other.isSaturated() && compare(other) <= 0;
}

bool UniTimeSpan::operator>(const UniTimeSpan& other) const {
    return !(*this <= other);
}

bool UniTimeSpan::operator>=(const UniTimeSpan& other) const {
    return !(*this < other);
}

UniStr UniTimeSpan::format(const char* pattern) const {
    UniStrBuf text(pattern);
    // One after the other, so that "%%H" turns into "%H" and then the hours.
    text.replaceAll("%%", "%");
    text.replaceAll("%H", unidate_detail::padded(getHours(), 2).c_str());
    text.replaceAll("%M", unidate_detail::padded(getMinutes(), 2).c_str());
    text.replaceAll("%S", unidate_detail::padded(getSeconds(), 2).c_str());
    return UniStr(text);
}

UniStr UniTimeSpan::format(const UniStrAbstract& pattern) const {
    return format(pattern.c_str());
}
