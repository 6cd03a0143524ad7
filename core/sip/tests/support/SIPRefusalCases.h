#pragma once

// Requests a SIP server must refuse, after the torture cases of RFC 4475
// (sections 3.1.2 and 3.4) and RFC 3261 sections 8.2, 12.2.2 and 18.3,
// composed around our loopback addresses (not the RFC's archive bytes), and
// a client that sends them over UDP or TCP and checks each answer. Shared by
// the SIP manager's tests and the call-control endpoint's.

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sip/tests/support/SIPUdpPeer.h"
#include "testsupport/LoopbackTestSupport.h"

namespace sip_refusal_cases {

// Placeholders of the case texts: the top Via value up to its branch, the
// transaction's branch and Call-ID, and the length of the body after the
// empty line.
constexpr const char* kVia = "$VIA";
constexpr const char* kId = "$ID";
constexpr const char* kLength = "$LEN";

// What a case does to a TCP stream: nothing, or the stream ends after the
// answer (a length that cannot frame the stream); some cases are datagram
// faults only.
enum class Stream { kKept, kClosed, kUdpOnly };

struct RefusalCase {
    const char* name;
    const char* text;  // lines joined by "\n"; CRLF on the wire
    int status;
    const char* reason;  // the whole reason phrase, or null for any
    const char* field;   // a line the answer must carry, or null
    Stream stream;
};

// clang-format off
inline const RefusalCase kRefusalCases[] = {
    // RFC 4475 3.1.2.1: extraneous separators leave a Via of only separators.
    {"via separators",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=134161461246\nMax-Forwards: 7\nCall-ID: $ID\n"
     "CSeq: 8 INVITE\nVia: $VIA;;,;,,\nContact: \"Joe\" <sip:joe@example.org>;;;;\n"
     "Content-Type: application/sdp\nContent-Length: $LEN\n\n"
     "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.15\ns=-\nc=IN IP4 192.0.2.15\nt=0 0\n"
     "m=audio 49217 RTP/AVP 0 12\n",
     400, "Malformed Via", nullptr, Stream::kKept},
    // 3.1.2.6: a display name whose quotes never close.
    {"unbalanced quotes",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nTo: \"Mr. J. User <sip:j.user@example.com>\n"
     "From: sip:caller@example.net;tag=93334\nMax-Forwards: 10\nCall-ID: $ID\n"
     "CSeq: 53715 INVITE\nVia: $VIA\nContent-Length: 0\n\n",
     400, "Unterminated Quoted String In Display Name", nullptr, Stream::kKept},
    // 3.1.2.7: the Request-URI inside angle brackets.
    {"uri in brackets",
     "INVITE <sip:probe@127.0.0.1> SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=39291\nMax-Forwards: 23\nCall-ID: $ID\n"
     "CSeq: 1 INVITE\nVia: $VIA\nContent-Length: 0\n\n",
     400, "Request-URI Enclosed In <>", nullptr, Stream::kKept},
    // 3.1.2.8: a space inside the Request-URI.
    {"space in uri",
     "INVITE sip:probe@127.0.0.1; lr SIP/2.0\nTo: sip:probe@127.0.0.1;tag=\n"
     "From: sip:caller@example.net;tag=342q3\nMax-Forwards: 6\nCall-ID: $ID\n"
     "CSeq: 1 INVITE\nVia: $VIA\nContent-Length: 0\n\n",
     400, "Spaces In Request-URI", nullptr, Stream::kKept},
    // 3.1.2.9: runs of spaces between the request line's elements.
    {"runs of spaces",
     "INVITE  sip:probe@127.0.0.1  SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=8814\nMax-Forwards: 8\nCall-ID: $ID\n"
     "CSeq: 1 INVITE\nVia: $VIA\nContent-Length: 0\n\n",
     400, "Extra Spaces In Request-Line", nullptr, Stream::kKept},
    // 3.1.2.10: spaces after the version.
    {"trailing spaces",
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0  \nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=2234923\nMax-Forwards: 70\nCall-ID: $ID\n"
     "CSeq: 19 OPTIONS\nVia: $VIA\nContent-Length: 0\n\n",
     400, "Extra Spaces In Request-Line", nullptr, Stream::kKept},
    // 3.1.2.3: a negative Content-Length.
    {"negative length",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nMax-Forwards: 254\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=32394234\nCall-ID: $ID\nCSeq: 0 INVITE\n"
     "Via: $VIA\nContent-Length: -999\n\n",
     400, "Bad Content-Length", nullptr, Stream::kClosed},
    // 3.1.2.4: a CSeq number beyond 2^31 (and a Max-Forwards beyond 255).
    {"overlarge cseq",
     "REGISTER sip:127.0.0.1 SIP/2.0\nVia: $VIA\nTo: <sip:user@example.com>\n"
     "From: <sip:user@example.com>;tag=239232jh3\nCSeq: 36893488147419103232 REGISTER\n"
     "Call-ID: $ID\nMax-Forwards: 300\nContent-Length: 0\n\n",
     400, "Bad CSeq", nullptr, Stream::kKept},
    {"word for max-forwards",
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nTo: <sip:probe@127.0.0.1>\n"
     "From: <sip:user@example.com>;tag=9\nCSeq: 5 OPTIONS\nCall-ID: $ID\n"
     "Max-Forwards: seventy\nContent-Length: 0\n\n",
     400, "Bad Max-Forwards", nullptr, Stream::kKept},
    // 3.1.2.17 and 3.1.2.18: the CSeq names another method.
    {"cseq method mismatch",
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=34525\nMax-Forwards: 6\nCall-ID: $ID\n"
     "CSeq: 8 INVITE\nVia: $VIA\nContent-Length: 0\n\n",
     400, "CSeq Method Mismatch", nullptr, Stream::kKept},
    {"unknown method, cseq mismatch",
     "NEWMETHOD sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=34525\nMax-Forwards: 6\nCall-ID: $ID\n"
     "CSeq: 8 INVITE\nVia: $VIA\nContent-Length: 0\n\n",
     400, "CSeq Method Mismatch", nullptr, Stream::kKept},
    // 3.4.8: single-value fields given twice.
    {"two call-ids",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nMax-Forwards: 70\n"
     "From: sip:caller@example.com;tag=3413415\nTo: sip:probe@127.0.0.1\nCall-ID: $ID\n"
     "Call-ID: 98asdh@192.0.2.2\nCSeq: 59 INVITE\nContent-Length: 0\n\n",
     400, "Multiple Values In Single-Value Field", nullptr, Stream::kKept},
    // 3.4.1: mandatory fields missing.
    {"missing fields",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nCSeq: 193942 INVITE\nVia: $VIA\n"
     "Content-Length: 0\n\n",
     400, "Missing Required Header Field", nullptr, Stream::kKept},
    // 3.1.2.16: another SIP version.
    {"version 7.0",
     "OPTIONS sip:probe@127.0.0.1 SIP/7.0\nVia: $VIA\nMax-Forwards: 70\n"
     "From: A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe\nTo: T. Watson <sip:probe@127.0.0.1>\n"
     "Call-ID: $ID\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
     505, nullptr, nullptr, Stream::kKept},
    // 3.1.2.2: a datagram shorter than its Content-Length (RFC 3261 18.3).
    {"length beyond datagram",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nMax-Forwards: 80\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=93942939o2\nContact: <sip:caller@hungry.example.net>\n"
     "Call-ID: $ID\nCSeq: 8 INVITE\nVia: $VIA\nContent-Type: application/sdp\n"
     "Content-Length: 9999\n\nv=0\no=mhandley 29739 7272939 IN IP4 192.0.2.155\ns=-\n",
     400, "Content-Length Larger Than Message", nullptr, Stream::kUdpOnly},
    // 3.4.2: a Request-URI scheme nobody serves.
    {"unknown scheme",
     "OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=384\nMax-Forwards: 3\nCall-ID: $ID\n"
     "CSeq: 3923239 OPTIONS\nVia: $VIA\nContent-Length: 0\n\n",
     416, nullptr, nullptr, Stream::kKept},
    // 3.4.5: an option we do not have in Require.
    {"unknown require",
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=242etr\nMax-Forwards: 6\nCall-ID: $ID\n"
     "Require: noSuchOption\nProxy-Require: something\nCSeq: 8 OPTIONS\n"
     "Content-Length: 0\n\n",
     420, nullptr, "Unsupported: noSuchOption", Stream::kKept},
    // 3.4.6: an INVITE body of a type an offer cannot have.
    {"unknown content type",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nContact: <sip:caller@host5.example.net>\n"
     "To: sip:probe@127.0.0.1\nFrom: sip:caller@example.net;tag=08179\nCall-ID: $ID\n"
     "CSeq: 8 INVITE\nMax-Forwards: 70\nVia: $VIA\nContent-Type: application/unknownformat\n"
     "Content-Length: $LEN\n\n<audio>\n <pcmu port=\"443\"/>\n</audio>\n",
     415, nullptr, "Accept: application/sdp", Stream::kKept},
    // 3.4.15: an Accept that rules out the session description of our answer.
    {"unacceptable accept",
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=234\nMax-Forwards: 5\nCall-ID: $ID\nCSeq: 8 INVITE\n"
     "Via: $VIA\nAccept: text/nobodyKnowsThis\nContent-Type: application/sdp\n"
     "Content-Length: $LEN\n\n"
     "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.5\ns=-\nc=IN IP4 192.0.2.5\nt=0 0\n"
     "m=audio 49217 RTP/AVP 0\n",
     406, nullptr, nullptr, Stream::kKept},
    // RFC 3261 8.2.1: a method we do not know, and one we know and do not take.
    {"unknown method",
     "NEWMETHOD sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=34525\nMax-Forwards: 6\nCall-ID: $ID\n"
     "CSeq: 8 NEWMETHOD\nVia: $VIA\nContent-Length: 0\n\n",
     501, nullptr, nullptr, Stream::kKept},
    {"refer outside a dialog",
     "REFER sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=77\nMax-Forwards: 70\nCall-ID: $ID\n"
     "CSeq: 2 REFER\nRefer-To: <sip:other@example.net>\nVia: $VIA\nContent-Length: 0\n\n",
     405, nullptr, "Allow: INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH", Stream::kKept},
    // RFC 3261 12.2.2: a To tag of no dialog of ours.
    {"bye for no dialog",
     "BYE sip:probe@127.0.0.1 SIP/2.0\nTo: <sip:probe@127.0.0.1>;tag=nosuchdialog\n"
     "From: sip:caller@example.net;tag=8\nMax-Forwards: 70\nCall-ID: $ID\n"
     "CSeq: 3 BYE\nVia: $VIA\nContent-Length: 0\n\n",
     481, nullptr, nullptr, Stream::kKept},
};
// clang-format on

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The case's text on the wire: CRLF line ends, the placeholders filled.
inline std::string wireText(const char* text, const std::string& via, const std::string& id) {
    std::string wire = replaceAll(replaceAll(text, kVia, via), kId, id);
    wire = replaceAll(wire, "\n", "\r\n");
    const size_t headEnd = wire.find("\r\n\r\n");
    const size_t body = headEnd == std::string::npos ? 0 : wire.size() - headEnd - 4;
    return replaceAll(wire, kLength, std::to_string(body));
}

// A received message, cut into its start line and header lines.
struct Answer {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> fields;

    explicit Answer(const std::string& text) {
        const std::string head = text.substr(0, text.find("\r\n\r\n"));
        size_t at = 0;
        while (at <= head.size()) {
            size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            if (statusLine.empty()) {
                statusLine = line;
                continue;
            }
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            fields.emplace_back(line.substr(0, colon), line.substr(value));
        }
    }
    int status() const {
        return statusLine.size() >= 11 ? std::atoi(statusLine.c_str() + 8) : 0;
    }
    std::string reason() const { return statusLine.size() > 12 ? statusLine.substr(12) : ""; }
    std::vector<std::string> values(const char* name, const char* compact = "") const {
        std::vector<std::string> found;
        for (const auto& [key, value] : fields) {
            if (strcasecmp(key.c_str(), name) == 0 || strcasecmp(key.c_str(), compact) == 0) {
                found.push_back(value);
            }
        }
        return found;
    }
    bool hasLine(const std::string& line) const {
        for (const auto& [key, value] : fields) {
            if (key + ": " + value == line) return true;
        }
        return false;
    }
};

// The bytes of one message at the start of the buffer (head and the body its
// Content-Length announces); empty while it is incomplete.
inline std::string takeMessage(std::string& buffer) {
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return {};
    const Answer head(buffer.substr(0, headEnd + 4));
    const std::vector<std::string> length = head.values("Content-Length", "l");
    const size_t total = headEnd + 4 + (length.empty() ? 0 : std::stoul(length[0]));
    if (buffer.size() < total) return {};
    std::string message = buffer.substr(0, total);
    buffer.erase(0, total);
    return message;
}

// One client socket toward the manager, over UDP or TCP. An answer comes
// within milliseconds; the ceiling is for a sanitized build on a loaded
// machine.
class RefusalClient {
public:
    static constexpr int kAnswerWaitMs = 10000;

    RefusalClient(bool udp, int managerPort) : managerPort_(managerPort) {
        if (udp) {
            udp_.emplace();
        } else {
            stream_ = loopback_test::connectRaw(managerPort, kAnswerWaitMs);
        }
    }
    ~RefusalClient() {
        if (stream_ >= 0) close(stream_);
    }
    RefusalClient(const RefusalClient&) = delete;
    RefusalClient& operator=(const RefusalClient&) = delete;

    bool ok() const { return udp_ || stream_ >= 0; }

    std::string via(const std::string& branch) const {
        // A stream's answers go back on the connection: its Via port is moot.
        return std::string("SIP/2.0/") + (udp_ ? "UDP" : "TCP") + " 127.0.0.1:" +
               std::to_string(udp_ ? udp_->port() : 9) + ";branch=z9hG4bK" + branch;
    }
    void send(const std::string& text) {
        if (udp_) {
            udp_->send(managerPort_, text);
        } else {
            loopback_test::sendAll(stream_, text);
        }
    }
    // The next answer whose top Via has the branch of the id (retransmitted
    // answers to earlier cases are skipped); empty after the receive timeout.
    std::string answerFor(const std::string& id) {
        const std::string branch = "branch=z9hG4bK" + id;
        for (;;) {
            std::string message = takeMessage(buffer_);
            if (message.empty()) {
                const std::string more = receiveMore();
                if (more.empty()) return {};
                buffer_ += more;
                continue;
            }
            const std::vector<std::string> via = Answer(message).values("Via", "v");
            const size_t at = via.empty() ? std::string::npos : via[0].find(branch);
            if (at == std::string::npos) continue;
            const size_t after = at + branch.size();
            if (after == via[0].size() || via[0][after] == ';' || via[0][after] == ',') {
                return message;
            }
        }
    }

private:
    std::string receiveMore() {
        if (udp_) return udp_->receive(kAnswerWaitMs);
        char chunk[65536];
        const ssize_t got = recv(stream_, chunk, sizeof(chunk), 0);
        return got > 0 ? std::string(chunk, static_cast<size_t>(got)) : std::string();
    }

    int managerPort_;
    std::optional<sip_test::UdpPeer> udp_;
    int stream_ = -1;
    std::string buffer_;
};

inline std::string properOptions(const std::string& via, const std::string& id) {
    return wireText(
        "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nFrom: <sip:peer@127.0.0.1>;tag=p\n"
        "To: <sip:probe@127.0.0.1>\nCall-ID: $ID\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n"
        "Content-Length: 0\n\n",
        via, id);
}

// Sends the case on the client, checks its answer (status, reason, the
// named line, Via and CSeq as sent) and then that a proper OPTIONS on the
// same socket, or a fresh one when the case ends the stream, gets 200.
inline void expectRefusal(const RefusalCase& c, bool udp, int managerPort, const std::string& id) {
    SCOPED_TRACE(c.name);
    RefusalClient client(udp, managerPort);
    ASSERT_TRUE(client.ok());
    const std::string request = wireText(c.text, client.via(id), id);
    client.send(request);
    const std::string text = client.answerFor(id);
    ASSERT_FALSE(text.empty()) << "no answer to\n" << request;
    const Answer answer(text);
    EXPECT_EQ(answer.status(), c.status) << text;
    if (c.reason != nullptr) {
        EXPECT_EQ(answer.reason(), c.reason) << text;
    } else {
        EXPECT_FALSE(answer.reason().empty()) << text;
    }
    if (c.field != nullptr) {
        EXPECT_TRUE(answer.hasLine(c.field)) << text;
    }

    // Via and CSeq as sent; a request taken past the reader has its top
    // Via stamped with the address it came from (RFC 3261 18.2.1).
    const Answer sent(request);
    std::vector<std::string> expectedVia = sent.values("Via", "v");
    if (c.status != 400 && c.status != 505 && !expectedVia.empty()) {
        expectedVia[0] += ";received=127.0.0.1";
    }
    EXPECT_EQ(answer.values("Via", "v"), expectedVia) << text;
    EXPECT_EQ(answer.values("CSeq"), sent.values("CSeq")) << text;

    const std::string next = id + "-next";
    std::optional<RefusalClient> fresh;
    if (c.stream == Stream::kClosed && !udp) fresh.emplace(udp, managerPort);
    RefusalClient& after = fresh ? *fresh : client;
    after.send(properOptions(after.via(next), next));
    const std::string proper = after.answerFor(next);
    EXPECT_EQ(Answer(proper).status(), 200) << proper;
}

}  // namespace sip_refusal_cases
