#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "net/socket/DSocketAddr.h"

// Questions to the host about its network, and blocking name resolution.
// Failures give empty texts, empty lists or zero addresses; nothing throws.
// Logger category "dedizezuvozav.NetUtils".
class NetUtils {
public:
    // Start-up and shut-down hooks of the socket library: nothing to do on
    // this platform; both report success.
    static bool initSocketLibrary() { return true; }
    static bool cleanupSocketLibrary() { return true; }

    // At most 512 characters each; empty on failure. The domain is what
    // follows the first "." of the host's fully qualified name.
    static UniStr getHostName();
    static UniStr getDomainName();
    // Host name, then "." and the domain when both are not empty.
    static UniStr getHostAndDomainName();
    // Login name of the effective user; empty when the system has no entry.
    static UniStr getUserName();

    // Four "."-separated decimal numbers below 256; empty pieces are skipped,
    // leading zeros are decimal ("010" is 10).
    static bool isIPv4Address(const char* text);
    static bool isIPv4Address(const UniStrAbstract& text) { return isIPv4Address(text.c_str()); }
    // Dotted IPv4 text as a host-order number; 0 when it is no address.
    static uint32_t ipv4ToNumber(const char* text);

    // Dotted IPv4 addresses of the interfaces that are up and not loopback,
    // in the system's order, without self-assigned 169.254.x.x addresses.
    static UniStrList getLocalIPv4Addresses();
    // The IPv4 name servers of the resolver configuration (/etc/resolv.conf),
    // in its order, each with port 53. The caller owns and deletes them.
    static TUniVector<DSocketAddr*> getDNSServers();
    // One "%02X" x 6 hardware address per interface, in the system's order;
    // an interface without one (loopback) gives twelve zeros.
    static UniStrList getMACAddresses();

    // Clears the address, then asks the system resolver for an IPv4 address
    // of the name under one process-wide lock; logs a warning for a look-up
    // slower than 400 ms and an error on failure. The first result, port 0.
    static void resolveHostName(DSocketAddr& address, const char* name);

    // The local or peer address of a descriptor; true on success.
    static bool getSockName(int fd, DSocketAddr& address);
    static bool getPeerName(int fd, DSocketAddr& address);

    // The local IPv4 address of the route to the destination, or of the
    // default route when the destination has no family; zero when there is
    // none or the destination is not IPv4. Asks the kernel by connecting a
    // UDP socket (which sends nothing) and reading its local address.
    static void getRouteLocalAddress(DSocketAddr& address, const DSocketAddr& destination);
    // Mode 1: getRouteLocalAddress; any other mode: a zero address.
    static void getLocalAddressTo(DSocketAddr& address, int mode, const DSocketAddr& destination);
};
