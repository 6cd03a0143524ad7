#include "net/socket/detail/NetHostConfig.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace net_detail {

namespace {

// Splits the view into lines and hands each (without its end) to fn.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = end == std::string_view::npos ? text : text.substr(0, end);
        fn(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

bool isFieldBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next blank-separated word of line from pos, advancing pos.
std::string_view nextWord(std::string_view line, size_t& pos) {
    while (pos < line.size() && isFieldBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !isFieldBlank(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

bool parseHex32(std::string_view word, uint32_t& out) {
    if (word.empty() || word.size() > 8) return false;
    uint32_t value = 0;
    for (char c : word) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    out = value;
    return true;
}

bool parseDecimal(std::string_view word, long& out) {
    if (word.empty() || word.size() > 9) return false;
    long value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::vector<uint32_t> parseResolvConfNameServers(std::string_view text) {
    std::vector<uint32_t> servers;
    forEachLine(text, [&servers](std::string_view line) {
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string_view::npos) line = line.substr(0, comment);
        size_t pos = 0;
        if (nextWord(line, pos) != "nameserver") return;
        const std::string_view address = nextWord(line, pos);
        if (address.empty() || address.size() >= INET_ADDRSTRLEN) return;
        char buffer[INET_ADDRSTRLEN];
        std::memcpy(buffer, address.data(), address.size());
        buffer[address.size()] = '\0';
        in_addr parsed{};
        if (inet_pton(AF_INET, buffer, &parsed) != 1) return;
        servers.push_back(ntohl(parsed.s_addr));
    });
    return servers;
}

uint32_t parseDefaultGateway(std::string_view text) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ... with the
    // addresses as the kernel's in-memory (network order) words in hex.
    constexpr uint32_t kRouteUp = 0x1;
    constexpr uint32_t kRouteGateway = 0x2;
    uint32_t best = 0;
    long bestMetric = -1;
    forEachLine(text, [&](std::string_view line) {
        size_t pos = 0;
        std::string_view words[8];
        for (auto& word : words) word = nextWord(line, pos);
        uint32_t destination, gateway, flags, mask;
        long metric;
        if (!parseHex32(words[1], destination) || !parseHex32(words[2], gateway) ||
            !parseHex32(words[3], flags) || !parseDecimal(words[6], metric) ||
            !parseHex32(words[7], mask)) {
            return;  // the header line or a malformed one
        }
        if (destination != 0 || mask != 0) return;
        if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) return;
        if (bestMetric >= 0 && metric >= bestMetric) return;
        bestMetric = metric;
        best = ntohl(gateway);
    });
    return best;
}

bool isReportedLocalAddress(const char* dotted) {
    return dotted != nullptr && std::strncmp(dotted, "169.254", 7) != 0;
}

void formatHardwareAddress(const unsigned char* bytes, int length, char out[13]) {
    unsigned char six[6] = {};
    if (bytes != nullptr && length > 0) std::memcpy(six, bytes, length < 6 ? length : 6);
    std::snprintf(out, 13, "%02X%02X%02X%02X%02X%02X", six[0], six[1], six[2], six[3], six[4],
                  six[5]);
}

std::string_view domainOfFqdn(std::string_view fqdn) {
    const size_t dot = fqdn.find('.');
    if (dot == std::string_view::npos) return {};
    std::string_view domain = fqdn.substr(dot + 1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    return domain;
}

}  // namespace net_detail
