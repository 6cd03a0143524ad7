#include "net/http/detail/HttpReplyHeader.h"

#include <string_view>

#include "base/text/TextScan.h"
#include "net/detail/NetText.h"

namespace uni_detail {

namespace {

// "HTTP/" digits "." digits SP three digits; 0 when the line is not like that.
int parseStatusCode(std::string_view line) {
    constexpr std::string_view kPrefix = "HTTP/";
    if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) return 0;
    size_t i = kPrefix.size();
    const size_t majorStart = i;
    while (i < line.size() && text_scan::isDigit(line[i])) ++i;
    if (i == majorStart || i >= line.size() || line[i] != '.') return 0;
    const size_t minorStart = ++i;
    while (i < line.size() && text_scan::isDigit(line[i])) ++i;
    if (i == minorStart || i >= line.size() || line[i] != ' ') return 0;
    ++i;
    if (line.size() < i + 3 || !text_scan::isDigit(line[i]) || !text_scan::isDigit(line[i + 1]) ||
        !text_scan::isDigit(line[i + 2])) {
        return 0;
    }
    if (line.size() > i + 3 && line[i + 3] != ' ') return 0;
    return (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
}

// A decimal number within MAX_CONTENT_LENGTH, or -1.
int64_t parseContentLength(std::string_view value) {
    if (value.empty()) return -1;
    int64_t length = 0;
    for (char c : value) {
        if (!text_scan::isDigit(c)) return -1;
        length = length * 10 + (c - '0');
        if (length > MAX_CONTENT_LENGTH) return -1;
    }
    return length;
}

void applyHeaderLine(std::string_view line, HttpReplyHeader& header) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = net_text::trimBlanks(line.substr(0, colon));
    const std::string_view value = net_text::trimBlanks(line.substr(colon + 1));
    if (text_scan::equalsIgnoreCase(name, "Content-Length")) {
        const int64_t length = parseContentLength(value);
        if (length < 0 || (header.hasContentLength && header.contentLength != length)) {
            header.badContentLength = true;
            return;
        }
        header.hasContentLength = true;
        header.contentLength = length;
    } else if (text_scan::equalsIgnoreCase(name, "Transfer-Encoding")) {
        if (!text_scan::equalsIgnoreCase(value, "identity")) header.unsupportedCoding = true;
    }
}

}  // namespace

int findHeaderEnd(const char* data, int length, int from) {
    if (data == nullptr) return -1;
    if (from < 0) from = 0;
    for (int i = from; i + 3 < length; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
            return i + 4;
        }
    }
    return -1;
}

HttpReplyHeader parseReplyHeader(const char* data, int length) {
    HttpReplyHeader header;
    if (data == nullptr || length <= 0) return header;
    std::string_view rest(data, static_cast<size_t>(length));
    bool first = true;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (first) {
            header.statusCode = parseStatusCode(line);
            first = false;
        } else if (!line.empty()) {
            applyHeaderLine(line, header);
        }
    }
    return header;
}

}  // namespace uni_detail
