#pragma once

#include <string>

namespace xmpp::url_parts {

// The pieces of an "http://host[:port][/path]" or https URL that a transport
// needs; an IPv6 host is written in brackets and given without them. Any
// other text, or a host with characters no host name or IP literal has, is
// not valid.
struct Parts {
    bool valid = false;
    bool secure = false;
    std::string host;
    int port = 0;
    std::string path;
    // host[:port] as the URL writes it, for the Host field.
    std::string hostHeader;
};

Parts split(const std::string& url);

// A host name (letters, digits, '-', '.', '_') or an IPv4 literal or an IPv6
// literal (without brackets).
bool isHostText(const std::string& host);

}  // namespace xmpp::url_parts
