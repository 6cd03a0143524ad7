#include "ProbeCallEnd.h"

#include <cctype>
#include <cstdlib>

#include "ProbeCallCore.h"
#include "calls/host/CallEvents.h"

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
