#include "net/socket/DSocketIP.h"

#include <netinet/in.h>
#include <sys/socket.h>

int bindInRangeCandidate(int low, int high, int seed, int i) {
    const int count = (high - low + 1) & ~1;
    if (count <= 0) return -1;
    // Modular arithmetic on the non-negative remainder, so that no sum of
    // seed and step can overflow or give a port outside the range.
    const long long offset = (static_cast<long long>(seed) + i) % count;
    return low + static_cast<int>(offset < 0 ? offset + count : offset);
}

DSocketIP::DSocketIP(int kind, int socketType, int protocol, int descriptor)
    : DSocket(descriptor, kind), socketType_(socketType), protocol_(protocol) {
    if (descriptor == -1) DSocketIP::open();
}

UniStr DSocketIP::toString() const {
    UniStr text("local[");
    text += localAddress_.toString();
    text += "], remote[";
    text += remoteAddress_.toString();
    text += "]";
    return text;
}

bool DSocketIP::open() {
    int type = socketType_;
    int protocol = protocol_;
    if (isTunnelled() && getKind() == KIND_UDP) {
        // A tunnelled UDP socket travels over a TCP connection.
        type = SOCK_STREAM;
        protocol = IPPROTO_TCP;
    }
    close();
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        setLastError(ERROR_CREATE);
        return false;
    }
    setDescriptor(fd);
    bound_ = false;
    constexpr unsigned kDefaultTimeoutMs = 10000;
    setTimeouts(kDefaultTimeoutMs, kDefaultTimeoutMs);
    setLinger(false, 0);
    return true;
}

bool DSocketIP::ensureBound() {
    if (bound_) return true;
    return bind(localAddress_);
}

void DSocketIP::setRemoteHost(const char* host, int port) {
    remoteHost_ = host != nullptr ? host : "";
    remotePort_ = port & 0xFFFF;
}

void DSocketIP::setAddresses(const DSocketAddr& remote, const DSocketAddr& local) {
    remoteAddress_ = remote;
    localAddress_ = local;
    remoteHost_.clear();
    remotePort_ = remote.getPort();
}

const DSocketAddr& DSocketIP::getRemoteAddress() {
    if (remoteAddress_.isNull() && !remoteHost_.isEmpty()) {
        remoteAddress_.setFromString(remoteHost_);
        if (!remoteAddress_.isNull() && remotePort_ != 0) remoteAddress_.setPort(remotePort_);
    }
    return remoteAddress_;
}

bool DSocketIP::bind(const DSocketAddr& address) {
    localAddress_ = address;
    const int fd = getDescriptor();
    bound_ =
        fd >= 0 && ::bind(fd, address.sockAddr(), static_cast<socklen_t>(address.getLength())) == 0;
    if (!bound_) setLastError(ERROR_BIND);
    return bound_;
}

bool DSocketIP::bindInRange(const DSocketAddr& address, int low, int high, int step, int seed) {
    const int count = (high - low + 1) & ~1;
    if (count <= 0) {
        setLastError(ERROR_BIND);
        return false;
    }
    if (step < 1) step = 1;  // a step of 0 or less would try one port for ever
    DSocketAddr candidate = address;
    for (long long i = 0; i < count; i += step) {
        candidate.setPort(bindInRangeCandidate(low, high, seed, static_cast<int>(i)));
        if (bind(candidate)) return true;
    }
    return false;
}
