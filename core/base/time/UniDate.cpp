#include "base/time/UniDate.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/math/IntClampDetail.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrBuf.h"
#include "base/time/UniDateDetail.h"

using unidate_detail::appendPadded;

namespace {

constexpr int kDaysPer400Years = 146097;
// A span keeps the fraction of its second in microseconds.
constexpr unsigned kMicrosecondsPerMillisecond = 1000;

const char* const kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool isSpaceChar(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The character at index, '\0' past the end.
char charAt(std::string_view text, size_t index) {
    return index < text.size() ? text[index] : '\0';
}

bool isLeap(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The first (up to) three letters of a name: "Tue", "Nov".
void appendAbbreviation(UniStrBuf& out, const char* name) {
    out.append(name, static_cast<int>(strnlen(name, 3)));
}

// Decimal number at the start of a piece of text, read as the core reads
// numbers (leading white space skipped, an optional sign, digits up to the
// first other character, 0 when there are none), but bounded by the piece and
// clamped to the int range instead of overflowing.
int readInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpaceChar(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text_scan::isDigit(text[i]); ++i) {
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// At most count bytes from index from; empty past the end.
std::string_view field(std::string_view text, size_t from, size_t count) {
    return from < text.size() ? text.substr(from, count) : std::string_view();
}

// A fixed-width field of the digit layouts: the number when the text holds the
// whole width and the value lies in min..max, otherwise -1 (missing).
int fixedField(std::string_view text, size_t from, size_t width, int min, int max) {
    const std::string_view digits = field(text, from, width);
    if (digits.size() != width) return -1;
    const int value = readInt(digits);
    return (value >= min && value <= max) ? value : -1;
}

// Pieces of the text between runs of spaces, one at a time; once the text is
// used up every further piece is empty.
class SpaceSplitter {
public:
    explicit SpaceSplitter(std::string_view text) : text_(text) {}

    std::string_view next() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ' ') ++pos_;
        return text_.substr(start, pos_ - start);
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// prefix is lower-case.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(text[i]) != prefix[i]) return false;
    }
    return true;
}

int weekdayFromText(std::string_view name) {
    const char second = lowerAscii(charAt(name, 1));
    switch (lowerAscii(charAt(name, 0))) {
        case 'f':
            return 5;
        case 'm':
            return 1;
        case 's':
            return second == 'a' ? 6 : 0;
        case 't':
            return second == 'h' ? 4 : 2;
        case 'w':
            return 3;
        default:
            return -1;
    }
}

int monthFromText(std::string_view name) {
    const char second = lowerAscii(charAt(name, 1));
    const char third = lowerAscii(charAt(name, 2));
    switch (lowerAscii(charAt(name, 0))) {
        case 'a':
            return second == 'u' ? 8 : 4;
        case 'd':
            return 12;
        case 'f':
            return 2;
        case 'j':
            if (second != 'u') return 1;
            return third == 'l' ? 7 : 6;
        case 'm':
            return third == 'y' ? 5 : 3;
        case 'n':
            return 11;
        case 'o':
            return 10;
        case 's':
            return 9;
        default:
            return -1;
    }
}

// Zone abbreviations, tested in this order as prefixes of the lower-cased name,
// so that the first entry that fits wins.
struct ZoneName {
    const char* prefix;
    int hours;
};
// clang-format off
constexpr ZoneName kZoneNames[] = {
    {"gmt", 0},    {"wet", 0},    {"utc", 0},  {"ut", 0},    {"bst", 1},   {"ist", 1},
    {"cet", 1},    {"west", 1},   {"cest", 2}, {"eet", 2},   {"eest", 3},  {"msk", 3},
    {"bt", 3},     {"msd", 4},    {"wat", -1}, {"at", -2},   {"ast", -4},  {"edt", -4},
    {"adt", -3},   {"est", -5},   {"cdt", -5}, {"cst", -6},  {"mdt", -6},  {"mst", -7},
    {"pdt", -7},   {"pst", -8},   {"akdt", -8}, {"akst", -9}, {"yst", -9},  {"hst", -10},
    {"cat", -10},  {"aest", 10},  {"nt", -11}, {"aedt", 11}, {"awst", 8},  {"cct", 8},
    {"jst", 9},    {"gst", 10},   {"idle", 12}, {"nzst", 12}, {"idlw", -12},
};
// clang-format on

// Military zone letters: a..i east 1..9, j local (0), k..m east 10..12,
// n..y west 1..12; z and anything else 0.
int militaryZoneHours(char letter) {
    const char c = lowerAscii(letter);
    if (c >= 'a' && c <= 'i') return c - 'a' + 1;
    if (c >= 'k' && c <= 'm') return c - 'k' + 10;
    if (c >= 'n' && c <= 'y') return -(c - 'n' + 1);
    return 0;
}

// The hour offset that follows a zone name ("+2" in "GMT+2"). The numeric form
// of mail and HTTP dates, a sign and four digits "hhmm", counts its hours only.
int readZoneHours(std::string_view text) {
    if (text.size() == 5 && (text[0] == '+' || text[0] == '-') && text_scan::isDigit(text[1]) &&
        text_scan::isDigit(text[2]) && text_scan::isDigit(text[3]) && text_scan::isDigit(text[4])) {
        const int hours = (text[1] - '0') * 10 + (text[2] - '0');
        return text[0] == '-' ? -hours : hours;
    }
    return readInt(text);
}

int zoneOffsetFromText(std::string_view text) {
    if (text.empty()) return 0;
    int hours = 0;
    size_t prefixLength = 0;
    bool named = false;
    for (const ZoneName& zone : kZoneNames) {
        if (startsWithIgnoreCase(text, zone.prefix)) {
            hours = zone.hours;
            prefixLength = std::strlen(zone.prefix);
            named = true;
            break;
        }
    }
    if (!named) {
        const char second = lowerAscii(charAt(text, 1));
        if (text[0] == '+' || text[0] == '-') {
            // A bare offset ("+0100", "-5"): the whole text is the number.
        } else if (text.size() == 1 || second < 'a' || second > 'z') {
            hours = militaryZoneHours(text[0]);
            prefixLength = 1;
        }
        // Otherwise an unknown word, which reads as the number 0.
    }
    return int_clamp_detail::clampToInt(static_cast<long long>(hours) +
                                        readZoneHours(text.substr(prefixLength)));
}

// Years before the given one that are leap years, counted from year 0 of the
// proleptic Gregorian calendar (negative for years before 0).
long long leapYearsBefore(long long year) {
    const long long y = year - 1;
    auto floorDiv = [](long long a, long long b) {
        return a / b - ((a % b != 0 && a < 0) ? 1 : 0);
    };
    return floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + 1;
}

// Days from January 1 of year `from` to January 1 of year `to`.
long long daysBetweenYears(long long from, long long to) {
    return (to - from) * 365 + leapYearsBefore(to) - leapYearsBefore(from);
}

}  // namespace

UniDate::UniDate(bool now, int layout) : layout_(layout) {
    if (now) setToNow();
}

UniDate::UniDate(int year, int month, int day, int hour, int minute, int second, int millisecond,
                 int dayOfWeek, int zoneOffset, int layout)
    : layout_(layout),
      year_(year),
      month_(month),
      day_(day),
      hour_(hour),
      minute_(minute),
      second_(second),
      millisecond_(millisecond),
      dayOfWeek_(dayOfWeek),
      zoneOffset_(zoneOffset) {}

UniDate::UniDate(const char* text, int layout) : layout_(layout) {
    parse(text);
}

UniDate::UniDate(const UniStrAbstract& text, int layout) : layout_(layout) {
    parse(text);
}

UniDate::~UniDate() = default;

int UniDate::getDayOfYear() const {
    return dayOfYear(year_, month_, day_);
}

bool UniDate::setToNow() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) return false;
    year_ = local.tm_year + 1900;
    month_ = local.tm_mon + 1;
    day_ = local.tm_mday;
    hour_ = local.tm_hour;
    minute_ = local.tm_min;
    second_ = local.tm_sec;
    dayOfWeek_ = local.tm_wday;
    // The system's own offset, cut to whole hours (a zone of +5:30 gives 5):
    // exact whichever day or year UTC is in at the moment.
    zoneOffset_ = static_cast<int>(local.tm_gmtoff / 3600);
    return true;
}

bool UniDate::isValid() const {
    if (month_ < 1 || month_ > 12) return false;
    if (day_ < 1 || day_ > daysInMonth(month_, isLeapYear(year_))) return false;
    if (hour_ < 0 || hour_ > 23) return false;
    if (minute_ < 0 || minute_ > 59 || second_ < 0 || second_ > 59) return false;
    return millisecond_ >= 0 && millisecond_ <= 999;
}

int UniDate::compare(const UniDate& other) const {
    const int32_t mine[] = {year_, month_, day_, hour_, minute_, second_, millisecond_};
    const int32_t theirs[] = {other.year_,   other.month_,  other.day_,        other.hour_,
                              other.minute_, other.second_, other.millisecond_};
    for (size_t i = 0; i < sizeof(mine) / sizeof(mine[0]); ++i) {
        if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

UniStr UniDate::toString() const {
    return toString(layout_);
}

UniStr UniDate::toString(int layout) const {
    UniStrBuf text;
    switch (layout) {
        case LAYOUT_RFC1123:
            if (weekdayShown_) {
                appendAbbreviation(text, weekdayName(dayOfWeek_));
                text.append(", ");
            }
            text.append(day_);
            text.append(' ');
            appendAbbreviation(text, monthName(month_));
            text.append(' ');
            text.append(year_);
            text.append(' ');
            appendPadded(text, hour_, 2);
            text.append(':');
            appendPadded(text, minute_, 2);
            text.append(':');
            appendPadded(text, second_, 2);
            text.append(" GMT");
            if (zoneOffset_ > 0) text.append('+');
            if (zoneOffset_ != 0) text.append(zoneOffset_);
            break;
        case LAYOUT_DIGITS: {
            // Written up to the first field the date does not have.
            const int32_t fields[] = {year_, month_, day_, hour_, minute_, second_, millisecond_};
            const int widths[] = {1, 2, 2, 2, 2, 2, 3};
            for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]) && fields[i] >= 0; ++i) {
                appendPadded(text, fields[i], widths[i]);
            }
            break;
        }
        case LAYOUT_ISO:
        case LAYOUT_DATE_ONLY: {
            // A missing (negative) field shows as its placeholder.
            auto put = [&text](int32_t value, int width, const char* placeholder) {
                if (value < 0) {
                    text.append(placeholder);
                } else {
                    appendPadded(text, value, width);
                }
            };
            put(year_, 1, "YYYY");
            text.append('-');
            put(month_, 2, "MM");
            text.append('-');
            put(day_, 2, "DD");
            if (layout == LAYOUT_DATE_ONLY) break;
            text.append(' ');
            put(hour_, 2, "HH");
            text.append(':');
            put(minute_, 2, "mm");
            text.append(':');
            put(second_, 2, "ss");
            text.append(',');
            put(millisecond_, 3, "000");
            text.append(' ');
            text.append(zoneText());
            break;
        }
        default:
            break;
    }
    return UniStr(text);
}

UniStr UniDate::format(const char* pattern) const {
    UniStrBuf text(pattern);
    // One after the other, as documented: "%%" goes first, so "%%Y" ends up
    // as the year too.
    text.replaceAll("%%", "%");
    const UniStr year = unidate_detail::padded(year_, 1);
    text.replaceAll("%Y", year.c_str());
    text.replaceAll("%y", year.substring(2).c_str());
    text.replaceAll("%m", unidate_detail::padded(month_, 2).c_str());
    text.replaceAll("%d", unidate_detail::padded(day_, 2).c_str());
    text.replaceAll("%H", unidate_detail::padded(hour_, 2).c_str());
    text.replaceAll("%M", unidate_detail::padded(minute_, 2).c_str());
    text.replaceAll("%S", unidate_detail::padded(second_, 2).c_str());
    text.replaceAll("%q", unidate_detail::padded(millisecond_, 3).c_str());
    return UniStr(text);
}

UniStr UniDate::format(const UniStrAbstract& pattern) const {
    return format(pattern.c_str());
}

bool UniDate::parse(const char* text) {
    return parseText(text != nullptr ? std::string_view(text) : std::string_view());
}

bool UniDate::parse(const UniStrAbstract& text) {
    return parseText(text.view());
}

bool UniDate::parseText(std::string_view view) {
    switch (layout_) {
        case LAYOUT_RFC1123:
            parseRfc1123(view);
            return true;
        case LAYOUT_DIGITS:
            parseDigits(view);
            return true;
        case LAYOUT_ISO:
            parseIso(view);
            return true;
        default:
            return false;
    }
}

// "[Tue, ]15 Nov 2016 08:12:31 GMT+1": pieces between spaces; a first piece
// ending in "," is the weekday. Missing pieces read as empty text.
void UniDate::parseRfc1123(std::string_view text) {
    SpaceSplitter pieces(text);
    std::string_view piece = pieces.next();
    if (!piece.empty() && piece.back() == ',') {
        dayOfWeek_ = weekdayFromText(piece.substr(0, piece.size() - 1));
        piece = pieces.next();
    }
    day_ = readInt(piece);
    month_ = monthFromText(pieces.next());
    year_ = readInt(pieces.next());
    if (year_ <= 99) year_ += 2000;

    std::string_view time = pieces.next();
    int32_t* const clock[] = {&hour_, &minute_, &second_};
    for (int32_t* part : clock) {
        const size_t colon = time.find(':');
        *part = readInt(time.substr(0, colon));
        time = colon == std::string_view::npos ? std::string_view() : time.substr(colon + 1);
    }
    zoneOffset_ = zoneOffsetFromText(pieces.next());
}

// Digits at fixed places: yyyyMMddHHmmssSSS.
void UniDate::parseDigits(std::string_view text) {
    if (text.size() <= 3) return;
    year_ = readInt(field(text, 0, 4));
    const int month = readInt(field(text, 4, 2));
    month_ = (month >= 1 && month <= 12) ? month : -1;
    day_ = fixedField(text, 6, 2, 1, 31);
    hour_ = fixedField(text, 8, 2, 0, 24);
    minute_ = fixedField(text, 10, 2, 0, 59);
    second_ = fixedField(text, 12, 2, 0, 59);
    millisecond_ = fixedField(text, 14, 3, 0, 999);
}

// Fixed places of "yyyy-MM-dd HH:mm:ss,SSS +zz00":
//                  0    5  8  11 14 17  21  24
void UniDate::parseIso(std::string_view text) {
    if (text.size() <= 3) return;
    year_ = readInt(field(text, 0, 4));
    const int month = readInt(field(text, 5, 2));
    month_ = (month >= 1 && month <= 12) ? month : -1;
    day_ = fixedField(text, 8, 2, 1, 31);
    hour_ = fixedField(text, 11, 2, 0, 24);
    minute_ = fixedField(text, 14, 2, 0, 59);
    second_ = fixedField(text, 17, 2, 0, 59);
    millisecond_ = fixedField(text, 20, 3, 0, 999);

    const std::string_view zoneHours = field(text, 25, 2);
    if (zoneHours.size() != 2) {
        zoneOffset_ = -1;
        return;
    }
    const int hours = readInt(zoneHours);
    if (hours < 0 || hours >= 25) {
        zoneOffset_ = 0;
    } else {
        zoneOffset_ = field(text, 24, 1) == "-" ? -hours : hours;
    }
}

UniTimeSpan UniDate::operator-(const UniDate& other) const {
    if (compare(other) < 0) {
        // Negation keeps a saturated span as it is, so the sign of a
        // saturated result is turned here.
        const UniTimeSpan reverse = other - *this;
        if (!reverse.isMaxSaturated()) return -reverse;
        UniTimeSpan lowest;
        lowest.setMin();
        return lowest;
    }
    if (!isValid() || !other.isValid()) return UniTimeSpan();

    int milliseconds = millisecond_ - other.millisecond_;
    int borrow = 0;
    if (milliseconds < 0) {
        milliseconds += 1000;
        borrow = 1;
    }
    int seconds = (hour_ - other.hour_) * 3600 + (minute_ - other.minute_) * 60 + second_ -
                  other.second_ - borrow;
    borrow = 0;
    if (seconds < 0) {
        seconds += 86400;
        borrow = 1;
    }
    const long long days = static_cast<long long>(getDayOfYear()) - other.getDayOfYear() +
                           daysBetweenYears(other.year_, year_) - borrow;
    UniTimeSpan span(0, static_cast<unsigned>(seconds),
                     static_cast<unsigned>(milliseconds) * kMicrosecondsPerMillisecond);
    span.addDays(days);
    return span;
}

bool UniDate::addSpan(const UniTimeSpan& span) {
    if (!isValid()) return false;

    // Time of day first, carrying upwards; every part stays non-negative.
    long long millisecond = millisecond_ + span.getMicroseconds() / kMicrosecondsPerMillisecond;
    long long second =
        second_ + static_cast<long long>(span.getSecondsOfDay()) + millisecond / 1000;
    millisecond %= 1000;
    long long minute = minute_ + second / 60;
    second %= 60;
    long long hour = hour_ + minute / 60;
    minute %= 60;
    long long days = static_cast<long long>(span.getDays()) + hour / 24;
    hour %= 24;

    // Then whole days, moving the calendar date; whole 400-year cycles (which
    // have the same calendar) first, the rest a month at a time.
    long long year = year_;
    int month = month_;
    int day = day_;
    long long remaining = days;
    year += remaining / kDaysPer400Years * 400;
    remaining %= kDaysPer400Years;
    auto monthLength = [&year, &month] { return daysInMonth(month, isLeap(year)); };
    while (remaining > 0) {
        const int length = monthLength();
        if (day + remaining <= length) {
            day += static_cast<int>(remaining);
            break;
        }
        remaining -= length - day + 1;
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    while (remaining < 0) {
        if (day + remaining >= 1) {
            day += static_cast<int>(remaining);
            break;
        }
        remaining += day;
        if (--month < 1) {
            month = 12;
            --year;
        }
        day = monthLength();
    }
    if (year < INT_MIN || year > INT_MAX) return false;

    year_ = static_cast<int32_t>(year);
    month_ = month;
    day_ = day;
    hour_ = static_cast<int32_t>(hour);
    minute_ = static_cast<int32_t>(minute);
    second_ = static_cast<int32_t>(second);
    millisecond_ = static_cast<int32_t>(millisecond);
    // A weekday that was known moves with the date.
    if (dayOfWeek_ >= 0 && dayOfWeek_ <= 6) {
        dayOfWeek_ = static_cast<int32_t>(((dayOfWeek_ + days % 7) % 7 + 7) % 7);
    }
    return true;
}

UniStr UniDate::zoneText() const {
    UniStrBuf text;
    text.append(zoneOffset_ < 0 ? '-' : '+');
    appendPadded(text, zoneOffset_ < 0 ? -static_cast<long long>(zoneOffset_) : zoneOffset_, 2);
    text.append("00");
    return UniStr(text);
}

bool UniDate::isLeapYear(int year) {
    return isLeap(year);
}

int UniDate::daysInMonth(int month, bool leap) {
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && leap) ? 29 : kLengths[month - 1];
}

int UniDate::dayOfYear(int year, int month, int day) {
    if (month < 1 || month > 12) return -1;
    const bool leap = isLeapYear(year);
    int days = day - 1;
    for (int m = 1; m < month; ++m) days += daysInMonth(m, leap);
    return days;
}

const char* UniDate::weekdayName(int dayOfWeek) {
    return (dayOfWeek >= 0 && dayOfWeek <= 6) ? kWeekdayNames[dayOfWeek] : "";
}

const char* UniDate::monthName(int month) {
    return (month >= 1 && month <= 12) ? kMonthNames[month - 1] : "";
}

int UniDate::weekdayFromName(const char* name) {
    return name != nullptr ? weekdayFromText(name) : -1;
}

int UniDate::monthFromName(const char* name) {
    return name != nullptr ? monthFromText(name) : -1;
}

int UniDate::zoneOffsetFromName(const char* name) {
    return name != nullptr ? zoneOffsetFromText(name) : 0;
}
