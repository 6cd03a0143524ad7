#pragma once

// Requests a SIP server must refuse, and a client that sends them over UDP,
// TCP or TLS and checks each answer and where it went. Shared by the SIP
// manager's tests and the call-control endpoint's.
//
// The torture messages of RFC 4475 are sent as the RFC gives them
// (sip/tests/data/rfc4475_<name>.sip): every request of section 3.1.2, the
// malformed ones of section 3.3 and the valid 3.1.1.2 one with its unknown
// method. Their Vias name hosts of the RFC's example networks, so the answers
// show where the server sends: by UDP to the address the request came from,
// at the port its sent-by names (RFC 3261 section 18.2.2; the client binds
// that port on an address of its own), with that address as "received"; on a
// stream, back on the connection. A few faults RFC 4475 has no message for are
// composed around the client's address.

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sip/tests/support/SIPUdpPeer.h"
#include "testbed/FreePorts.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/TestFiles.h"

namespace sip_refusal_cases {

// Placeholders of the composed texts: the top Via value up to its branch, the
// transaction's branch and Call-ID, the length of the body after the empty
// line, and where a stream's sender pauses (the rest of the text follows once
// nothing has answered what came before).
constexpr const char* kVia = "$VIA";
constexpr const char* kId = "$ID";
constexpr const char* kLength = "$LEN";
constexpr const char* kCut = "$CUT";
// How long a stream's sender waits at kCut for an answer that must not come.
constexpr int kCutPauseMs = 300;

enum class Transport { kUdp, kTcp, kTls };

inline const char* transportName(Transport transport) {
    switch (transport) {
        case Transport::kUdp:
            return "Udp";
        case Transport::kTcp:
            return "Tcp";
        default:
            return "Tls";
    }
}

inline void PrintTo(Transport transport, std::ostream* out) {
    *out << transportName(transport);
}

// What a case does to a stream: nothing, or the stream ends after the answer
// (a length that cannot frame the stream); some cases are datagram faults
// only (on a stream a short body or head is one still arriving), and some are
// stream cases only (a message whose rest comes in a later read).
enum class Stream { kKept, kClosed, kUdpOnly, kStreamOnly };

struct RefusalCase {
    const char* name;
    // The RFC 4475 message of that name, sent as it is; or null, and text is
    // a composed request (lines joined by "\n"; CRLF on the wire).
    const char* rfc4475;
    const char* text;
    // The answer's status; 0 for a response, which gets none.
    int status;
    const char* reason;  // the whole reason phrase, or null for any
    const char* field;   // a line the answer must carry, or null
    Stream stream;
};

// clang-format off
inline const RefusalCase kRefusalCases[] = {
    // RFC 4475 section 3.1.2: invalid messages.
    {"3.1.2.1 extraneous header field separators", "badinv01", nullptr,
     400, "Malformed Via", nullptr, Stream::kKept},
    {"3.1.2.2 content length larger than message", "clerr", nullptr,
     400, "Content-Length Larger Than Message", nullptr, Stream::kUdpOnly},
    {"3.1.2.3 negative Content-Length", "ncl", nullptr,
     400, "Bad Content-Length", nullptr, Stream::kClosed},
    {"3.1.2.4 request scalar fields with overlarge values", "scalar02", nullptr,
     400, "Bad CSeq", nullptr, Stream::kKept},
    {"3.1.2.5 response scalar fields with overlarge values", "scalarlg", nullptr,
     0, nullptr, nullptr, Stream::kKept},
    {"3.1.2.6 unterminated quoted string in display name", "quotbal", nullptr,
     400, "Unterminated Quoted String In Display Name", nullptr, Stream::kKept},
    {"3.1.2.7 <> enclosing Request-URI", "ltgtruri", nullptr,
     400, "Request-URI Enclosed In <>", nullptr, Stream::kKept},
    {"3.1.2.8 malformed SIP Request-URI (embedded LWS)", "lwsruri", nullptr,
     400, "Spaces In Request-URI", nullptr, Stream::kKept},
    {"3.1.2.9 multiple SP separating Request-Line elements", "lwsstart", nullptr,
     400, "Extra Spaces In Request-Line", nullptr, Stream::kKept},
    {"3.1.2.10 SP characters at end of Request-Line", "trws", nullptr,
     400, "Extra Spaces In Request-Line", nullptr, Stream::kKept},
    {"3.1.2.11 escaped headers in SIP Request-URI", "escruri", nullptr,
     400, "Headers In Request-URI", nullptr, Stream::kKept},
    {"3.1.2.12 invalid time zone in Date header field", "baddate", nullptr,
     400, "Bad Date", nullptr, Stream::kKept},
    {"3.1.2.13 failure to enclose name-addr URI in <>", "regbadct", nullptr,
     400, "URI With Headers Not Enclosed In <>", nullptr, Stream::kKept},
    {"3.1.2.14 spaces within addr-spec", "badaspec", nullptr,
     400, "Spaces Within addr-spec", nullptr, Stream::kKept},
    {"3.1.2.15 non-token characters in display name", "baddn", nullptr,
     400, "Non-Token Characters In Display Name", nullptr, Stream::kKept},
    {"3.1.2.16 unknown protocol version", "badvers", nullptr,
     505, nullptr, nullptr, Stream::kKept},
    {"3.1.2.17 start line and CSeq method mismatch", "mismatch01", nullptr,
     400, "CSeq Method Mismatch", nullptr, Stream::kKept},
    {"3.1.2.18 unknown method with CSeq method mismatch", "mismatch02", nullptr,
     400, "CSeq Method Mismatch", nullptr, Stream::kKept},
    {"3.1.2.19 overlarge response code", "bigcode", nullptr,
     0, nullptr, nullptr, Stream::kKept},
    // Section 3.3: application-layer semantics.
    {"3.3.1 missing required header fields", "insuf", nullptr,
     400, "Missing Required Header Field", nullptr, Stream::kKept},
    {"3.3.2 Request-URI with unknown scheme", "unkscm", nullptr,
     416, nullptr, nullptr, Stream::kKept},
    {"3.3.5 Proxy-Require and Require", "bext01", nullptr,
     420, nullptr, "Unsupported: nothingSupportsThis, nothingSupportsThisEither", Stream::kKept},
    {"3.3.6 unknown Content-Type", "invut", nullptr,
     415, nullptr, "Accept: application/sdp", Stream::kKept},
    {"3.3.8 multiple values in single value required fields", "multi01", nullptr,
     400, "Multiple Values In Single-Value Field", nullptr, Stream::kKept},
    {"3.3.9 multiple Content-Length values", "mcl01", nullptr,
     400, "Multiple Values In Single-Value Field", nullptr, Stream::kClosed},
    {"3.3.15 unacceptable Accept offering", "sdp01", nullptr,
     406, nullptr, nullptr, Stream::kKept},
    // Section 3.1.1.2: valid, of a method we do not know (RFC 3261 8.2.1).
    {"3.1.1.2 wide range of valid characters", "intmeth", nullptr,
     501, nullptr, nullptr, Stream::kKept},

    // Faults RFC 4475 has no message for.
    {"word for Max-Forwards", nullptr,
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nTo: <sip:probe@127.0.0.1>\n"
     "From: <sip:user@example.com>;tag=9\nCSeq: 5 OPTIONS\nCall-ID: $ID\n"
     "Max-Forwards: seventy\nContent-Length: 0\n\n",
     400, "Bad Max-Forwards", nullptr, Stream::kKept},
    // RFC 3261 8.2.1: a method we do not know, and one we know and do not take.
    {"unknown method", nullptr,
     "NEWMETHOD sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=34525\nMax-Forwards: 6\nCall-ID: $ID\n"
     "CSeq: 8 NEWMETHOD\nVia: $VIA\nContent-Length: 0\n\n",
     501, nullptr, nullptr, Stream::kKept},
    {"REFER outside a dialog", nullptr,
     "REFER sip:probe@127.0.0.1 SIP/2.0\nTo: sip:probe@127.0.0.1\n"
     "From: sip:caller@example.net;tag=77\nMax-Forwards: 70\nCall-ID: $ID\n"
     "CSeq: 2 REFER\nRefer-To: <sip:other@example.net>\nVia: $VIA\nContent-Length: 0\n\n",
     405, nullptr, "Allow: INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH", Stream::kKept},
    // RFC 3261 12.2.2: a To tag of no dialog of ours.
    {"BYE for no dialog", nullptr,
     "BYE sip:probe@127.0.0.1 SIP/2.0\nTo: <sip:probe@127.0.0.1>;tag=nosuchdialog\n"
     "From: sip:caller@example.net;tag=8\nMax-Forwards: 70\nCall-ID: $ID\n"
     "CSeq: 3 BYE\nVia: $VIA\nContent-Length: 0\n\n",
     481, nullptr, nullptr, Stream::kKept},
    // RFC 3261 15.1.2: without a To tag a BYE names no dialog, and ends none.
    {"BYE without a To tag", nullptr,
     "BYE sip:probe@127.0.0.1 SIP/2.0\nTo: <sip:probe@127.0.0.1>\n"
     "From: sip:caller@example.net;tag=8\nMax-Forwards: 70\nCall-ID: $ID\n"
     "CSeq: 4 BYE\nVia: $VIA\nContent-Length: 0\n\n",
     481, nullptr, nullptr, Stream::kKept},
    // RFC 3261 18.3: a datagram holds one whole message, its header section
    // ended by the empty line and as much body as its Content-Length says.
    // The INVITE is an attack's, cut inside its Contact: taken, it made a call.
    {"INVITE cut inside its headers", nullptr,
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nCall-ID: $ID\nVia: $VIA\n"
     "From: <sip:mallory@127.0.0.1>;tag=tr1\nTo: <sip:probe@127.0.0.1>\nCSeq: 1 INVITE\n"
     "Contact: <sip:mallory@127",
     400, "Incomplete Header Section", nullptr, Stream::kUdpOnly},
    {"OPTIONS shorter than its Content-Length", nullptr,
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nTo: <sip:probe@127.0.0.1>\n"
     "From: <sip:user@example.com>;tag=9\nCSeq: 5 OPTIONS\nCall-ID: $ID\nMax-Forwards: 70\n"
     "Content-Type: text/plain\nContent-Length: 20\n\nonly ten b",
     400, "Content-Length Larger Than Message", nullptr, Stream::kUdpOnly},
    // On a stream the same bytes are a message still arriving: nothing
    // answers them, and the rest makes one message with them (whose fault,
    // in its last lines, is what its answer names).
    {"INVITE whose headers end in a later read", nullptr,
     "INVITE sip:probe@127.0.0.1 SIP/2.0\nCall-ID: $ID\nVia: $VIA\n"
     "From: <sip:mallory@127.0.0.1>;tag=tr2\nTo: <sip:probe@127.0.0.1>\nCSeq: 1 INVITE\n"
     "Contact: <sip:mallory@127$CUT.0.0.1>\nMax-Forwards: seventy\nContent-Length: 0\n\n",
     400, "Bad Max-Forwards", nullptr, Stream::kStreamOnly},
    {"OPTIONS whose body ends in a later read", nullptr,
     "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nTo: <sip:probe@127.0.0.1>\n"
     "From: <sip:user@example.com>;tag=9\nCSeq: 5 OPTIONS\nCall-ID: $ID\n"
     "Max-Forwards: seventy\nContent-Type: text/plain\nContent-Length: 10\n\nonly$CUT ten b",
     400, "Bad Max-Forwards", nullptr, Stream::kStreamOnly},
};
// clang-format on

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A composed text on the wire: CRLF line ends, the placeholders filled.
inline std::string wireText(const char* text, const std::string& via, const std::string& id) {
    std::string wire = replaceAll(replaceAll(text, kVia, via), kId, id);
    wire = replaceAll(wire, "\n", "\r\n");
    const size_t headEnd = wire.find("\r\n\r\n");
    const size_t body = headEnd == std::string::npos ? 0 : wire.size() - headEnd - 4;
    return replaceAll(wire, kLength, std::to_string(body));
}

// The RFC 4475 message of that name, byte for byte; empty when unreadable.
inline std::string rfc4475Message(const std::string& name) {
    return test_files::readFile(std::string(UNI_TEST_SOURCE_DIR) +
                                "/../../sip/tests/data/rfc4475_" + name + ".sip");
}

// A message, cut into its start line and its header lines (folded lines are
// joined by one space).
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
            if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
                if (!fields.empty()) fields.back().second += " " + trim(line);
                continue;
            }
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
    }
    static std::string trim(const std::string& text) {
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos) return {};
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }
    int status() const { return statusLine.size() >= 11 ? std::atoi(statusLine.c_str() + 8) : 0; }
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

// The port a request's top Via names in its sent-by; 5060 without one.
inline int sentByPort(const std::string& request) {
    const std::vector<std::string> vias = Answer(request).values("Via", "v");
    if (vias.empty()) return 5060;
    const std::string& via = vias[0];
    size_t at = via.find('/');
    at = at == std::string::npos ? std::string::npos : via.find('/', at + 1);
    at = at == std::string::npos ? std::string::npos : via.find_first_of(" \t", at);
    at = at == std::string::npos ? std::string::npos : via.find_first_not_of(" \t", at);
    if (at == std::string::npos) return 5060;
    const std::string sentBy = via.substr(at, via.find_first_of(";, \t", at) - at);
    const size_t colon = sentBy.find(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(sentBy.c_str() + colon + 1);
    return port > 0 ? port : 5060;
}

// The Vias of the request as an answer must carry them: the first via-parm
// of the top one with "received" set to the address the request came from.
inline std::vector<std::string> stampedVias(const std::string& request, const std::string& source) {
    std::vector<std::string> vias = Answer(request).values("Via", "v");
    if (vias.empty()) return vias;
    std::string& top = vias[0];
    const size_t comma = top.find(',');
    const size_t end =
        comma == std::string::npos ? top.size() : top.find_last_not_of(" \t", comma - 1) + 1;
    top.insert(end, ";received=" + source);
    return vias;
}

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

// One client toward the server, from an address of the test's own: a UDP
// socket bound at the port asked for (0: any), or a TCP connection, or a TLS
// one over it (the server's certificate is not checked). An answer comes
// within milliseconds; the ceiling is for a sanitized build on a loaded
// machine.
class RefusalClient {
public:
    static constexpr int kAnswerWaitMs = 10000;

    RefusalClient(Transport transport, int serverPort, const std::string& address, int udpPort)
        : transport_(transport), serverPort_(serverPort), address_(address) {
        if (transport == Transport::kUdp) {
            udp_.emplace(address, udpPort);
            ok_ = udp_->bound();
            return;
        }
        stream_ = connectFrom(address, transport == Transport::kTls ? serverPort + 1 : serverPort);
        ok_ = stream_ >= 0;
        if (ok_ && transport == Transport::kTls) ok_ = startTls();
    }
    ~RefusalClient() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (context_ != nullptr) SSL_CTX_free(context_);
        if (stream_ >= 0) close(stream_);
    }
    RefusalClient(const RefusalClient&) = delete;
    RefusalClient& operator=(const RefusalClient&) = delete;

    bool ok() const { return ok_; }

    // A composed request's Via: its sent-by is 127.0.0.1, not the address the
    // client sends from, which the server must answer to all the same.
    std::string via(const std::string& branch) const {
        const char* name = transport_ == Transport::kUdp   ? "UDP"
                           : transport_ == Transport::kTcp ? "TCP"
                                                           : "TLS";
        return std::string("SIP/2.0/") + name +
               " 127.0.0.1:" + std::to_string(udp_ ? udp_->port() : 9) + ";branch=z9hG4bK" + branch;
    }
    void send(const std::string& text) {
        if (udp_) {
            udp_->send(serverPort_, text);
        } else if (ssl_ != nullptr) {
            SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
        } else {
            loopback_test::sendAll(stream_, text);
        }
    }
    // The next message whose Call-ID and CSeq lines are the request's (what
    // answers an earlier request is skipped); empty after the receive
    // time-out. A datagram from anywhere but the server's port fails.
    std::string answerTo(const std::string& request) {
        const Answer sent(request);
        for (;;) {
            std::string message = takeMessage(buffer_);
            if (message.empty()) {
                const std::string more = receiveMore();
                if (more.empty()) return {};
                buffer_ += more;
                continue;
            }
            const Answer answer(message);
            if (answer.values("Call-ID", "i") == sent.values("Call-ID", "i") &&
                answer.values("CSeq") == sent.values("CSeq")) {
                return message;
            }
        }
    }
    // Whether nothing arrives within the time (what does arrive is kept for
    // the reads after). A stream is read without blocking meanwhile, so that
    // TLS records without data (session tickets) count as nothing.
    bool quietFor(int ms) {
        if (!buffer_.empty()) return false;
        if (udp_) {
            int from = 0;
            buffer_ = udp_->receive(ms, &from);
            return buffer_.empty();
        }
        const int flags = fcntl(stream_, F_GETFL);
        fcntl(stream_, F_SETFL, flags | O_NONBLOCK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{stream_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            const int got = ssl_ != nullptr
                                ? SSL_read(ssl_, chunk, static_cast<int>(sizeof(chunk)))
                                : static_cast<int>(recv(stream_, chunk, sizeof(chunk), 0));
            if (got > 0) {
                buffer_.append(chunk, static_cast<size_t>(got));
                break;
            }
            if (got == 0 || (ssl_ == nullptr && errno != EAGAIN && errno != EWOULDBLOCK) ||
                (ssl_ != nullptr && SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ)) {
                break;
            }
        }
        fcntl(stream_, F_SETFL, flags);
        return buffer_.empty();
    }
    // The next message, whatever it answers.
    std::string nextMessage() {
        for (;;) {
            std::string message = takeMessage(buffer_);
            if (!message.empty()) return message;
            const std::string more = receiveMore();
            if (more.empty()) return {};
            buffer_ += more;
        }
    }

private:
    static int connectFrom(const std::string& address, int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{kAnswerWaitMs / 1000, (kAnswerWaitMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    bool startTls() {
        context_ = SSL_CTX_new(TLS_client_method());
        if (context_ == nullptr) return false;
        SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(context_);
        return ssl_ != nullptr && SSL_set_fd(ssl_, stream_) == 1 && SSL_connect(ssl_) == 1;
    }
    std::string receiveMore() {
        if (udp_) {
            int from = 0;
            std::string datagram = udp_->receive(kAnswerWaitMs, &from);
            if (!datagram.empty()) {
                EXPECT_EQ(from, serverPort_) << "a datagram from elsewhere";
            }
            return datagram;
        }
        char chunk[65536];
        const int got = ssl_ != nullptr ? SSL_read(ssl_, chunk, static_cast<int>(sizeof(chunk)))
                                        : static_cast<int>(recv(stream_, chunk, sizeof(chunk), 0));
        return got > 0 ? std::string(chunk, static_cast<size_t>(got)) : std::string();
    }

    Transport transport_;
    int serverPort_;
    std::string address_;
    bool ok_ = false;
    std::optional<sip_test::UdpPeer> udp_;
    int stream_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
};

inline std::string properOptions(const std::string& via, const std::string& id) {
    return wireText(
        "OPTIONS sip:probe@127.0.0.1 SIP/2.0\nVia: $VIA\nFrom: <sip:peer@127.0.0.1>;tag=p\n"
        "To: <sip:probe@127.0.0.1>\nCall-ID: $ID\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n"
        "Content-Length: 0\n\n",
        via, id);
}

// Sends the case from address (an address of the test's own, which the
// server sees as the source) to the server on the transport and checks its
// answer: the status, the reason, the named line, the Vias as sent with the
// top one stamped with that address, the CSeq as sent, and that it came where
// it should (to the port the sent-by names, by UDP; on the connection
// otherwise). A response must get no answer. Then a proper OPTIONS on the same
// client, or a fresh one when the case ends the stream, gets 200.
inline void expectRefusal(const RefusalCase& c, Transport transport, int serverPort,
                          const std::string& address, const std::string& id) {
    SCOPED_TRACE(std::string(c.name) + " over " + transportName(transport));
    const bool udp = transport == Transport::kUdp;
    std::string request;
    int udpPort = 0;
    if (c.rfc4475 != nullptr) {
        request = rfc4475Message(c.rfc4475);
        ASSERT_FALSE(request.empty()) << c.rfc4475;
        udpPort = sentByPort(request);
    }
    RefusalClient client(transport, serverPort, address, udpPort);
    ASSERT_TRUE(client.ok()) << "no client at " << address << ":" << udpPort;
    if (c.rfc4475 == nullptr) request = wireText(c.text, client.via(id), id);
    const size_t cut = request.find(kCut);
    if (cut != std::string::npos) {
        // The message's first part alone is answered by nothing.
        const std::string rest = request.substr(cut + std::string(kCut).size());
        request.erase(cut);
        client.send(request);
        EXPECT_TRUE(client.quietFor(kCutPauseMs)) << "answered before its rest came:\n" << request;
        request += rest;
        client.send(rest);
    } else {
        client.send(request);
    }

    const std::string next = id + "-next";
    if (c.status == 0) {
        // Nothing answers a response: the next message is the OPTIONS' 200.
        client.send(properOptions(client.via(next), next));
        const std::string text = client.nextMessage();
        const Answer answer(text);
        EXPECT_EQ(answer.status(), 200) << text;
        EXPECT_EQ(answer.values("Call-ID", "i"), std::vector<std::string>{next}) << text;
        return;
    }

    const std::string text = client.answerTo(request);
    ASSERT_FALSE(text.empty()) << "no answer at " << address << ":" << udpPort << " to\n"
                               << request;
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
    EXPECT_EQ(answer.values("Via", "v"), stampedVias(request, address)) << text;
    EXPECT_EQ(answer.values("CSeq"), Answer(request).values("CSeq")) << text;

    std::optional<RefusalClient> fresh;
    if (c.stream == Stream::kClosed && !udp) fresh.emplace(transport, serverPort, address, 0);
    RefusalClient& after = fresh ? *fresh : client;
    ASSERT_TRUE(after.ok());
    const std::string options = properOptions(after.via(next), next);
    after.send(options);
    const std::string proper = after.answerTo(options);
    EXPECT_EQ(Answer(proper).status(), 200) << proper;
}

// Every case that applies to the transport, each id made from the prefix.
inline void expectEveryRefusal(Transport transport, int serverPort, const std::string& prefix) {
    const std::string address = loopback_test::freeLoopbackAddress();
    ASSERT_FALSE(address.empty());
    int index = 0;
    for (const RefusalCase& c : kRefusalCases) {
        ++index;
        if (c.stream == Stream::kUdpOnly && transport != Transport::kUdp) continue;
        if (c.stream == Stream::kStreamOnly && transport == Transport::kUdp) continue;
        expectRefusal(c, transport, serverPort, address,
                      prefix + "-" + std::to_string(index) + "-" + transportName(transport));
    }
}

}  // namespace sip_refusal_cases
