#pragma once

// Why an outgoing call on the calls layer ended before it connected, in the
// user's words, from the call event detail its line reported: the cause, the
// peer's answer when one came (status line and Warning), what we offered for
// a refused offer, and for a TLS target that could not be reached, whether
// its certificate was the cause.

#include <functional>
#include <string>

namespace callprobe {

struct CallEndFacts {
    // The line's disconnection detail (call_event_detail), -1 when none came.
    int detail = -1;
    std::string text;    // the disconnection's text, "" for none
    std::string answer;  // the peer's refusal ("488 Not Acceptable Here, Warning: ..."), or ""
    std::string offer;   // "we offered ... with SRTP required"
    std::string target;  // the dial string
    bool plain = false;  // RTP in clear was offered
    bool video = false;  // video was offered
    int connectTimeoutS = 15;
    // The certificate problem of a TLS server at host:port, "" when it is
    // trusted or cannot be asked.
    std::function<std::string(const std::string& host, int port)> tlsProblem;
};

std::string whyCallEnded(const CallEndFacts& facts);

// Why the dial string of --call is no SIP address, split by the core's URI
// parser (which takes any text): a scheme other than sip or sips, an empty
// or malformed host, a port that is not 1 to 65535, or a second "@". "" for
// a well-formed address.
std::string sipUriProblem(const std::string& dial);

// host and port of a sips: (or ;transport=tls) dial string, for the
// certificate check; false for others.
bool tlsTarget(const std::string& uri, std::string& host, int& port);

}  // namespace callprobe
