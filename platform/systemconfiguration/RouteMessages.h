#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sc {

// The reachability flag bits, as the system's network-reachability interface
// numbers them.
enum ReachabilityFlag : uint32_t {
    kReachable = 0x2,
    kConnectionRequired = 0x4,
    kConnectionOnTraffic = 0x8,
    kInterventionRequired = 0x10,
    kConnectionOnDemand = 0x20,
    kIsDirect = 0x20000,
};

// One rtnetlink route as a look-up or a dump answers it (RTM_NEWROUTE):
//
//   nlmsghdr (16) | rtmsg (12) | attributes: RTA_DST, RTA_OIF (u32),
//                                  RTA_GATEWAY, RTA_PRIORITY (u32), RTA_TABLE (u32)
//
// The gateway's presence is what matters: a route without one is on-link.
struct RouteInfo {
    uint8_t family = 0;
    uint8_t type = 0;  // RTN_UNICAST, RTN_LOCAL, RTN_UNREACHABLE, ...
    uint8_t dstLength = 0;
    uint32_t table = 0;
    uint32_t priority = 0;
    int outputInterface = 0;
    bool hasGateway = false;
    bool hasMultipath = false;
};

// One link (RTM_NEWLINK): nlmsghdr | ifinfomsg (16) | attributes.
struct LinkInfo {
    int index = 0;
    uint32_t flags = 0;  // IFF_UP, IFF_RUNNING, ...
};

// One address (RTM_NEWADDR / RTM_DELADDR): nlmsghdr | ifaddrmsg (8) | attributes.
struct AddressInfo {
    bool added = true;
    uint8_t family = 0;
    uint8_t prefixLength = 0;
    int index = 0;
    std::vector<uint8_t> address;  // IFA_ADDRESS (or IFA_LOCAL), 4 or 16 bytes
};

// The one parser of everything the kernel sends the reachability code: each
// message's header and body are checked against the buffer and against their
// own declared lengths before a field is read, so no read ever passes the
// message it belongs to. Every failure gives a reason.
class RouteMessages {
public:
    // One message of a buffer: its type, flags, sequence number and body (the
    // bytes after the header, within the message's declared length).
    struct Message {
        uint16_t type = 0;
        uint16_t flags = 0;
        uint32_t sequence = 0;
        const uint8_t* body = nullptr;
        size_t bodyLength = 0;
    };
    using Visitor = std::function<bool(const Message&)>;

    // Calls the visitor for each whole message, in order, until it answers
    // false or NLMSG_DONE ends the buffer. False (with the reason) when a
    // header or a declared length does not fit.
    static bool forEach(const uint8_t* data, size_t length, const Visitor& visit,
                        std::string* error);

    static std::optional<RouteInfo> decodeRoute(const Message& message, std::string* error);
    static std::optional<LinkInfo> decodeLink(const Message& message, std::string* error);
    static std::optional<AddressInfo> decodeAddress(const Message& message, std::string* error);
    // An NLMSG_ERROR's code (0 is an acknowledgement, else minus errno).
    static std::optional<int> decodeError(const Message& message, std::string* error);

    // The reply of a route look-up (RTM_GETROUTE for one address): the route,
    // or no route when the kernel answered ENETUNREACH / EHOSTUNREACH (an empty
    // optional with an empty error), or an error.
    struct LookupReply {
        std::optional<RouteInfo> route;
        std::string error;
        bool ok() const { return error.empty(); }
    };
    static LookupReply parseLookupReply(const uint8_t* data, size_t length);

    // The default route of a dump of the main table: the unicast route of
    // prefix length 0 with the lowest priority; none when there is none.
    static LookupReply parseDefaultRoute(const uint8_t* data, size_t length);

    // What a batch of change messages (from the route and address groups)
    // held: how many route, link and address messages; an error when the
    // batch was malformed (the messages before the fault still count).
    struct ChangeBatch {
        int routes = 0;
        int links = 0;
        int addresses = 0;
        std::string error;
        bool any() const { return routes + links + addresses > 0; }
    };
    static ChangeBatch parseChanges(const uint8_t* data, size_t length);

    // The flags of a route through a link: reachable when the route is a
    // unicast or local one and its interface is up; direct as well when it
    // has no gateway (on-link). A connection is never required: the kernel
    // routes at once or not at all.
    static uint32_t flagsFor(const RouteInfo& route, const LinkInfo& link);
};

}  // namespace sc
