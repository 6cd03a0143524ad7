#include "net/http/detail/HttpRequestHead.h"

#include <cstring>
#include <vector>

#include "base/text/TextScan.h"
#include "net/socket/detail/SocketDefaults.h"
#include "net/uri/Url.h"

namespace uni_detail {

namespace {

constexpr std::string_view kVersionPrefix = "HTTP/";
constexpr int kRequestLineWords = 3;
constexpr int kMaxPortDigits = 5;

bool isControlChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// RFC 7230 tchar: the characters a method (a token) is made of.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || text_scan::isDigit(c)) return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The blank-separated words of a line (runs of spaces count as one).
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// "HTTP/" 1*DIGIT "." 1*DIGIT
bool isVersion(std::string_view word) {
    if (word.substr(0, kVersionPrefix.size()) != kVersionPrefix) return false;
    size_t i = kVersionPrefix.size();
    const size_t majorStart = i;
    while (i < word.size() && text_scan::isDigit(word[i])) ++i;
    if (i == majorStart || i >= word.size() || word[i] != '.') return false;
    const size_t minorStart = ++i;
    while (i < word.size() && text_scan::isDigit(word[i])) ++i;
    return i > minorStart && i == word.size();
}

// The second blank-separated token of a line, or empty.
std::string_view secondToken(std::string_view line) {
    size_t at = line.find(' ');
    if (at == std::string_view::npos) return {};
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = line.find(' ', at);
    return line.substr(at, end == std::string_view::npos ? line.size() - at : end - at);
}

void readHost(std::string_view line, HttpRequestHead& head) {
    const std::string_view host = secondToken(line);
    const size_t colon = host.rfind(':');
    const bool bracketed = !host.empty() && host.front() == '[';
    if (colon == std::string_view::npos || (bracketed && colon < host.find(']'))) {
        head.host = std::string(host);
        return;
    }
    head.host = std::string(host.substr(0, colon));
    const std::string_view portText = host.substr(colon + 1);
    int port = 0;
    bool valid = !portText.empty() && portText.size() <= static_cast<size_t>(kMaxPortDigits);
    for (char c : portText) {
        valid = valid && text_scan::isDigit(c);
        if (valid) port = port * 10 + (c - '0');
    }
    head.port = valid && port <= net_detail::kMaxPort ? port : HttpRequestHead::DEFAULT_PORT;
}

void readTarget(std::string_view line, HttpRequestHead& head) {
    const std::string_view target = secondToken(line);
    const size_t question = target.find('?');
    if (question == std::string_view::npos) {
        head.path = std::string(target);
        return;
    }
    head.query = std::string(target.substr(question + 1));
    head.path = Url::formDecode(std::string(target.substr(0, question)).c_str()).c_str();
}

}  // namespace

bool isWellFormedRequestLine(std::string_view line) {
    for (char c : line) {
        if (isControlChar(c)) return false;
    }
    // The method starts the line: a leading blank leaves it empty.
    if (line.empty() || !isTokenChar(line.front())) return false;
    const std::vector<std::string_view> parts = words(line);
    if (static_cast<int>(parts.size()) != kRequestLineWords) return false;
    for (char c : parts[0]) {
        if (!isTokenChar(c)) return false;
    }
    return isVersion(parts[2]);
}

HttpRequestHead parseRequestHead(std::string_view header) {
    HttpRequestHead head;
    bool firstLine = true;
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = header.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (firstLine) {
            firstLine = false;
            head.wellFormed = isWellFormedRequestLine(line);
            // Nothing of a malformed request is taken.
            if (!head.wellFormed) return head;
            head.method = std::string(line.substr(0, line.find(' ')));
            if (line.substr(0, 3) == "GET") readTarget(line, head);
        } else if (line.substr(0, 5) == "Host:") {
            readHost(line, head);
        } else if (line.substr(0, 8) == "Upgrade:") {
            if (text_scan::equalsIgnoreCase(secondToken(line), "websocket")) {
                head.upgradeToWebSocket = true;
            }
        }
    }
    return head;
}

}  // namespace uni_detail
