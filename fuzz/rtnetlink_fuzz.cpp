// Fuzz target of the reachability parser: any bytes as the kernel's answer to
// a route look-up, as a route dump, and as a batch of route, link and
// address change messages. What must hold: no crash and no read past the
// input (the input is copied to a buffer of exactly its size, so the address
// sanitizer sees any overrun); a look-up answers a route or an error, never
// both; flags of a route hold only the reachable and direct bits, and direct
// never without reachable; each message decodes from a copy of its own bytes
// alone, so no decoder reads past its message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/systemconfiguration/RouteMessages.h"

namespace {

void checkFlags(const sc::RouteInfo& route) {
    sc::LinkInfo link;
    link.index = route.outputInterface;
    link.flags = 1;  // IFF_UP
    const uint32_t flags = sc::RouteMessages::flagsFor(route, link);
    FUZZ_CHECK((flags & ~uint32_t(sc::kReachable | sc::kIsDirect)) == 0);
    FUZZ_CHECK((flags & sc::kIsDirect) == 0 || (flags & sc::kReachable) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    const uint8_t* bytes = input.empty() ? nullptr : input.data();

    const auto reply = sc::RouteMessages::parseLookupReply(bytes, input.size());
    FUZZ_CHECK(!(reply.route && !reply.ok()));
    if (reply.route) checkFlags(*reply.route);

    const auto dump = sc::RouteMessages::parseDefaultRoute(bytes, input.size());
    FUZZ_CHECK(!(dump.route && !dump.ok()));
    if (dump.route) {
        FUZZ_CHECK(dump.route->dstLength == 0);
        checkFlags(*dump.route);
    }

    // Each message decoded again from a copy of exactly its own bytes: a
    // decoder that read past its message would overrun the copy.
    std::string error;
    sc::RouteMessages::forEach(
        bytes, input.size(),
        [](const sc::RouteMessages::Message& message) {
            const std::vector<uint8_t> own(message.body, message.body + message.bodyLength);
            sc::RouteMessages::Message alone = message;
            alone.body = own.empty() ? nullptr : own.data();
            std::string why;
            if (const auto route = sc::RouteMessages::decodeRoute(alone, &why)) checkFlags(*route);
            sc::RouteMessages::decodeLink(alone, &why);
            if (const auto address = sc::RouteMessages::decodeAddress(alone, &why))
                FUZZ_CHECK(address->address.empty() || address->address.size() == 4 ||
                           address->address.size() == 16);
            sc::RouteMessages::decodeError(alone, &why);
            return true;
        },
        &error);

    const auto batch = sc::RouteMessages::parseChanges(bytes, input.size());
    // Every counted message took at least a header's 16 bytes.
    FUZZ_CHECK(size_t(batch.routes + batch.links + batch.addresses) * 16 <= input.size());
    return 0;
}
