// Why an outgoing call on the calls layer did not connect, from the line's
// disconnection detail, the peer's answer and the certificate check of a
// TLS target; and the host and port that check is made against.

#include <gtest/gtest.h>

#include <string>

#include "ProbeCallEnd.h"
#include "media/handler/CallEvents.h"

namespace {

namespace d = call_event_detail;
using callprobe::CallEndFacts;
using callprobe::whyCallEnded;

// Goes word for word into the expected texts below, so a change here breaks them. It is fixed
// text: it still says "SRTP required" in the case that sets plain.
constexpr const char* kOffer = "we offered PCMU with SRTP required";

// Fills what the cases share and leaves text, plain, video and tlsProblem as CallEndFacts makes
// them; a case sets those itself. The default target is a sip: URI without TLS, and the 15
// reappears in "within 15 s".
CallEndFacts facts(int detail, const std::string& answer, const std::string& target = "sip:b@h") {
    CallEndFacts f;
    f.detail = detail;
    f.answer = answer;
    f.offer = kOffer;
    f.target = target;
    f.connectTimeoutS = 15;
    return f;
}

TEST(CallprobeCallEnd, EachDetailNamesItsCause) {
    struct Row {
        int detail;
        const char* answer;
        const char* expected;
    };
    // A non-empty answer follows the cause in brackets, and an empty one leaves no brackets
    // behind. The detail -1 stands for a call that got no final answer.
    const Row rows[] = {
        {-1, "", "no final answer within 15 s"},
        {d::DISCONNECTED_UNSUPPORTED_MEDIA, "488 Not Acceptable Here",
         "the peer refused the media (488 Not Acceptable Here): we offered PCMU with SRTP "
         "required (--plain offers RTP in clear)"},
        {d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE, "",
         "the peer refused the media encryption: we offered PCMU with SRTP required (--plain "
         "offers RTP in clear)"},
        {d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL, "",
         "the peer's answer has no SRTP, which we require (--plain allows RTP in clear)"},
        {d::DISCONNECTED_BUSY, "486 Busy Here", "the peer is busy (486 Busy Here)"},
        {d::DISCONNECTED_REJECT, "603 Decline", "the peer rejected the call (603 Decline)"},
        {d::DISCONNECTED_UNANSWERED, "408 Request Timeout",
         "the peer did not answer (408 Request Timeout)"},
        {d::DISCONNECTED_TEMPORARY_UNAVAILABLE, "480 Temporarily Unavailable",
         "the peer is temporarily unavailable (480 Temporarily Unavailable)"},
        {d::DISCONNECTED_UNREACHABLE, "404 Not Found",
         "the peer could not be reached (404 Not Found)"},
        // A challenge the call could not answer ends as an unknown detail.
        {d::UNKNOWN, "407 Proxy Authentication Required",
         "the peer asked for credentials (407 Proxy Authentication Required)"},
        {d::DISCONNECTED_UNKNOWN, "500 Server Internal Error",
         "the call ended with DISCONNECTED_UNKNOWN (500 Server Internal Error)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(whyCallEnded(facts(row.detail, row.answer)), row.expected) << row.detail;
    }
    // With no answer to quote, an unknown detail is followed by the stack's text in quotation
    // marks.
    CallEndFacts withText = facts(d::DISCONNECTED_UNKNOWN, "");
    withText.text = "Timer B";
    EXPECT_EQ(whyCallEnded(withText), "the call ended with DISCONNECTED_UNKNOWN \"Timer B\"");
    // With plain set the hint at --plain disappears, since it would change nothing; with video set
    // the hint at --video-kbps 0 takes its place.
    CallEndFacts clear = facts(d::DISCONNECTED_UNSUPPORTED_MEDIA, "");
    clear.plain = true;
    clear.video = true;
    EXPECT_EQ(whyCallEnded(clear),
              "the peer refused the media: we offered PCMU with SRTP required, --video-kbps 0 "
              "audio only");
}

// Only a TLS target that gave no answer is checked, at its host and port;
// a trusted certificate leaves the plain cause.
TEST(CallprobeCallEnd, AnUnreachableTlsTargetNamesItsCertificate) {
    std::string asked;
    const auto check = [&](const std::string& problem) {
        return [&asked, problem](const std::string& host, int port) {
            asked = host + " " + std::to_string(port);
            return problem;
        };
    };
    CallEndFacts untrusted = facts(d::DISCONNECTED_TRANSPORT_FAILURE, "", "sips:b@10.0.0.7:5071");
    untrusted.tlsProblem = check("the server's certificate is not trusted (self-signed)");
    EXPECT_EQ(whyCallEnded(untrusted), "the server's certificate is not trusted (self-signed)");
    EXPECT_EQ(asked, "10.0.0.7 5071");

    CallEndFacts trusted = untrusted;
    trusted.tlsProblem = check("");
    EXPECT_EQ(whyCallEnded(trusted), "the peer could not be reached");

    asked.clear();
    CallEndFacts udp = facts(d::DISCONNECTED_TRANSPORT_FAILURE, "", "sip:b@10.0.0.7:5071");
    udp.tlsProblem = check("never asked");
    EXPECT_EQ(whyCallEnded(udp), "the peer could not be reached");
    // When no request left, the stack's words say what failed.
    CallEndFacts unresolved = facts(d::DISCONNECTED_UNREACHABLE, "", "sip:b@nowhere.invalid");
    // For an unreachable peer the text follows a colon without added quotation marks, unlike the
    // unknown detail's.
    unresolved.text = "the host name \"nowhere.invalid\" does not resolve to an IPv4 address";
    EXPECT_EQ(whyCallEnded(unresolved),
              "the peer could not be reached: the host name \"nowhere.invalid\" does not "
              "resolve to an IPv4 address");
    // The target is TLS and the detail a transport failure, as in the first case; only the 503
    // differs, and it alone keeps the check from being asked.
    CallEndFacts answered =
        facts(d::DISCONNECTED_TRANSPORT_FAILURE, "503 Service Unavailable", "sips:b@h");
    answered.tlsProblem = check("never asked");
    EXPECT_EQ(whyCallEnded(answered), "the peer could not be reached (503 Service Unavailable)");
    EXPECT_EQ(asked, "");
}

TEST(CallprobeCallEnd, TlsTargetsHostAndPort) {
    struct Row {
        const char* uri;
        bool tls;
        const char* host;
        int port;
    };
    // Either the sips scheme or transport=tls makes a TLS target, in upper or lower case. Without
    // a port it is 5061, and an IPv6 host loses its brackets: "sips:alice@[::1]" gives "::1" and
    // 5061.
    const Row rows[] = {
        {"sips:alice@example.org", true, "example.org", 5061},
        {"SIPS:alice@127.0.0.1:5071;transport=tls", true, "127.0.0.1", 5071},
        {"sip:alice@host:6000;transport=TLS", true, "host", 6000},
        {"sips:alice@[::1]:5081", true, "::1", 5081},
        {"sips:alice@[::1]", true, "::1", 5061},
        {"sip:alice@host:5060", false, "", 0},
        {"alice@host;transport=tcp", false, "", 0},
    };
    for (const Row& row : rows) {
        // Fresh for each row, so that a result left from the row before cannot pass for this
        // one's.
        std::string host;
        int port = 0;
        EXPECT_EQ(callprobe::tlsTarget(row.uri, host, port), row.tls) << row.uri;
        // For a target without TLS only the return value is pinned down; the row's empty host and
        // port 0 are fillers.
        if (!row.tls) continue;
        EXPECT_EQ(host, row.host) << row.uri;
        EXPECT_EQ(port, row.port) << row.uri;
    }
}

}  // namespace
