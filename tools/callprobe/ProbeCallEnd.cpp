#include "ProbeCallEnd.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ProbeCallCore.h"
#include "media/handler/CallEvents.h"
#include "net/uri/URI.h"

namespace callprobe {

bool tlsTarget(const std::string& uri, std::string& host, int& port) {
    std::string lower = uri;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("sips:", 0) != 0 && lower.find(";transport=tls") == std::string::npos)
        return false;
    std::string rest = uri.substr(uri.find(':') + 1);
    rest = rest.substr(0, rest.find(';'));
    rest = rest.substr(rest.find('@') == std::string::npos ? 0 : rest.find('@') + 1);
    port = 5061;
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']') == std::string::npos) {
        port = std::atoi(rest.c_str() + colon + 1);
        rest = rest.substr(0, colon);
    } else if (!rest.empty() && rest.front() == '[' && rest.back() != ']') {
        const size_t close = rest.find("]:");
        if (close != std::string::npos) port = std::atoi(rest.c_str() + close + 2);
        rest = rest.substr(0, rest.find(']') + 1);
    }
    if (!rest.empty() && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    host = rest;
    return !host.empty() && port > 0 && port <= 65535;
}

std::string sipUriProblem(const std::string& dial) {
    const URI uri(dial.c_str(), "sip");
    const std::string scheme = uri.getScheme().c_str();
    if (scheme != "sip" && scheme != "sips") return "the scheme is " + scheme + ", not sip or sips";
    const std::string host = uri.getHost().c_str();
    if (host.empty()) return "it names no host";
    // A host name (RFC 3261 hostname: labels of letters, digits and "-",
    // separated by dots) or an IPv4 address; IPv6 is refused before.
    bool labelStart = true;
    for (const char c : host) {
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (c == '.' ? labelStart : !alnum && (c != '-' || labelStart))
            return "the host \"" + host + "\" is not a host name or an IPv4 address";
        labelStart = c == '.';
    }
    if (host.back() == '-')
        return "the host \"" + host + "\" is not a host name or an IPv4 address";
    const std::string port = uri.getPort().c_str();
    if (!port.empty()) {
        const bool digits =
            port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        const long value = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
        if (value < 1 || value > 65535) return "the port \"" + port + "\" is not 1 to 65535";
    }
    const std::string user = dial.substr(0, dial.find_first_of(";?"));
    if (std::count(user.begin(), user.end(), '@') > 1) return "it holds more than one \"@\"";
    return "";
}

std::string whyCallEnded(const CallEndFacts& facts) {
    namespace d = call_event_detail;
    const std::string answered = facts.answer.empty() ? std::string() : " (" + facts.answer + ")";
    switch (facts.detail) {
        case -1:
            return "no final answer within " + std::to_string(facts.connectTimeoutS) + " s";
        case d::DISCONNECTED_UNSUPPORTED_MEDIA:
            return "the peer refused the media" + answered + ": " + facts.offer +
                   (facts.plain ? "" : " (--plain offers RTP in clear)") +
                   (facts.video ? ", --video-kbps 0 audio only" : "");
        case d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE:
            return "the peer refused the media encryption" + answered + ": " + facts.offer +
                   " (--plain offers RTP in clear)";
        case d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL:
            return "the peer's answer has no SRTP, which we require (--plain allows RTP in clear)";
        case d::DISCONNECTED_BUSY:
            return "the peer is busy" + answered;
        case d::DISCONNECTED_REJECT:
            return "the peer rejected the call" + answered;
        case d::DISCONNECTED_UNANSWERED:
            return "the peer did not answer" + answered;
        case d::DISCONNECTED_UNAUTHORIZED:
            return "the peer asked for credentials" + answered;
        case d::DISCONNECTED_TEMPORARY_UNAVAILABLE:
            return "the peer is temporarily unavailable" + answered;
        case d::DISCONNECTED_UNREACHABLE:
        case d::DISCONNECTED_TRANSPORT_FAILURE: {
            std::string host;
            int port = 0;
            if (facts.answer.empty() && facts.tlsProblem && tlsTarget(facts.target, host, port)) {
                const std::string problem = facts.tlsProblem(host, port);
                if (!problem.empty()) return problem;
            }
            // The stack's words when no request left: the name that does
            // not resolve, the transport that cannot reach it.
            if (facts.answer.empty() && !facts.text.empty())
                return "the peer could not be reached: " + facts.text;
            return "the peer could not be reached" + answered;
        }
        default:
            break;
    }
    // The line reports a challenge the call could not answer as an unknown
    // end: the peer's status says what it was.
    if (facts.answer.rfind("401 ", 0) == 0 || facts.answer.rfind("407 ", 0) == 0)
        return "the peer asked for credentials" + answered;
    return "the call ended with " + callEventDetailName(facts.detail) +
           (facts.text.empty() ? "" : " \"" + facts.text + "\"") + answered;
}

}  // namespace callprobe
