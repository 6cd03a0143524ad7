#include "chat/xmpp/DateTime.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace xmpp::datetime {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// "CCYY-MM-DDThh:mm:ss": the fixed part of every date-time.
constexpr size_t kFixedLength = 19;

bool digitsAt(const std::string& text, size_t at, size_t count, int* value) {
    if (at + count > text.size()) return false;
    int result = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::string toString(int64_t microsecondsUtc) {
    int64_t seconds = microsecondsUtc / kMicrosPerSecond;
    int64_t fraction = microsecondsUtc % kMicrosPerSecond;
    if (fraction < 0) {
        fraction += kMicrosPerSecond;
        --seconds;
    }
    const time_t asTime = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&asTime, &parts);
    char text[48];
    int length =
        snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                 parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string result(text, static_cast<size_t>(length));
    if (fraction != 0) {
        char digits[8];
        snprintf(digits, sizeof(digits), "%06lld", static_cast<long long>(fraction));
        std::string fractionText(digits);
        while (!fractionText.empty() && fractionText.back() == '0') fractionText.pop_back();
        result += "." + fractionText;
    }
    return result + "Z";
}

int64_t fromString(const std::string& text) {
    int year, month, day, hour, minute, second;
    if (text.size() < kFixedLength || !digitsAt(text, 0, 4, &year) || text[4] != '-' ||
        !digitsAt(text, 5, 2, &month) || text[7] != '-' || !digitsAt(text, 8, 2, &day) ||
        text[10] != 'T' || !digitsAt(text, 11, 2, &hour) || text[13] != ':' ||
        !digitsAt(text, 14, 2, &minute) || text[16] != ':' || !digitsAt(text, 17, 2, &second)) {
        return kNotATime;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return kNotATime;
    }
    size_t at = kFixedLength;
    int64_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int64_t scale = kMicrosPerSecond / 10;
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return kNotATime;
    }
    int64_t offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offsetHours, offsetMinutes;
        if (!digitsAt(text, at + 1, 2, &offsetHours) || at + 3 >= text.size() ||
            text[at + 3] != ':' || !digitsAt(text, at + 4, 2, &offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59) {
            return kNotATime;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return kNotATime;
    }
    if (at != text.size()) return kNotATime;
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                            second - offsetSeconds;
    return seconds * kMicrosPerSecond + fraction;
}

int64_t nowUtc() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond + now.tv_usec;
}

}  // namespace xmpp::datetime
