/*
 * Turns buffers of rtnetlink messages into routes, links, addresses and error codes, and a route
 * with its link into reachability flags. The three parse functions each pass a visitor to forEach,
 * which frames the messages; the visitor picks a decoder by message type, and the route, link and
 * address decoders walk their attributes with forEachAttribute. Failures travel as text through an
 * error string shared by the walk and the visitor. Since forEach also returns true when a visitor
 * stops it, that string has to be checked along with the result. No state is kept between calls.
 */
#include "platform/systemconfiguration/RouteMessages.h"

#include <errno.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>

namespace sc {

namespace {

constexpr size_t kHeaderLength = 16;    // struct nlmsghdr
constexpr size_t kRouteLength = 12;     // struct rtmsg
constexpr size_t kLinkLength = 16;      // struct ifinfomsg
constexpr size_t kAddressLength = 8;    // struct ifaddrmsg
constexpr size_t kErrorLength = 4;      // the error code of struct nlmsgerr
constexpr size_t kAttributeHeader = 4;  // struct rtattr

// Netlink pads messages and attributes to four bytes: 5 becomes 8, and 8 stays 8.
constexpr size_t align4(size_t length) {
    return (length + 3) & ~size_t(3);
}

// Overflow-safe: [offset, offset + count) lies within length.
constexpr bool fits(size_t offset, size_t count, size_t length) {
    // The first test keeps the subtraction from wrapping: offset 20 with length 16 fails before 16
    // - 20 is computed.
    return offset <= length && count <= length - offset;
}

// Copies instead of casting the pointer, since the bytes need not be aligned for T. There is no
// bounds check here: callers must have made sure that sizeof(T) bytes are present.
template <class T>
T readAt(const uint8_t* data, size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

void setError(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

// Calls visit(type, payload, payloadLength) for each attribute of the bytes
// after a message's fixed part; false when one does not fit.
template <class Visit>
bool forEachAttribute(const uint8_t* data, size_t length, Visit visit, std::string* error) {
    // An empty list is valid. Attributes before a bad one have already been visited when this
    // returns false, so callers must discard what they gathered.
    size_t offset = 0;
    while (offset < length) {
        if (!fits(offset, kAttributeHeader, length)) {
            setError(error, "attribute header past the message");
            return false;
        }
        const auto attributeLength = readAt<uint16_t>(data, offset);
        const auto type = readAt<uint16_t>(data, offset + 2);
        // The lower bound matters twice: a length of 0 would never advance the loop, and one below
        // 4 would make the payload length wrap.
        if (attributeLength < kAttributeHeader || !fits(offset, attributeLength, length)) {
            setError(error, "attribute length outside the message");
            return false;
        }
        // The mask strips the flag bits (nested, network byte order) that share the type field.
        visit(static_cast<uint16_t>(type & NLA_TYPE_MASK), data + offset + kAttributeHeader,
              attributeLength - kAttributeHeader);
        // The last attribute may lack its padding: with length 5 in a 5-byte list, offset becomes
        // 8 and the loop just ends.
        offset += align4(attributeLength);
    }
    return true;
}

// A payload that is too short gives none, and decodeRoute then keeps the field's earlier value
// rather than failing.
std::optional<uint32_t> u32Of(const uint8_t* payload, size_t length) {
    if (length < sizeof(uint32_t)) return std::nullopt;
    return readAt<uint32_t>(payload, 0);
}

}  // namespace

bool RouteMessages::forEach(const uint8_t* data, size_t length, const Visitor& visit,
                            std::string* error) {
    size_t offset = 0;
    while (offset < length) {
        if (!fits(offset, kHeaderLength, length)) {
            setError(error, "message header past the buffer");
            return false;
        }
        const auto messageLength = readAt<uint32_t>(data, offset);
        // A length below 16 would make bodyLength wrap, and a length of 0 would repeat the same
        // message forever.
        if (messageLength < kHeaderLength || !fits(offset, messageLength, length)) {
            setError(error, "message length outside the buffer");
            return false;
        }
        Message message;
        message.type = readAt<uint16_t>(data, offset + 4);
        message.flags = readAt<uint16_t>(data, offset + 6);
        message.sequence = readAt<uint32_t>(data, offset + 8);
        // Points into the caller's buffer, so a Message must not outlive it.
        message.body = data + offset + kHeaderLength;
        message.bodyLength = messageLength - kHeaderLength;
        if (message.type == NLMSG_DONE) return true;
        // Stopping early counts as success here; a visitor that stops because of a fault must
        // record it in the error string itself.
        if (!visit(message)) return true;
        // The declared length excludes padding: a message of 29 bytes at offset 0 puts the next
        // one at 32.
        offset += align4(messageLength);
    }
    return true;
}

std::optional<RouteInfo> RouteMessages::decodeRoute(const Message& message, std::string* error) {
    if (message.type != RTM_NEWROUTE && message.type != RTM_DELROUTE) {
        setError(error, "not a route message");
        return std::nullopt;
    }
    if (message.bodyLength < kRouteLength) {
        setError(error, "route message shorter than its header");
        return std::nullopt;
    }
    const uint8_t* body = message.body;
    RouteInfo route;
    route.family = body[0];
    route.dstLength = body[1];
    // The header has only one byte for the table; an RTA_TABLE attribute carries the full 32-bit
    // number and replaces this value below.
    route.table = body[4];
    route.type = body[7];
    const bool whole = forEachAttribute(
        body + kRouteLength, message.bodyLength - kRouteLength,
        [&](uint16_t type, const uint8_t* payload, size_t length) {
            switch (type) {
                case RTA_OIF:
                    if (auto value = u32Of(payload, length)) route.outputInterface = int(*value);
                    break;
                case RTA_GATEWAY:
                // A next hop may also come as RTA_VIA, which can name a gateway of another address
                // family; either one means the route is not on-link.
                case RTA_VIA:
                    route.hasGateway = true;
                    break;
                case RTA_PRIORITY:
                    // Without this attribute the priority stays 0, which parseDefaultRoute ranks
                    // ahead of every other value.
                    if (auto value = u32Of(payload, length)) route.priority = *value;
                    break;
                case RTA_TABLE:
                    if (auto value = u32Of(payload, length)) route.table = *value;
                    break;
                case RTA_MULTIPATH:
                    // The next hops inside are not decoded; their presence alone keeps flagsFor
                    // from calling the route direct.
                    route.hasMultipath = true;
                    break;
                default:
                    break;
            }
        },
        error);
    // A malformed list drops the whole route, including fields already filled in.
    if (!whole) return std::nullopt;
    return route;
}

std::optional<LinkInfo> RouteMessages::decodeLink(const Message& message, std::string* error) {
    if (message.type != RTM_NEWLINK && message.type != RTM_DELLINK) {
        setError(error, "not a link message");
        return std::nullopt;
    }
    if (message.bodyLength < kLinkLength) {
        setError(error, "link message shorter than its header");
        return std::nullopt;
    }
    LinkInfo link;
    link.index = readAt<int32_t>(message.body, 4);
    link.flags = readAt<uint32_t>(message.body, 8);
    // A removed link may still carry IFF_UP in its message; clearing it makes flagsFor answer 0
    // for that link.
    if (message.type == RTM_DELLINK) link.flags &= ~uint32_t(IFF_UP);
    // The attributes are not needed, but a malformed list makes the message bad.
    if (!forEachAttribute(
            message.body + kLinkLength, message.bodyLength - kLinkLength,
            [](uint16_t, const uint8_t*, size_t) {}, error))
        return std::nullopt;
    return link;
}

std::optional<AddressInfo> RouteMessages::decodeAddress(const Message& message,
                                                        std::string* error) {
    if (message.type != RTM_NEWADDR && message.type != RTM_DELADDR) {
        setError(error, "not an address message");
        return std::nullopt;
    }
    if (message.bodyLength < kAddressLength) {
        setError(error, "address message shorter than its header");
        return std::nullopt;
    }
    AddressInfo address;
    address.added = message.type == RTM_NEWADDR;
    address.family = message.body[0];
    address.prefixLength = message.body[1];
    address.index = int(readAt<uint32_t>(message.body, 4));
    // Kept apart so that IFA_LOCAL wins whichever of the two attributes comes first.
    std::vector<uint8_t> local;
    const bool whole = forEachAttribute(
        message.body + kAddressLength, message.bodyLength - kAddressLength,
        [&](uint16_t type, const uint8_t* payload, size_t length) {
            // Other sizes are skipped without failing the message, which can leave the address
            // empty.
            if (length != 4 && length != 16) return;
            if (type == IFA_ADDRESS) address.address.assign(payload, payload + length);
            if (type == IFA_LOCAL) local.assign(payload, payload + length);
        },
        error);
    if (!whole) return std::nullopt;
    // On a point-to-point link IFA_ADDRESS is the peer's; the own one is IFA_LOCAL.
    if (!local.empty()) address.address = std::move(local);
    return address;
}

std::optional<int> RouteMessages::decodeError(const Message& message, std::string* error) {
    if (message.type != NLMSG_ERROR) {
        setError(error, "not an error message");
        return std::nullopt;
    }
    if (message.bodyLength < kErrorLength) {
        setError(error, "error message shorter than its code");
        return std::nullopt;
    }
    return readAt<int32_t>(message.body, 0);
}

// The first route or non-zero error code decides the reply; acknowledgements and other message
// types are passed over.
RouteMessages::LookupReply RouteMessages::parseLookupReply(const uint8_t* data, size_t length) {
    LookupReply reply;
    // Tells a kernel answer of "unreachable", which leaves both route and error empty, from a
    // buffer that held no answer at all.
    bool answered = false;
    std::string error;
    const bool whole = forEach(
        data, length,
        [&](const Message& message) {
            if (message.type == NLMSG_ERROR) {
                const auto code = decodeError(message, &error);
                if (!code) return false;
                if (*code == 0) return true;  // an acknowledgement
                answered = true;
                // These two codes are answers, not failures: error stays empty, so ok() is true
                // with no route.
                if (*code != -ENETUNREACH && *code != -EHOSTUNREACH)
                    error = "route look-up failed: " + std::string(strerror(-*code));
                return false;
            }
            if (message.type != RTM_NEWROUTE) return true;  // not ours to read
            reply.route = decodeRoute(message, &error);
            answered = true;
            return false;
        },
        &error);
    // A failed decode stops the walk yet leaves whole true, so the error text is tested as well.
    if (!whole || !error.empty()) {
        reply.route.reset();
        reply.error = error.empty() ? "malformed reply" : error;
    } else if (!answered) {
        reply.error = "reply without a route or an error";
    }
    return reply;
}

// Unlike a look-up, this walks on past a match, since a better route may follow. Finding none is
// no error: route is empty and ok() is true.
RouteMessages::LookupReply RouteMessages::parseDefaultRoute(const uint8_t* data, size_t length) {
    LookupReply reply;
    std::string error;
    const bool whole = forEach(
        data, length,
        [&](const Message& message) {
            if (message.type == NLMSG_ERROR) {
                const auto code = decodeError(message, &error);
                if (code && *code != 0)
                    error = "route dump failed: " + std::string(strerror(-*code));
                return false;
            }
            if (message.type != RTM_NEWROUTE) return true;
            const auto route = decodeRoute(message, &error);
            if (!route) return false;
            // Prefix length 0 matches every destination. The table compared is the one decodeRoute
            // settled on, after any RTA_TABLE.
            if (route->dstLength != 0 || route->table != RT_TABLE_MAIN) return true;
            if (route->type != RTN_UNICAST) return true;
            // Lower values win, so 100 replaces 600; on a tie the earlier route stays.
            if (!reply.route || route->priority < reply.route->priority) reply.route = route;
            return true;
        },
        &error);
    // One malformed message discards a default route already found, because the rest of the dump
    // was not seen.
    if (!whole || !error.empty()) {
        reply.route.reset();
        reply.error = error.empty() ? "malformed dump" : error;
    }
    return reply;
}

// The decoded values are dropped; decoding only proves a message well formed before it is counted.
// The result of forEach can be ignored because each failure also fills batch.error.
RouteMessages::ChangeBatch RouteMessages::parseChanges(const uint8_t* data, size_t length) {
    ChangeBatch batch;
    forEach(
        data, length,
        [&](const Message& message) {
            switch (message.type) {
                case RTM_NEWROUTE:
                case RTM_DELROUTE:
                    if (!decodeRoute(message, &batch.error)) return false;
                    ++batch.routes;
                    return true;
                case RTM_NEWLINK:
                case RTM_DELLINK:
                    if (!decodeLink(message, &batch.error)) return false;
                    ++batch.links;
                    return true;
                case RTM_NEWADDR:
                case RTM_DELADDR:
                    if (!decodeAddress(message, &batch.error)) return false;
                    ++batch.addresses;
                    return true;
                default:
                    return true;  // other groups' messages do not concern us
            }
        },
        &batch.error);
    return batch;
}

// A unicast route through interface 3, with that link up and no gateway, gives 0x2 | 0x20000 =
// 0x20002; with a gateway it gives 0x2, and with the link down 0.
uint32_t RouteMessages::flagsFor(const RouteInfo& route, const LinkInfo& link) {
    if (route.type != RTN_UNICAST && route.type != RTN_LOCAL) return 0;
    // The link must be the one the route leaves by; a mismatched pair reads as unreachable.
    if (link.index != route.outputInterface || (link.flags & IFF_UP) == 0) return 0;
    uint32_t flags = kReachable;
    if (!route.hasGateway && !route.hasMultipath) flags |= kIsDirect;
    return flags;
}

}  // namespace sc
