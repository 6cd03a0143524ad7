#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "base/text/UniStr.h"

class DNSRDataA;

// A socket address as the socket calls take it: the platform's 128-byte
// sockaddr_storage, copied whole and never shared. A value whose family is
// none (all bytes zero) is "no address" and prints as "null"; any family other
// than none and IPv4 is treated as IPv6 by the text forms.
//
// The port is kept in network order inside the storage and read and written in
// host order. Nothing here allocates except the text forms; host names are
// resolved only by setFromString.
class DSocketAddr {
public:
    static constexpr int IPV4_LENGTH = static_cast<int>(sizeof(sockaddr_in));
    static constexpr int IPV6_LENGTH = static_cast<int>(sizeof(sockaddr_in6));
    static constexpr int STORAGE_LENGTH = static_cast<int>(sizeof(sockaddr_storage));

    DSocketAddr() { clear(); }
    DSocketAddr(const DSocketAddr& other) = default;
    DSocketAddr& operator=(const DSocketAddr& other) = default;

    // All bytes zero: no address.
    void clear();

    // An IPv4 literal with an optional port: "a.b.c.d", "a.b.c.d:port",
    // "[a.b.c.d]:port". Anything else (IPv6 literals included) leaves the value
    // zero; a port that is not all digits or exceeds 65535 gives port 0.
    void setFromIPString(const char* text);
    void setFromIPString(const UniStrAbstract& text) { setFromIPString(text.c_str()); }
    // An IPv4 literal or a text with more than one ":" goes to setFromIPString;
    // anything else is a host name resolved by NetUtils::resolveHostName
    // (blocking). Always 0; failure shows as a zero value.
    int setFromString(const char* text);
    int setFromString(const UniStrAbstract& text) { return setFromString(text.c_str()); }
    void setFromSockAddrIn(const sockaddr_in& address);
    // Copies a platform address of at most 128 bytes (accept, getsockname);
    // longer or null input leaves the value zero.
    void setFromSockAddr(const sockaddr* address, socklen_t length);
    // The IPv4 address of a DNS A record, port 0.
    void setFromARecord(const DNSRDataA& record);
    // An IPv4 address given as a host-order number, with a port.
    void setIPv4(uint32_t addressHostOrder, int port);

    // Host order; 0 unless the family is IPv4 or IPv6. setPort does nothing
    // for a value without a family.
    void setPort(int port);
    int getPort() const;

    // Clears the value; unless onlyClear, makes it 127.0.0.1 with the port.
    void setLoopback(bool onlyClear, int port);
    void copy(const DSocketAddr& other) { *this = other; }

    // Both none: equal; one none or different families: not equal; IPv4:
    // address and port; IPv6: the 16 address bytes and the port (flow
    // information and scope id ignored).
    bool equals(const DSocketAddr& other) const;
    // As equals, without the port.
    bool equalsHost(const DSocketAddr& other) const;

    int getFamily() const { return storage_.ss_family; }
    bool isNull() const { return storage_.ss_family == AF_UNSPEC; }
    bool isIPv4() const { return storage_.ss_family == AF_INET; }
    // 16 for IPv4, 28 for IPv6, 128 otherwise: the length handed to bind,
    // connect and sendto.
    int getLength() const;
    // IPv4 exactly 127.0.0.1, or IPv6 ::1.
    bool isLoopback() const;
    // IPv4 169.254.x.x, or IPv6 fe80::/16.
    bool isLinkLocal() const;
    // IPv4 whose first octet is 0.
    bool isZeroNetwork() const;
    // The IPv4 address in host order; for IPv6 the last four address bytes;
    // 0 for no address.
    uint32_t toIPv4Number() const;
    // IPv4 copy: IPv6 becomes IPv4 from its last four bytes with port 0; no
    // address stays zero.
    DSocketAddr toIPv4() const;

    // "a.b.c.d:port", "[ipv6]:port" or "null".
    UniStr toString() const;
    // "a.b.c.d", "[ipv6]" or "null".
    UniStr getHostString() const;

    const sockaddr* sockAddr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    sockaddr* sockAddr() { return reinterpret_cast<sockaddr*>(&storage_); }

private:
    const sockaddr_in& v4() const { return *reinterpret_cast<const sockaddr_in*>(&storage_); }
    sockaddr_in& v4() { return *reinterpret_cast<sockaddr_in*>(&storage_); }
    const sockaddr_in6& v6() const { return *reinterpret_cast<const sockaddr_in6*>(&storage_); }
    sockaddr_in6& v6() { return *reinterpret_cast<sockaddr_in6*>(&storage_); }
    // The text of the host part without brackets.
    void formatHost(char* out, int size) const;

    sockaddr_storage storage_;
};

static_assert(sizeof(sockaddr_storage) == 128, "a socket address value is 128 bytes");
