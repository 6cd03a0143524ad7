#include "chat/xmpp/detail/UrlParts.h"

#include <arpa/inet.h>

#include <cctype>

namespace xmpp::url_parts {

bool isHostText(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    unsigned char address[16];
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) return true;
    for (char c : host) {
        const bool allowed =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

Parts split(const std::string& url) {
    Parts parts;
    size_t at;
    if (url.compare(0, 7, "http://") == 0) {
        at = 7;
        parts.port = 80;
    } else if (url.compare(0, 8, "https://") == 0) {
        at = 8;
        parts.port = 443;
        parts.secure = true;
    } else {
        return parts;
    }
    const size_t pathStart = url.find('/', at);
    const std::string authority =
        url.substr(at, pathStart == std::string::npos ? std::string::npos : pathStart - at);
    parts.path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    parts.hostHeader = authority;
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return parts;
        parts.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return parts;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (!portText.empty()) {
        if (portText.size() > 5) return parts;
        int port = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return parts;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return parts;
        parts.port = port;
    }
    for (char c : parts.path) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return parts;
    }
    parts.valid = isHostText(parts.host);
    return parts;
}

}  // namespace xmpp::url_parts
