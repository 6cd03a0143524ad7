#include "base/logging/UniAppender.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging/UniLogger.h"

// How a line is laid out: the conversions are replaced one after the other,
// each over the whole text (see the header). Most patterns and events allow a
// faster way to the same line: when no conversion of the pattern follows a
// literal '%' and no inserted text holds '%', no replacement can form a new
// conversion, so one pass over the pattern that inserts each conversion's
// text where it stands gives the same line. The pattern is split into literal
// text and conversions once, at construction; other events take the
// step-by-step way.

namespace {

constexpr const char* kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The conversions after "%20" and "%n" (which depend on the pattern alone), in
// the order in which they are replaced.
enum class Conversion : uint8_t {
    Thread,
    Zone,
    Iso,
    Rfc,
    Millis,
    Category,
    Level,
    Process,
    Message,
    Count,
};

constexpr std::string_view kConversionTexts[] = {
    "%t", "%d{Z}", "%d{ISO8601}", "%d{RFC3164}", "%d{MILLIS}", "%c", "%p", "%s", "%m",
};
static_assert(std::size(kConversionTexts) == static_cast<size_t>(Conversion::Count));

// Replaces every occurrence, scanning left to right and going on behind each
// inserted text, so that inserted text is never matched again by this pass.
void replaceAllIn(std::string& text, std::string_view pattern, std::string_view replacement) {
    size_t at = text.find(pattern);
    while (at != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        at = text.find(pattern, at + replacement.size());
    }
}

// "YYYY-mm-dd HH:MM:SS" of the local time; the text of the last second is
// kept per thread, since most lines fall into the second of the line before.
std::string_view secondText(const std::tm& time) {
    struct Cache {
        int second = -1, minute = 0, hour = 0, day = 0, month = 0, year = 0;
        char text[32] = {};
    };
    thread_local Cache cache;
    if (cache.second != time.tm_sec || cache.minute != time.tm_min || cache.hour != time.tm_hour ||
        cache.day != time.tm_mday || cache.month != time.tm_mon || cache.year != time.tm_year) {
        if (std::strftime(cache.text, sizeof(cache.text), "%Y-%m-%d %H:%M:%S", &time) == 0) {
            cache.text[0] = '\0';
        }
        cache.second = time.tm_sec;
        cache.minute = time.tm_min;
        cache.hour = time.tm_hour;
        cache.day = time.tm_mday;
        cache.month = time.tm_mon;
        cache.year = time.tm_year;
    }
    return cache.text;
}

// The texts that the conversions insert for one event, each made when first
// asked for, so that a pattern pays for the conversions it uses.
class EventTexts {
public:
    EventTexts(const UniLoggingEvent& event, const char* message)
        : event_(event),
          time_(event.localTime ? *event.localTime : std::tm{}),
          message_(message ? message : "") {}

    std::string_view get(Conversion conversion) {
        switch (conversion) {
            case Conversion::Thread:
                return event_.threadText;
            case Conversion::Zone:
                return zone();
            case Conversion::Iso:
                return iso();
            case Conversion::Rfc:
                return rfc();
            case Conversion::Millis:
                return millis();
            case Conversion::Category:
                return category();
            case Conversion::Level:
                return UniLogger::levelName(event_.level);
            case Conversion::Process:
                return event_.processText ? event_.processText : "";
            case Conversion::Message:
            case Conversion::Count:
                break;
        }
        return message_;
    }

    // Whether a text inserted before the message holds '%' and could so form
    // a conversion of a later step.
    bool insertsPercent() const {
        return std::strchr(event_.threadText, '%') != nullptr ||
               (event_.category && std::strchr(event_.category, '%') != nullptr) ||
               (event_.processText && std::strchr(event_.processText, '%') != nullptr);
    }

private:
    std::string_view iso() {
        const std::string_view second = secondText(time_);
        if (event_.milliseconds < 0 || event_.milliseconds > 999) {
            const int n =
                std::snprintf(area_, sizeof(area_), "%.*s,%03d", static_cast<int>(second.size()),
                              second.data(), event_.milliseconds);
            return view(n);
        }
        // ",%03d" by hand: this runs for every line of the default pattern.
        const int ms = event_.milliseconds;
        std::memcpy(area_, second.data(), second.size());
        char* end = area_ + second.size();
        *end++ = ',';
        *end++ = static_cast<char>('0' + ms / 100);
        *end++ = static_cast<char>('0' + ms / 10 % 10);
        *end++ = static_cast<char>('0' + ms % 10);
        return std::string_view(area_, static_cast<size_t>(end - area_));
    }

    std::string_view rfc() {
        const int month = time_.tm_mon >= 0 && time_.tm_mon < 12 ? time_.tm_mon : 0;
        const int n =
            std::snprintf(area_, sizeof(area_), "%s %2d %02d:%02d:%02d", kMonthAbbreviations[month],
                          time_.tm_mday, time_.tm_hour, time_.tm_min, time_.tm_sec);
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

    // The category name and one TAB.
    std::string_view category() {
        category_ = event_.category ? event_.category : "";
        category_ += '\t';
        return category_;
    }

    std::string_view view(int n) const {
        if (n < 0) return {};
        return std::string_view(area_, std::min(static_cast<size_t>(n), sizeof(area_) - 1));
    }

    const UniLoggingEvent& event_;
    std::tm time_;
    const char* message_;
    char area_[64];
    std::string category_;
};

}  // namespace

struct UniAppender::Layout {
    // One piece of the prepared pattern: literal text or a conversion.
    struct Piece {
        bool literal;
        Conversion conversion;
        std::string_view text;  // into prepared
    };

    explicit Layout(const UniStr& pattern) : prepared(pattern.view()) {
        replaceAllIn(prepared, "%20", " ");
        replaceAllIn(prepared, "%n", "\n");
        split();
    }

    // Splits the prepared pattern. Conversions cannot overlap (none holds a
    // '%' past its first character), so each '%' starts at most one.
    void split() {
        size_t literalStart = 0;
        for (size_t at = 0; at < prepared.size(); ++at) {
            if (prepared[at] != '%') continue;
            const std::string_view rest = std::string_view(prepared).substr(at);
            for (size_t c = 0; c < std::size(kConversionTexts); ++c) {
                if (rest.substr(0, kConversionTexts[c].size()) != kConversionTexts[c]) continue;
                if (at > 0 && prepared[at - 1] == '%') singlePass = false;
                if (at > literalStart) addLiteral(literalStart, at);
                pieces.push_back({false, static_cast<Conversion>(c), kConversionTexts[c]});
                at += kConversionTexts[c].size() - 1;
                literalStart = at + 1;
                break;
            }
        }
        if (literalStart < prepared.size()) addLiteral(literalStart, prepared.size());
    }

    void addLiteral(size_t begin, size_t end) {
        pieces.push_back(
            {true, Conversion::Count, std::string_view(prepared).substr(begin, end - begin)});
    }

    void expandInOnePass(EventTexts& texts, std::string& line) const {
        for (const Piece& piece : pieces) {
            line.append(piece.literal ? piece.text : texts.get(piece.conversion));
        }
    }

    void expandStepByStep(EventTexts& texts, std::string& line) const {
        line = prepared;
        for (size_t c = 0; c < std::size(kConversionTexts); ++c) {
            if (line.find(kConversionTexts[c]) == std::string::npos) continue;
            replaceAllIn(line, kConversionTexts[c], texts.get(static_cast<Conversion>(c)));
        }
    }

    std::string prepared;  // the pattern after "%20" and "%n"
    std::vector<Piece> pieces;
    bool singlePass = true;  // no conversion follows a literal '%'
};

UniAppender::UniAppender() : UniAppender("%m") {}

UniAppender::UniAppender(const UniStrAbstract& pattern)
    : pattern_(pattern), layout_(new Layout(pattern_)) {}

UniAppender::UniAppender(const char* pattern)
    : pattern_(pattern ? pattern : "%m"), layout_(new Layout(pattern_)) {}

UniAppender::~UniAppender() {
    delete layout_;
}

void UniAppender::format(const UniLoggingEvent& event, const char* message) {
    EventTexts texts(event, message);
    std::string line;
    line.reserve(256);
    if (layout_->singlePass && !texts.insertsPercent()) {
        layout_->expandInOnePass(texts, line);
    } else {
        layout_->expandStepByStep(texts, line);
    }
    write(event, line.c_str());
}
