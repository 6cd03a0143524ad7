#include "platform/systemconfiguration/RouteQuery.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace sc {

namespace {

// A reply larger than this is not one the kernel sends for our questions.
constexpr size_t kMaxReply = 1 << 20;
constexpr size_t kReadChunk = 16384;

std::atomic<uint32_t> nextSequence{1};

void appendAttribute(std::vector<uint8_t>& message, uint16_t type, const void* data,
                     size_t length) {
    const uint16_t attributeLength = static_cast<uint16_t>(RTA_LENGTH(length));
    const size_t offset = message.size();
    message.resize(offset + RTA_SPACE(length), 0);
    std::memcpy(message.data() + offset, &attributeLength, 2);
    std::memcpy(message.data() + offset + 2, &type, 2);
    std::memcpy(message.data() + offset + RTA_LENGTH(0), data, length);
}

// A request: its header (length filled in last), then the body.
std::vector<uint8_t> request(uint16_t type, uint16_t flags, const void* body, size_t length) {
    std::vector<uint8_t> message(NLMSG_LENGTH(length), 0);
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    header.nlmsg_seq = nextSequence++;
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, body, length);
    return message;
}

void finish(std::vector<uint8_t>& message) {
    const auto length = static_cast<uint32_t>(message.size());
    std::memcpy(message.data(), &length, 4);
}

class Socket {
public:
    Socket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::vector<uint8_t>> RouteQuery::exchange(const std::vector<uint8_t>& message,
                                                         std::string* error) {
    Socket socket;
    if (socket.fd() < 0) {
        *error = "no rtnetlink socket: " + std::string(strerror(errno));
        return std::nullopt;
    }
    const timeval timeout{1, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socket.fd(), message.data(), message.size(), 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        *error = "rtnetlink request failed: " + std::string(strerror(errno));
        return std::nullopt;
    }
    uint32_t sequence;
    std::memcpy(&sequence, message.data() + 8, 4);
    std::vector<uint8_t> reply;
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        const ssize_t got = recv(socket.fd(), chunk.data(), chunk.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = "rtnetlink reply failed: " + std::string(strerror(errno));
            return std::nullopt;
        }
        if (reply.size() + size_t(got) > kMaxReply) {
            *error = "rtnetlink reply too large";
            return std::nullopt;
        }
        reply.insert(reply.end(), chunk.begin(), chunk.begin() + got);
        // Whole when a message of this answer ends it: NLMSG_DONE, an error,
        // or a reply that is not multi-part.
        bool whole = false;
        size_t offset = 0;
        while (offset + NLMSG_HDRLEN <= size_t(got)) {
            nlmsghdr header;
            std::memcpy(&header, chunk.data() + offset, sizeof header);
            if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size_t(got) - offset) break;
            if (header.nlmsg_seq == sequence &&
                (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR ||
                 (header.nlmsg_flags & NLM_F_MULTI) == 0))
                whole = true;
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
        if (whole) return reply;
    }
}

std::optional<RouteMessages::LookupReply> RouteQuery::lookUp(const Destination& destination,
                                                             std::string* error) {
    rtmsg body{};
    body.rtm_family = static_cast<unsigned char>(destination.family);
    const bool any =
        destination.family == AF_INET && destination.address == std::vector<uint8_t>(4, 0);
    std::vector<uint8_t> message;
    if (any) {
        // The any-address stands for the default route: the main table's.
        message = request(RTM_GETROUTE, NLM_F_DUMP, &body, sizeof body);
    } else {
        body.rtm_dst_len = static_cast<unsigned char>(destination.address.size() * 8);
        message = request(RTM_GETROUTE, 0, &body, sizeof body);
        appendAttribute(message, RTA_DST, destination.address.data(), destination.address.size());
    }
    finish(message);
    const auto reply = exchange(message, error);
    if (!reply) return std::nullopt;
    return any ? RouteMessages::parseDefaultRoute(reply->data(), reply->size())
               : RouteMessages::parseLookupReply(reply->data(), reply->size());
}

std::optional<LinkInfo> RouteQuery::link(int index, std::string* error) {
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    body.ifi_index = index;
    std::vector<uint8_t> message = request(RTM_GETLINK, 0, &body, sizeof body);
    finish(message);
    const auto reply = exchange(message, error);
    if (!reply) return std::nullopt;
    std::optional<LinkInfo> found;
    RouteMessages::forEach(
        reply->data(), reply->size(),
        [&](const RouteMessages::Message& m) {
            if (m.type == NLMSG_ERROR) {
                const auto code = RouteMessages::decodeError(m, error);
                if (code && *code != 0)
                    *error = "link look-up failed: " + std::string(strerror(-*code));
                return false;
            }
            if (m.type != RTM_NEWLINK) return true;
            found = RouteMessages::decodeLink(m, error);
            return false;
        },
        error);
    return found;
}

std::optional<uint32_t> RouteQuery::flagsFor(const Destination& destination, std::string* error) {
    const bool valid = (destination.family == AF_INET && destination.address.size() == 4) ||
                       (destination.family == AF_INET6 && destination.address.size() == 16);
    if (!valid) {
        *error = "bad destination address";
        return std::nullopt;
    }
    const auto reply = lookUp(destination, error);
    if (!reply) return std::nullopt;
    if (!reply->ok()) {
        *error = reply->error;
        return std::nullopt;
    }
    if (!reply->route) return 0u;
    const auto through = link(reply->route->outputInterface, error);
    if (!through) {
        if (error->empty()) *error = "no link of the route's interface";
        return std::nullopt;
    }
    return RouteMessages::flagsFor(*reply->route, *through);
}

}  // namespace sc
