#include "sip/resolve/SIPTargetResolver.h"

#include <string_view>

#include "base/logging/UniLogger.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/dnsclient/DNSClient.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/UniIPAndPort.h"
#include "net/socket/UniIPAndPortArray.h"
#include "net/uri/URI.h"

namespace {

constexpr int kClassIn = DNSClient::CLASS_IN;
constexpr int kSipPort = 5060;
constexpr int kSipsPort = 5061;
// RFC 1035 section 2.3.4: a name of at most 253 characters, labels of 1 to 63.
constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

// Whether the text can be a host name (RFC 3261 section 25.1 hostname:
// labels of letters, digits and inner hyphens, joined by dots, a final dot
// allowed). A target that cannot be one is not looked up: its queries would
// only wait out their time-outs on the caller's thread.
bool isHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxHostNameLength) return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            const char c = name[i];
            const bool alnum =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && c != '-') return false;
            continue;
        }
        const size_t length = i - start;
        if (length == 0 || length > kMaxLabelLength || name[start] == '-' || name[i - 1] == '-') {
            return false;
        }
        start = i + 1;
    }
    return true;
}

bool debugOn(UniLogger* logger) {
    return logger != nullptr && logger->isEnabledFor(UniLogger::LEVEL_DEBUG);
}

// The records of a query, released with the holder.
class RecordList {
public:
    ~RecordList() { DNSClient::releaseRecords(records); }
    DNSClient::Records records;
};

// Transport code of a transport name: "UDP" 1, "TCP" 2, "TLS" 3, else 0.
int transportCode(const UniStr& name) {
    return UniIPAndPort::transportFromName(name.c_str());
}

// The transport rule of a target given with an address or a port: a SIPS URI
// without transport goes over TLS; SIPS over UDP is warned about and kept.
UniStr literalTransport(UniLogger* logger, const URI& uri, bool sips, const UniStr& transport) {
    if (!transport.isEmpty()) {
        if (sips && transport.equals("UDP") && logger != nullptr) {
            logger->warn("performRFC3263Procedure: Invalid UDP transport for SIPS URI \"%s\".",
                         uri.toString().c_str());
        }
        return transport;
    }
    return sips ? UniStr("TLS") : UniStr();
}

void logResults(UniLogger* logger, const char* format, const URI& uri,
                const UniIPAndPortArray& result) {
    if (!debugOn(logger)) return;
    logger->debug(format, result.getCount(), uri.toString().c_str());
    for (int i = 0; i < result.getCount(); ++i) {
        logger->debug("                         [%3d]: %s", i, result.getAt(i).toString().c_str());
    }
}

struct SrvCandidate {
    const char* transport;
    const char* prefix;
};

}  // namespace

bool SIPTargetResolver::performRFC3263Procedure(UniLogger* logger, DNSClient* dns, unsigned mask,
                                                const URI& uri, UniIPAndPortArray& result) {
    result.clear();
    const UniStr maddr = uri.getParameter("maddr");
    const bool fromMaddr = !maddr.isEmpty();
    const UniStr target = fromMaddr ? maddr : uri.getHost();
    const UniStr uriText = uri.toString();
    if (debugOn(logger)) {
        logger->debug("performRFC3263Procedure: target for URI \"%s\" is %s (taken from %s).",
                      uriText.c_str(), target.c_str(), fromMaddr ? "maddr" : "host");
    }
    UniStr transport = uri.getParameter("transport").toUpperCase();
    const bool sips = uri.getScheme().equalsIgnoreCase("sips");

    // An IPv4 literal is its own target.
    DSocketAddr literal;
    literal.setFromIPString(target);
    if (literal.isIPv4()) {
        transport = literalTransport(logger, uri, sips, transport);
        literal.setPort(uri.getPortOrDefault());
        UniIPAndPort entry(literal);
        entry.setTransport(transportCode(transport));
        result.insert(entry);
        if (debugOn(logger)) {
            logger->debug("performRFC3263Procedure: URI \"%s\" resolves as %s (isAnIPv4Address).",
                          uriText.c_str(), entry.getAddress().toString().c_str());
        }
        return true;
    }

    if (!isHostName(target.view())) {
        if (logger != nullptr) {
            logger->error("performRFC3263Procedure: cannot resolve URI \"%s\": %s is no host name.",
                          uriText.c_str(), target.c_str());
        }
        return false;
    }

    // An explicit port: only the addresses are looked up.
    if (!uri.getPort().isEmpty()) {
        if (debugOn(logger)) {
            logger->debug(
                "performRFC3263Procedure: doing A search for URI \"%s\" (noTransport, "
                "noIP, hasPort)...",
                uriText.c_str());
        }
        transport = literalTransport(logger, uri, sips, transport);
        if (dnsQueryA(logger, dns, target, transport, uri.getPortOrDefault(), result,
                      DNS_TIMEOUT_MS) <= 0) {
            if (logger != nullptr) {
                logger->error("performRFC3263Procedure: cannot resolve URI \"%s\" (noIP, hasPort).",
                              uriText.c_str());
            }
            return false;
        }
        logResults(logger,
                   "performRFC3263Procedure: found %d results for URI \"%s\" (noIP, hasPort):", uri,
                   result);
        return true;
    }

    int total = 0;
    bool naptrSelected = false;
    if (transport.isEmpty()) {
        if (debugOn(logger)) {
            logger->debug(
                "performRFC3263Procedure: doing NAPTR search for URI \"%s\" "
                "(noTransport, noIP, noPort)...",
                uriText.c_str());
        }
        RecordList naptr;
        const int code = dns != nullptr ? dns->resolve(target.c_str(), TYPE_NAPTR, kClassIn,
                                                       naptr.records, DNS_TIMEOUT_MS)
                                        : DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
        if (code == DNS_RESULT_NO_ERROR) {
            for (int i = 0; i < naptr.records.size(); ++i) {
                const DNSResourceRecord* record = naptr.records.get(i);
                if (record == nullptr || record->getType() != TYPE_NAPTR ||
                    record->getData() == nullptr) {
                    continue;
                }
                const auto* data = static_cast<const DNSRDataNAPTR*>(record->getData());
                if (!data->getRegExp().isEmpty()) continue;
                const UniStr& service = data->getService();
                const char* chosen = nullptr;
                if (service.equalsIgnoreCase("SIPS+D2T")) {
                    chosen = "TLS";
                } else if (!sips && service.equalsIgnoreCase("SIP+D2U")) {
                    chosen = "UDP";
                } else if (!sips && service.equalsIgnoreCase("SIP+D2T")) {
                    chosen = "TCP";
                }
                if (chosen == nullptr) continue;
                naptrSelected = true;
                total += dnsQuerySRV(logger, dns, data->getReplacement(), UniStr(chosen), result,
                                     DNS_TIMEOUT_MS);
            }
        }
        if (!naptrSelected && debugOn(logger)) logger->debug("DNS QUERY NAPTR: no results found.");
    }

    if (!naptrSelected) {
        SrvCandidate candidates[4];
        int count = 0;
        if (!transport.isEmpty()) {
            if (sips) {
                if (transport.equals("TCP") || transport.equals("TLS")) {
                    candidates[count++] = {transport.equals("TCP") ? "TCP" : "TLS", "_sips._tcp."};
                } else if (debugOn(logger)) {
                    logger->debug(
                        "performRFC3263Procedure: unsupported protocol %s in SIPS URI "
                        "\"%s\".",
                        transport.c_str(), uriText.c_str());
                }
            } else if (transport.equals("TCP")) {
                candidates[count++] = {"TCP", "_sip._tcp."};
            } else if (transport.equals("UDP")) {
                candidates[count++] = {"UDP", "_sip._udp."};
            } else if (transport.equals("TLS")) {
                candidates[count++] = {"TLS", "_sips._tcp."};
            } else if (debugOn(logger)) {
                logger->debug("performRFC3263Procedure: unsupported protocol %s in URI \"%s\".",
                              transport.c_str(), uriText.c_str());
            }
        } else if (sips) {
            candidates[count++] = {"TLS", "_sips._tcp."};
        } else {
            if (mask & MASK_TCP) candidates[count++] = {"TCP", "_sip._tcp."};
            if (mask & MASK_UDP) candidates[count++] = {"UDP", "_sip._udp."};
            if (mask & MASK_TLS) candidates[count++] = {"TLS", "_sips._tcp."};
            if (mask & MASK_SCTP) candidates[count++] = {"SCTP", "_sip._sctp."};
        }
        if (count > 0) {
            if (debugOn(logger)) {
                const UniStr what = transport.isEmpty() ? UniStr("all supported protocols")
                                                        : UniStr("protocol ") + transport;
                logger->debug("performRFC3263Procedure: doing SRV search for %s...", what.c_str());
            }
            for (int i = 0; i < count; ++i) {
                const UniStr name = UniStr(candidates[i].prefix) + target;
                total += dnsQuerySRV(logger, dns, name, UniStr(candidates[i].transport), result,
                                     DNS_TIMEOUT_MS);
                if (total > 0) return true;
            }
        }
    }
    if (total > 0) return true;

    // Nothing from NAPTR or SRV: the host's own addresses at the default port.
    int port = kSipPort;
    if (!transport.isEmpty()) {
        port = uri.getPortOrDefault();
    } else if (sips) {
        port = kSipsPort;
        transport = "TLS";
    }
    if (dnsQueryA(logger, dns, target, transport, port, result, DNS_TIMEOUT_MS) > 0) {
        logResults(logger,
                   "performRFC3263Procedure: found %d results for URI \"%s\" (noSRVFound):", uri,
                   result);
        return true;
    }
    if (logger != nullptr) {
        logger->error("performRFC3263Procedure: cannot resolve URI \"%s\" (noSRVFound).",
                      uriText.c_str());
    }
    return false;
}

int SIPTargetResolver::dnsQuerySRV(UniLogger* logger, DNSClient* dns, const UniStr& srvName,
                                   const UniStr& transportName, UniIPAndPortArray& result,
                                   int timeoutMs) {
    const bool debug = debugOn(logger);
    if (debug) {
        logger->debug("DNS QUERY SRV:   resolving \"%s\", transport=\"%s\", timeout=%d.",
                      srvName.c_str(), transportName.c_str(), timeoutMs);
    }
    if (dns == nullptr) return 0;
    RecordList srv;
    const int code = dns->resolve(srvName.c_str(), TYPE_SRV, kClassIn, srv.records, timeoutMs);
    if (code != DNS_RESULT_NO_ERROR) {
        if (debug) {
            logger->debug("DNS QUERY SRV:   cannot resolve, error=%s (%d)",
                          DNSClient::resultName(code), code);
        }
        return 0;
    }
    int usable = 0;
    if (srv.records.size() == 0 && debug) logger->debug("DNS QUERY SRV:   no results found.");
    for (int i = 0; i < srv.records.size(); ++i) {
        const DNSResourceRecord* record = srv.records.get(i);
        if (record == nullptr) {
            if (debug) logger->debug("DNS QUERY SRV:   record[%d] is NULL.", i);
            continue;
        }
        if (record->getType() != TYPE_SRV) {
            if (debug) {
                logger->debug("DNS QUERY SRV:   type of record[%d] is %d instead of SRV=33.", i,
                              record->getType());
            }
            continue;
        }
        if (record->getData() == nullptr) {
            if (debug) logger->debug("DNS QUERY SRV:   record[%d] has no data.", i);
            continue;
        }
        if (debug) {
            const auto* data = static_cast<const DNSRDataSRV*>(record->getData());
            if (usable == 0) {
                logger->debug("              TTL   Priority     Weight    Port  Target");
            }
            logger->debug("IN SRV  %9d  %9d  %9d  %6d  %s", record->getTTL(), data->getPriority(),
                          data->getWeight(), data->getPort(), data->getTarget().c_str());
        }
        ++usable;
    }
    if (usable == 0) {
        if (debug && srv.records.size() != 0) logger->debug("DNS QUERY SRV:   no results found.");
        return 0;
    }
    int appended = 0;
    for (int i = 0; i < srv.records.size(); ++i) {
        const DNSResourceRecord* record = srv.records.get(i);
        if (record == nullptr || record->getType() != TYPE_SRV || record->getData() == nullptr) {
            continue;
        }
        const auto* data = static_cast<const DNSRDataSRV*>(record->getData());
        // The port SRV chose holds for every transport, UDP included.
        appended += dnsQueryA(logger, dns, data->getTarget(), transportName, data->getPort(),
                              result, timeoutMs);
    }
    return appended;
}

int SIPTargetResolver::dnsQueryA(UniLogger* logger, DNSClient* dns, const UniStr& name,
                                 const UniStr& transportName, int port, UniIPAndPortArray& result,
                                 int timeoutMs) {
    const bool debug = debugOn(logger);
    if (debug) {
        logger->debug("DNS QUERY A:     resolving \"%s\", transport=\"%s\", port=%d timeout=%d.",
                      name.c_str(), transportName.c_str(), port, timeoutMs);
    }
    if (dns == nullptr) return 0;
    RecordList a;
    const int code = dns->resolve(name.c_str(), DNSClient::TYPE_A, kClassIn, a.records, timeoutMs);
    if (code != DNS_RESULT_NO_ERROR) {
        if (debug) {
            logger->debug("DNS QUERY A:     cannot resolve, error=%s (%d)",
                          DNSClient::resultName(code), code);
        }
        return 0;
    }
    if (a.records.size() == 0 && debug) logger->debug("DNS QUERY A:     no results found.");
    int appended = 0;
    for (int i = 0; i < a.records.size(); ++i) {
        const DNSResourceRecord* record = a.records.get(i);
        if (record == nullptr) {
            if (debug) logger->debug("DNS QUERY A:     record[%d] is NULL.", i);
            continue;
        }
        if (record->getType() != DNSClient::TYPE_A) {
            if (debug) {
                logger->debug("DNS QUERY A:     type of record[%d] is %d instead of A=1.", i,
                              record->getType());
            }
            continue;
        }
        if (record->getData() == nullptr) {
            if (debug) logger->debug("DNS QUERY A:     record[%d] has no data.", i);
            continue;
        }
        DSocketAddr address;
        address.setFromARecord(*static_cast<const DNSRDataA*>(record->getData()));
        address.setPort(port);
        UniIPAndPort entry(address);
        entry.setTransport(transportCode(transportName));
        result.insert(entry);
        if (debug) {
            if (appended == 0) logger->debug("              TTL  IP");
            logger->debug("IN A    %9d  %s", record->getTTL(), address.toString().c_str());
        }
        ++appended;
    }
    if (appended == 0 && debug && a.records.size() != 0) {
        logger->debug("DNS QUERY A:     no results found.");
    }
    return appended;
}
