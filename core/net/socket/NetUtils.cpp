#include "net/socket/NetUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/thread/UniMutex.h"
#include "base/time/MillisecondClock.h"
#include "net/socket/detail/NetHostConfig.h"

namespace {

constexpr int kMaxNameLength = 512;
constexpr unsigned kSlowQueryMs = 400;
constexpr int kDnsPort = 53;
// The UDP port used to ask for a route; connecting sends nothing.
constexpr int kRouteProbePort = 9;
// Neither resolv.conf nor the route table is ever this large; bigger files
// are read only this far.
constexpr std::streamsize kMaxConfigBytes = 1 << 20;

UniLogger* netUtilsLogger() {
    return UniLogger::getLogger("dedizezuvozav.NetUtils");
}

// One look-up at a time for the whole process; slow resolvers then show as
// one slow caller, never as a pile-up inside the resolver.
UniMutex& resolverMutex() {
    static UniMutex mutex;
    return mutex;
}

std::string readSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Read in small steps up to the cap: these files are a few hundred bytes,
    // and clearing a cap-sized buffer first cost more than the read.
    std::string text;
    char chunk[4096];
    while (text.size() < static_cast<size_t>(kMaxConfigBytes) && in) {
        const size_t want =
            std::min(sizeof chunk, static_cast<size_t>(kMaxConfigBytes) - text.size());
        in.read(chunk, static_cast<std::streamsize>(want));
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    return text;
}

UniStr cappedName(const char* text) {
    const size_t length = strnlen(text, kMaxNameLength);
    return UniStr(text, static_cast<int>(length));
}

// How long a looked-up canonical name is reused for the same host name. SIP
// asks for it several times per request (Call-ID, From, Contact); each lookup
// reads the resolver configuration and the hosts file, and may query DNS.
constexpr int64_t kCanonicalNameReuseMs = 30000;

// The last canonical name looked up, for the host name it was looked up for.
struct CanonicalNameCache {
    UniMutex mutex;
    std::string host;
    std::string fqdn;
    int64_t lookedUpAtMs = 0;
};

// Never destroyed: threads still sending at exit may ask for it.
CanonicalNameCache& canonicalNameCache() {
    static CanonicalNameCache* cache = new CanonicalNameCache();
    return *cache;
}

// The canonical (fully qualified) name of the host, or the host name itself.
// A host name change is seen at once (gethostname is asked every time).
std::string fullyQualifiedHostName() {
    char host[kMaxNameLength + 1] = {};
    if (gethostname(host, kMaxNameLength) != 0) return {};
    if (std::strchr(host, '.') != nullptr) return host;
    CanonicalNameCache& cache = canonicalNameCache();
    const int64_t nowMs = MillisecondClock::monotonicNowMs64();
    {
        std::lock_guard<UniMutex> guard(cache.mutex);
        if (!cache.host.empty() && cache.host == host &&
            nowMs - cache.lookedUpAtMs < kCanonicalNameReuseMs) {
            return cache.fqdn;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    std::string fqdn = host;
    bool found = false;
    if (getaddrinfo(host, nullptr, &hints, &result) == 0) {
        if (result != nullptr && result->ai_canonname != nullptr) fqdn = result->ai_canonname;
        freeaddrinfo(result);
        found = true;
    }
    // A failed lookup is not kept: the next request asks again.
    if (found) {
        std::lock_guard<UniMutex> guard(cache.mutex);
        cache.host = host;
        cache.fqdn = fqdn;
        cache.lookedUpAtMs = nowMs;
    }
    return fqdn;
}

class InterfaceList {
public:
    InterfaceList() {
        if (getifaddrs(&list_) != 0) list_ = nullptr;
    }
    ~InterfaceList() {
        if (list_ != nullptr) freeifaddrs(list_);
    }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;
    const ifaddrs* first() const { return list_; }

private:
    ifaddrs* list_ = nullptr;
};

}  // namespace

UniStr NetUtils::getHostName() {
    char host[kMaxNameLength + 1] = {};
    if (gethostname(host, kMaxNameLength) != 0) return UniStr();
    return cappedName(host);
}

UniStr NetUtils::getDomainName() {
    const std::string fqdn = fullyQualifiedHostName();
    const std::string_view domain = net_detail::domainOfFqdn(fqdn);
    const size_t length = domain.size() < kMaxNameLength ? domain.size() : kMaxNameLength;
    return UniStr(domain.data(), static_cast<int>(length));
}

UniStr NetUtils::getHostAndDomainName() {
    UniStr name = getHostName();
    const UniStr domain = getDomainName();
    if (!domain.isEmpty()) {
        if (!name.isEmpty()) name += '.';
        name += domain;
    }
    return name;
}

UniStr NetUtils::getUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::string buffer(static_cast<size_t>(size), '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return UniStr();
    }
    return UniStr(found->pw_name);
}

bool NetUtils::isIPv4Address(const char* text) {
    if (text == nullptr) return false;
    int pieces = 0;
    const char* p = text;
    while (*p) {
        if (*p == '.') {
            ++p;
            continue;
        }
        unsigned value = 0;
        while (*p && *p != '.') {
            if (*p < '0' || *p > '9') return false;
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > 255) return false;
            ++p;
        }
        if (++pieces > 4) return false;
    }
    return pieces == 4;
}

uint32_t NetUtils::ipv4ToNumber(const char* text) {
    DSocketAddr address;
    address.setFromIPString(text);
    return address.isIPv4() ? address.toIPv4Number() : 0;
}

UniStrList NetUtils::getLocalIPv4Addresses() {
    UniStrList addresses;
    InterfaceList interfaces;
    for (const ifaddrs* entry = interfaces.first(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
        if (net_detail::isReportedLocalAddress(text)) addresses.addCString(text);
    }
    return addresses;
}

TUniVector<DSocketAddr*> NetUtils::getDNSServers() {
    TUniVector<DSocketAddr*> servers;
    const std::string text = readSmallFile("/etc/resolv.conf");
    for (uint32_t address : net_detail::parseResolvConfNameServers(text)) {
        auto* server = new DSocketAddr();
        server->setIPv4(address, kDnsPort);
        if (!servers.add(server)) delete server;
    }
    return servers;
}

UniStrList NetUtils::getMACAddresses() {
    UniStrList addresses;
    InterfaceList interfaces;
    for (const ifaddrs* entry = interfaces.first(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        char text[13];
        net_detail::formatHardwareAddress(link->sll_addr, link->sll_halen, text);
        addresses.addCString(text);
    }
    return addresses;
}

void NetUtils::resolveHostName(DSocketAddr& address, const char* name) {
    address.clear();
    const uint32_t startMs = MillisecondClock::monotonicNowMs();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int status;
    {
        std::lock_guard<UniMutex> guard(resolverMutex());
        status = getaddrinfo(name != nullptr ? name : "", nullptr, &hints, &result);
    }
    const uint32_t elapsedMs = MillisecondClock::monotonicNowMs() - startMs;
    if (elapsedMs > kSlowQueryMs) {
        netUtilsLogger()->warn("Slow DNS query to [%s], time [%u]", name ? name : "", elapsedMs);
    }
    if (status != 0 || result == nullptr) {
        netUtilsLogger()->error("Could not resolve A=\"%s\".", name ? name : "");
        if (result != nullptr) freeaddrinfo(result);
        return;
    }
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            address.setFromSockAddr(entry->ai_addr, entry->ai_addrlen);
            break;
        }
    }
    freeaddrinfo(result);
}

bool NetUtils::getSockName(int fd, DSocketAddr& address) {
    address.clear();
    socklen_t length = DSocketAddr::STORAGE_LENGTH;
    sockaddr_storage storage{};
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    address.setFromSockAddr(reinterpret_cast<sockaddr*>(&storage), length);
    return true;
}

bool NetUtils::getPeerName(int fd, DSocketAddr& address) {
    address.clear();
    socklen_t length = DSocketAddr::STORAGE_LENGTH;
    sockaddr_storage storage{};
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    address.setFromSockAddr(reinterpret_cast<sockaddr*>(&storage), length);
    return true;
}

void NetUtils::getRouteLocalAddress(DSocketAddr& address, const DSocketAddr& destination) {
    address.clear();
    if (!destination.isNull() && !destination.isIPv4()) return;

    DSocketAddr target = destination;
    if (target.isNull()) {
        // The default route: ask for the way to its gateway.
        const uint32_t gateway = net_detail::parseDefaultGateway(readSmallFile("/proc/net/route"));
        if (gateway == 0) return;
        target.setIPv4(gateway, kRouteProbePort);
    }
    if (target.getPort() == 0) target.setPort(kRouteProbePort);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return;
    DSocketAddr local;
    if (connect(fd, target.sockAddr(), static_cast<socklen_t>(target.getLength())) == 0 &&
        getSockName(fd, local) && local.isIPv4()) {
        address.setIPv4(local.toIPv4Number(), 0);
    }
    ::close(fd);
}

void NetUtils::getLocalAddressTo(DSocketAddr& address, int mode, const DSocketAddr& destination) {
    if (mode == 1) {
        getRouteLocalAddress(address, destination);
    } else {
        address.clear();
    }
}
