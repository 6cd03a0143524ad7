#include "net/socket/UdpSendErrors.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// The error a control message of the queue carries: the ICMP origin of
// IPv4 or IPv6 only.
bool icmpErrorOf(const cmsghdr* control, int* error) {
    const bool v4 = control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_RECVERR;
    const bool v6 = control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_RECVERR;
    if (!v4 && !v6) return false;
    if (control->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) return false;
    const auto* extended = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(control));
    if (extended->ee_origin != SO_EE_ORIGIN_ICMP && extended->ee_origin != SO_EE_ORIGIN_ICMP6)
        return false;
    *error = static_cast<int>(extended->ee_errno);
    return true;
}

}  // namespace

bool enableUdpSendErrors(int fd) {
    const int on = 1;
    const bool v4 = setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) == 0;
    const bool v6 = setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on)) == 0;
    return v4 || v6;
}

std::vector<UdpSendError> takeUdpSendErrors(int fd, int max) {
    std::vector<UdpSendError> errors;
    for (int taken = 0; taken < max; ++taken) {
        sockaddr_storage destination{};
        // The queued error echoes the start of the datagram; only the
        // control part is read.
        char payload[1];
        alignas(cmsghdr) char controls[512];
        iovec part{payload, sizeof(payload)};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof(destination);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = controls;
        message.msg_controllen = sizeof(controls);
        ssize_t read;
        do {
            read = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        } while (read < 0 && errno == EINTR);
        if (read < 0) break;  // the queue is empty
        for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
             control = CMSG_NXTHDR(&message, control)) {
            UdpSendError found;
            if (!icmpErrorOf(control, &found.error)) continue;
            if (message.msg_namelen > 0 && message.msg_namelen <= sizeof(destination)) {
                found.destination.setFromSockAddr(reinterpret_cast<sockaddr*>(&destination),
                                                  message.msg_namelen);
            }
            errors.push_back(found);
        }
    }
    return errors;
}
