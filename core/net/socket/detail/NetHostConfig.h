#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Parsers of the host's network configuration texts, kept apart from the
// system calls so that they can be tested with fixed input. Every parser reads
// only the bytes of the view it is given.
namespace net_detail {

// The IPv4 "nameserver" addresses of a resolv.conf text, in order, as
// host-order numbers. Comments ("#" or ";" to the line end), IPv6 and
// malformed entries are skipped.
std::vector<uint32_t> parseResolvConfNameServers(std::string_view text);

// The gateway of the default route with the lowest metric in a
// /proc/net/route text (host order), or 0 when there is none.
uint32_t parseDefaultGateway(std::string_view text);

// Whether a local interface's dotted address is reported: everything except
// self-assigned 169.254.x.x addresses.
bool isReportedLocalAddress(const char* dotted);

// Six bytes as "%02X" x 6; fewer bytes are padded with zeros.
void formatHardwareAddress(const unsigned char* bytes, int length, char out[13]);

// The domain part of a fully qualified host name: what follows its first
// "."; empty when there is none.
std::string_view domainOfFqdn(std::string_view fqdn);

}  // namespace net_detail
