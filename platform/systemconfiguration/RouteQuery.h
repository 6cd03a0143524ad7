#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/systemconfiguration/RouteMessages.h"

namespace sc {

// The kernel's answer to "how would a packet to this address leave?": one
// rtnetlink socket per question, a request, and the reply read until it is
// whole (a second at most). The answers go through RouteMessages, the one
// parser of the kernel's messages.
class RouteQuery {
public:
    // An IPv4 or IPv6 destination; the IPv4 any-address means the default route.
    struct Destination {
        int family = AF_INET;
        std::vector<uint8_t> address;  // 4 or 16 bytes
    };

    // The reachability flags of the destination; none (with the reason) when
    // the kernel could not be asked or answered nonsense. No route is a
    // readable answer: flags 0.
    static std::optional<uint32_t> flagsFor(const Destination& destination, std::string* error);

private:
    static std::optional<RouteMessages::LookupReply> lookUp(const Destination& destination,
                                                            std::string* error);
    static std::optional<LinkInfo> link(int index, std::string* error);
    // Sends the request and reads the replies of its sequence number into one
    // buffer, until NLMSG_DONE, an error, or a reply that is not multi-part.
    static std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& request,
                                                        std::string* error);
};

}  // namespace sc
