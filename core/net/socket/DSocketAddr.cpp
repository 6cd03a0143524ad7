#include "net/socket/DSocketAddr.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/dns/DNSRDataTypes.h"
#include "net/socket/NetUtils.h"
#include "net/socket/detail/SocketDefaults.h"

namespace {

// Strict dotted quad with decimal pieces (leading zeros allowed): exactly four
// non-empty pieces of digits, each below 256.
bool parseDottedQuad(const char* text, int length, uint32_t& out) {
    uint32_t value = 0;
    int pieces = 0;
    int i = 0;
    while (pieces < 4) {
        if (i >= length || text[i] < '0' || text[i] > '9') return false;
        unsigned piece = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            piece = piece * 10 + static_cast<unsigned>(text[i] - '0');
            if (piece > 255) return false;
            ++i;
        }
        value = (value << 8) | piece;
        ++pieces;
        if (pieces < 4) {
            if (i >= length || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != length) return false;
    out = value;
    return true;
}

// A port text of digits only (empty gives 0); -1 when it has another
// character or exceeds 65535.
int parsePortDigits(const char* text, int length) {
    int port = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        port = port * 10 + (text[i] - '0');
        if (port > net_detail::kMaxPort) return -1;
    }
    return port;
}

int lastIndex(const char* text, int length, char c) {
    for (int i = length - 1; i >= 0; --i) {
        if (text[i] == c) return i;
    }
    return -1;
}

}  // namespace

void DSocketAddr::clear() {
    std::memset(&storage_, 0, sizeof(storage_));
}

void DSocketAddr::setFromIPString(const char* text) {
    clear();
    if (text == nullptr) return;
    const int length = static_cast<int>(std::strlen(text));
    const int lastDot = lastIndex(text, length, '.');
    const int lastColon = lastIndex(text, length, ':');
    const int lastBracket = lastIndex(text, length, ']');
    const bool hasPort = lastDot < lastColon || lastBracket < lastColon;

    const char* host = text;
    int hostLength = length;
    const char* portText = "";
    int portLength = 0;
    if (hasPort) {
        portText = text + lastColon + 1;
        portLength = length - lastColon - 1;
        if (lastBracket >= 0) {
            // "[a.b.c.d]:port": the host sits between the brackets.
            host = text + 1;
            hostLength = lastColon - 2;
        } else {
            hostLength = lastColon;
        }
    }
    if (hostLength <= 0) return;

    const UniStr hostText(host, hostLength);
    uint32_t address = 0;
    if (!NetUtils::isIPv4Address(hostText) || !parseDottedQuad(host, hostLength, address)) return;
    const int port = parsePortDigits(portText, portLength);
    setIPv4(address, port < 0 ? 0 : port);
}

int DSocketAddr::setFromString(const char* text) {
    clear();
    if (text == nullptr) return 0;
    int colons = 0;
    for (const char* p = text; *p; ++p) colons += (*p == ':');
    if (NetUtils::isIPv4Address(text) || colons > 1) {
        setFromIPString(text);
    } else {
        NetUtils::resolveHostName(*this, text);
    }
    return 0;
}

void DSocketAddr::setFromSockAddrIn(const sockaddr_in& address) {
    clear();
    std::memcpy(&storage_, &address, sizeof(address));
}

void DSocketAddr::setFromSockAddr(const sockaddr* address, socklen_t length) {
    clear();
    if (address == nullptr || length == 0 || length > sizeof(storage_)) return;
    std::memcpy(&storage_, address, length);
}

void DSocketAddr::setFromARecord(const DNSRDataA& record) {
    setIPv4(record.getAddress(), 0);
}

void DSocketAddr::setIPv4(uint32_t addressHostOrder, int port) {
    clear();
    v4().sin_family = AF_INET;
    v4().sin_addr.s_addr = htonl(addressHostOrder);
    v4().sin_port = htons(static_cast<uint16_t>(port));
}

void DSocketAddr::setPort(int port) {
    if (isNull()) return;
    const uint16_t networkPort = htons(static_cast<uint16_t>(port));
    if (isIPv4()) {
        v4().sin_port = networkPort;
    } else {
        v6().sin6_port = networkPort;
    }
}

int DSocketAddr::getPort() const {
    if (storage_.ss_family == AF_INET) return ntohs(v4().sin_port);
    if (storage_.ss_family == AF_INET6) return ntohs(v6().sin6_port);
    return 0;
}

void DSocketAddr::setLoopback(bool onlyClear, int port) {
    clear();
    if (!onlyClear) setIPv4(INADDR_LOOPBACK, port);
}

bool DSocketAddr::equals(const DSocketAddr& other) const {
    if (!equalsHost(other)) return false;
    return isNull() || getPort() == other.getPort();
}

bool DSocketAddr::equalsHost(const DSocketAddr& other) const {
    if (isNull() || other.isNull()) return isNull() && other.isNull();
    if (getFamily() != other.getFamily()) return false;
    if (isIPv4()) return v4().sin_addr.s_addr == other.v4().sin_addr.s_addr;
    return std::memcmp(&v6().sin6_addr, &other.v6().sin6_addr, sizeof(in6_addr)) == 0;
}

int DSocketAddr::getLength() const {
    if (storage_.ss_family == AF_INET) return IPV4_LENGTH;
    if (storage_.ss_family == AF_INET6) return IPV6_LENGTH;
    return STORAGE_LENGTH;
}

bool DSocketAddr::isLoopback() const {
    if (isIPv4()) return ntohl(v4().sin_addr.s_addr) == INADDR_LOOPBACK;
    if (storage_.ss_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&v6().sin6_addr);
    return false;
}

bool DSocketAddr::isLinkLocal() const {
    if (isIPv4()) return (ntohl(v4().sin_addr.s_addr) >> 16) == 0xA9FE;
    if (storage_.ss_family == AF_INET6) {
        const uint8_t* bytes = v6().sin6_addr.s6_addr;
        return bytes[0] == 0xFE && bytes[1] == 0x80;
    }
    return false;
}

bool DSocketAddr::isZeroNetwork() const {
    return isIPv4() && (ntohl(v4().sin_addr.s_addr) >> 24) == 0;
}

uint32_t DSocketAddr::toIPv4Number() const {
    if (isNull()) return 0;
    if (isIPv4()) return ntohl(v4().sin_addr.s_addr);
    uint32_t last = 0;
    std::memcpy(&last, v6().sin6_addr.s6_addr + 12, sizeof(last));
    return ntohl(last);
}

DSocketAddr DSocketAddr::toIPv4() const {
    if (isNull() || isIPv4()) return *this;
    DSocketAddr result;
    result.setIPv4(toIPv4Number(), 0);
    return result;
}

void DSocketAddr::formatHost(char* out, int size) const {
    out[0] = '\0';
    if (isIPv4()) {
        inet_ntop(AF_INET, &v4().sin_addr, out, static_cast<socklen_t>(size));
    } else {
        inet_ntop(AF_INET6, &v6().sin6_addr, out, static_cast<socklen_t>(size));
    }
}

UniStr DSocketAddr::toString() const {
    if (isNull()) return UniStr("null");
    char host[INET6_ADDRSTRLEN];
    formatHost(host, sizeof(host));
    char text[INET6_ADDRSTRLEN + 16];
    if (isIPv4()) {
        snprintf(text, sizeof(text), "%s:%d", host, getPort());
    } else {
        snprintf(text, sizeof(text), "[%s]:%d", host, getPort());
    }
    return UniStr(text);
}

UniStr DSocketAddr::getHostString() const {
    if (isNull()) return UniStr("null");
    char host[INET6_ADDRSTRLEN];
    formatHost(host, sizeof(host));
    if (isIPv4()) return UniStr(host);
    char text[INET6_ADDRSTRLEN + 4];
    snprintf(text, sizeof(text), "[%s]", host);
    return UniStr(text);
}
