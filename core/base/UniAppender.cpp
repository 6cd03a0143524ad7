#include "base/UniAppender.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "base/UniLogger.h"

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Replaces every occurrence, scanning left to right and going on behind each
// inserted text, so that inserted text is never matched again by this pass.
void replaceAllIn(std::string& text, std::string_view pattern, std::string_view replacement) {
    size_t at = text.find(pattern);
    while (at != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        at = text.find(pattern, at + replacement.size());
    }
}

// The texts of the time conversions. Each is made only when the line still
// holds its conversion, so a pattern pays for the conversions it uses.
class TimeTexts {
public:
    explicit TimeTexts(const UniLoggingEvent& event)
        : event_(event), time_(event.localTime ? *event.localTime : std::tm{}) {}

    std::string_view iso() {
        char stamp[32];
        if (std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &time_) == 0) stamp[0] = 0;
        const int n = std::snprintf(area_, sizeof(area_), "%s,%03d", stamp, event_.milliseconds);
        return view(n);
    }

    std::string_view rfc() {
        const int month = time_.tm_mon >= 0 && time_.tm_mon < 12 ? time_.tm_mon : 0;
        const int n = std::snprintf(area_, sizeof(area_), "%s %2d %02d:%02d:%02d",
                                    kMonthNames[month], time_.tm_mday, time_.tm_hour,
                                    time_.tm_min, time_.tm_sec);
        return view(n);
    }

    std::string_view zone() {
        const long offset = event_.utcOffset;
        const long magnitude = std::labs(offset);
        const int n = std::snprintf(area_, sizeof(area_), "%c%02ld%02ld", offset >= 0 ? '+' : '-',
                                    magnitude / 3600, magnitude % 3600 / 60);
        return view(n);
    }

    std::string_view millis() {
        const int n =
            std::snprintf(area_, sizeof(area_), "%3u", static_cast<unsigned>(event_.milliseconds));
        return view(n);
    }

private:
    std::string_view view(int n) const {
        if (n < 0) return {};
        return std::string_view(area_, std::min(static_cast<size_t>(n), sizeof(area_) - 1));
    }

    const UniLoggingEvent& event_;
    std::tm time_;
    char area_[64];
};

// One conversion of the layout: when the line holds it, it is replaced by the
// text that make() returns.
template <typename Make>
void convert(std::string& line, std::string_view conversion, Make&& make) {
    if (line.find(conversion) == std::string::npos) return;
    replaceAllIn(line, conversion, make());
}

}  // namespace

UniAppender::UniAppender() : pattern_("%m") {}

UniAppender::UniAppender(const UniStrAbstract& pattern) : pattern_(pattern) {}

UniAppender::UniAppender(const char* pattern) : pattern_(pattern ? pattern : "%m") {}

UniAppender::~UniAppender() = default;

void UniAppender::format(const UniLoggingEvent& event, const char* message) {
    std::string line(pattern_.view());
    TimeTexts time(event);

    convert(line, "%20", [] { return std::string_view(" "); });
    convert(line, "%n", [] { return std::string_view("\n"); });
    convert(line, "%t", [&] { return std::string_view(event.threadText); });
    convert(line, "%d{Z}", [&] { return time.zone(); });
    convert(line, "%d{ISO8601}", [&] { return time.iso(); });
    convert(line, "%d{RFC3164}", [&] { return time.rfc(); });
    convert(line, "%d{MILLIS}", [&] { return time.millis(); });
    std::string category;
    convert(line, "%c", [&] {
        category = event.category ? event.category : "";
        category += '\t';
        return std::string_view(category);
    });
    convert(line, "%p", [&] { return std::string_view(UniLogger::levelName(event.level)); });
    convert(line, "%s",
            [&] { return std::string_view(event.processText ? event.processText : ""); });
    convert(line, "%m", [&] { return std::string_view(message ? message : ""); });

    write(event, line.c_str());
}
