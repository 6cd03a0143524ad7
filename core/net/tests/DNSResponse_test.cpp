#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DNSTestSupport.h"
#include "log/appender/ContextLogger.h"
#include "net/dns/DNSResponse.h"
#include "net/dnsclient/DNSRequest.h"
#include "net/dnsclient/LogContextDNSErrors.h"
#include "net/socket/DSocketAddr.h"

namespace {

// Holds the one reference of a message for a test.
template <typename T>
struct Held {
    explicit Held(T* m) : message(m) {}
    ~Held() { message->release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return message; }
    T* message;
};

std::vector<std::string> digLines(const DNSResponse& response) {
    std::vector<std::string> lines;
    for (int i = 0; i < response.getAnswerCount(); ++i)
        lines.push_back(digLine(*response.getAnswer(i)));
    for (int i = 0; i < response.getAuthorityCount(); ++i) {
        lines.push_back("AUTH " + digLine(*response.getAuthority(i)));
    }
    for (int i = 0; i < response.getAdditionalCount(); ++i) {
        lines.push_back("ADD " + digLine(*response.getAdditional(i)));
    }
    return lines;
}

// ---- requests ----------------------------------------------------------------

TEST(DNSRequest, HoldsOneQuestionAndItsHeader) {
    Held<DNSRequest> request(new DNSRequest(UniStr("example.com"), 33, 1));
    EXPECT_TRUE(request->isQuery());
    EXPECT_FALSE(request->isResponse());
    ASSERT_EQ(request->getQuestionCount(), 1);
    EXPECT_STREQ(request->getQuestion(0)->c_str(), "example.com");
    EXPECT_EQ(request->getQuestion(0)->getType(), 33);
    EXPECT_EQ(request->getSendCount(), 0);
    EXPECT_TRUE(request->getDestination().isNull());
    request->setHeader(42, 0, true);
    EXPECT_EQ(request->getId(), 42);
    EXPECT_EQ(request->getOpcode(), 0);
    EXPECT_TRUE(request->isRecursionDesired());
    request->setResponse();
    EXPECT_TRUE(request->isResponse());
    request->setQuery();
    EXPECT_TRUE(request->isQuery());
}

TEST(DNSRequest, ResendWaitDoublesWithEachSend) {
    Held<DNSRequest> request(new DNSRequest(UniStr("a"), 1, 1));
    DSocketAddr server;
    server.setIPv4(0x7F000001, 53);
    const uint32_t expectedWaits[] = {1000, 2000, 4000, 8000};
    uint32_t now = 500;
    for (uint32_t wait : expectedWaits) {
        request->markSent(server, now, 1000, true);
        EXPECT_EQ(request->getSentAt(), now);
        EXPECT_EQ(request->getResendAt(), now + wait);
        now += wait;
    }
    EXPECT_EQ(request->getSendCount(), 4);
    EXPECT_TRUE(request->getDestination().equals(server));

    Held<DNSRequest> flat(new DNSRequest(UniStr("a"), 1, 1));
    for (int i = 0; i < 3; ++i) flat->markSent(server, 100, 1000, false);
    EXPECT_EQ(flat->getResendAt(), 1100u);

    Held<DNSRequest> many(new DNSRequest(UniStr("a"), 1, 1));  // the shift is taken modulo 32
    for (int i = 0; i < 33; ++i) many->markSent(server, 0, 3, true);
    EXPECT_EQ(many->getResendAt(), 3u);
}

TEST(DNSRequest, ResendIsDueAcrossTheWrapOfTheTick) {
    DSocketAddr server;
    struct Case {
        uint32_t sentAt;
        uint32_t interval;
        uint32_t now;
        bool due;
    } cases[] = {
        {100, 1000, 1099, false},
        {100, 1000, 1100, true},
        {100, 1000, 5000, true},
        {0xFFFFFFFFu - 295, 1000, 500, false},  // sent 296 ms before the wrap, due at 704
        {0xFFFFFFFFu - 295, 1000, 704, true},
        {0xFFFFFFFFu - 295, 1000, 0xFFFFFFFFu - 100, false},
        {100, 1000, 100, false},  // never due at the tick of the send
        {100, 0, 100, true},
    };
    for (const Case& c : cases) {
        Held<DNSRequest> request(new DNSRequest(UniStr("a"), 1, 1));
        request->markSent(server, c.sentAt, c.interval, true);
        EXPECT_EQ(request->isResendDue(c.now), c.due) << c.sentAt << " " << c.now;
    }
}

TEST(DNSRequest, PrintsDestinationPaddedAndItsQuestions) {
    Held<DNSRequest> request(new DNSRequest(UniStr("example.com"), 1, 1));
    request->setHeader(5, 0, true);
    request->addQuestion(new DNSQuestion(UniStr("other.test"), 28, 3));
    DSocketAddr server;
    server.setIPv4(0x0A000001, 53);  // "10.0.0.1:53", 11 characters
    request->markSent(server, 100, 1000, true);
    EXPECT_STREQ(request->toString(false).c_str(),
                 "REQ id=    5 Q    RD    dns=10.0.0.1:53            sendCount=    1 "
                 "ts=     100 resendTs=    1100     IN     A example.com | [1]:   CHAOS  AAAA "
                 "other.test");
    EXPECT_STREQ(request->toString(true).c_str(),
                 "REQ id=    5  QUERY    RD    z=0 dns=10.0.0.1:53            sendCount=    1 "
                 "ts=     100 resendTs=    1100     IN     A example.com | [1]:   CHAOS  AAAA "
                 "other.test");
    Held<DNSRequest> unsent(new DNSRequest(UniStr("a"), 1, 1));
    const std::string padded = " dns=null" + std::string(18, ' ') + " sendCount=";
    EXPECT_NE(std::string(unsent->toString(false).c_str()).find(padded), std::string::npos);
}

// ---- responses -----------------------------------------------------------------

TEST(DNSResponse, ResponseCodeNames) {
    const char* names[] = {"__NO_ERROR_", "ERR_FORMAT ", "ERR_SERVER ",
                           "ERR_NAME   ", "ERR_NOTIMPL", "ERR_REFUSED"};
    for (int code = 0; code < 6; ++code) {
        EXPECT_STREQ(DNSResponse::responseCodeName(code).c_str(), names[code]);
        EXPECT_EQ(DNSResponse::responseCodeName(code).length(), 11);
    }
    EXPECT_STREQ(DNSResponse::responseCodeName(9).c_str(), "_UNKNOWN_ 9");
    EXPECT_STREQ(DNSResponse::responseCodeName(15).c_str(), "_UNKNOWN_15");
}

TEST(DNSResponse, DecodesTheThreeSectionsAndPrintsThem) {
    DnsBytes m;
    m.header(9, 0x84, 0x80, 2, 1, 1, 1).question("a.test", 1, 1).question("b.test", 28, 1);
    m.recordHead(12, 1, 1, 60, 4).raw({1, 2, 3, 4});
    m.recordHead(12, 2, 1, 120, 5).labels("ns").pointer(14);
    m.recordHead(12, 99, 1, 30, 2).raw({0xAB, 0xCD});
    Held<DNSResponse> response(new DNSResponse());
    EXPECT_TRUE(response->isResponse());
    ASSERT_EQ(response->decode(m.data(), m.size()), m.size());
    EXPECT_EQ(response->getAnswerCount(), 1);
    EXPECT_EQ(response->getAuthorityCount(), 1);
    EXPECT_EQ(response->getAdditionalCount(), 1);
    EXPECT_EQ(response->getAnswer(1), nullptr);
    EXPECT_EQ(response->getAuthority(-1), nullptr);
    response->setReceivedAt(4000000000u);

    EXPECT_STREQ(response->toString(false).c_str(),
                 "RES id=    9 Q AA    RA ts=4000000000 __NO_ERROR_     IN     A a.test"
                 "numAnswers=  1 numAuths=  1 numAdditionals=  1");
    EXPECT_STREQ(
        response->toString(true).c_str(),
        "RES id=    9  QUERY AA    RA z=0 ts=4000000000 __NO_ERROR_     IN     A a.test"
        "\n Question[  1]  :      IN  AAAA b.test"
        "\n Answer[  0]    : [a.test]     IN     A arrival=       0 TTL=    60 ip=1.2.3.4"
        "\n Authority[  0]:  [a.test]     IN    NS arrival=       0 TTL=   120 ns=[ns.test]"
        "\n Additional[  0]: [a.test]     IN   ??? arrival=       0 TTL=    30 [2]{ab cd}");
}

// A response whose second answer has a bad owner name: -1, the first answer
// stays, and one warning line says which record failed.
TEST(DNSResponse, KeepsTheRecordsBeforeAFailingOne) {
    DnsBytes m;
    m.header(3, 0x80, 0, 1, 2, 0, 0).question("a.test", 1, 1);
    m.recordHead(12, 1, 1, 60, 4).raw({1, 2, 3, 4});
    m.raw({0x40}).u16(1).u16(1).u32(60).u16(4).raw({5, 6, 7, 8});
    DnsLogCapture log;
    Held<DNSResponse> response(new DNSResponse());
    EXPECT_EQ(response->decode(m.data(), m.size()), -1);
    EXPECT_EQ(response->getAnswerCount(), 1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Malformed DNS response id=3: answer record 2 of 2 unreadable at offset 40 "
              "(length 55).");
}

// Malformed datagrams: every one fails with -1 and a log line; none reads out of
// bounds (AddressSanitizer watches the exact-size copies).
TEST(DNSResponse, RefusesMalformedMessages) {
    struct Case {
        const char* what;
        DnsBytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", DnsBytes()});
    cases.push_back({"truncated header", DnsBytes().raw({0, 1, 0x80, 0, 0, 1, 0, 0, 0, 0, 0})});
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 0, 0, 0).labels("example");
        cases.push_back({"question name cut", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 0, 0, 0).name("a.test").u16(1);
        cases.push_back({"question class cut", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 2, 0, 0, 0).question("a.test", 1, 1);
        cases.push_back({"QDCOUNT beyond the questions", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 1, 0, 0).question("a.test", 1, 1).pointer(12).u16(1).u16(1);
        cases.push_back({"record fields cut", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 3, 0, 0).question("a.test", 1, 1);
        b.recordHead(12, 1, 1, 60, 4).raw({1, 2, 3, 4});
        cases.push_back({"ANCOUNT beyond the records", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 0, 0, 1).question("a.test", 1, 1);
        b.recordHead(12, 1, 1, 60, 40).raw({1, 2, 3, 4});
        cases.push_back({"RDLENGTH past the end", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 1, 0, 0).question("a.test", 1, 1);
        const int self = b.size();
        b.pointer(self).u16(1).u16(1).u32(60).u16(4).raw({1, 2, 3, 4});
        cases.push_back({"pointer loop", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 1, 0, 0).question("a.test", 1, 1);
        b.pointer(0x3FFF).u16(1).u16(1).u32(60).u16(4).raw({1, 2, 3, 4});
        cases.push_back({"pointer forward past the end", b});
    }
    {
        DnsBytes b;
        b.header(1, 0x80, 0, 1, 0, 0, 0).u8(64).text(std::string(64, 'x')).u8(0).u16(1).u16(1);
        cases.push_back({"label too long", b});
    }
    {
        DnsBytes b;  // a question name of 300 bytes in labels of 60
        b.header(1, 0x80, 0, 1, 0, 0, 0);
        for (int i = 0; i < 5; ++i) b.u8(59).text(std::string(59, 'a' + i));
        b.u8(0).u16(1).u16(1);
        cases.push_back({"name too long", b});
    }
    for (const Case& c : cases) {
        DnsLogCapture log;
        Held<DNSResponse> response(new DNSResponse());
        // An exact-size heap copy, so that a read past the end trips ASan.
        std::vector<uint8_t> exact(c.bytes.data(), c.bytes.data() + c.bytes.size());
        EXPECT_EQ(response->decode(exact.empty() ? nullptr : exact.data(), c.bytes.size()), -1)
            << c.what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].rfind("Malformed DNS ", 0), 0u) << c.what << ": " << lines[0];
    }
}

// ---- captured replies --------------------------------------------------------

struct Fixture {
    const char* file;
    int id;
    int rcode;
    const char* question;
    std::vector<std::string> records;
};

// Replies captured from dnsmasq 2.90; the records as dig printed them.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"dns_a_host.hex", 0x1001, 0, "host.test", {"host.test. 0 IN A 10.0.0.5"}},
        {"dns_aaaa_host.hex", 0x1002, 0, "host.test", {"host.test. 0 IN AAAA fd00::5"}},
        {"dns_cname_alias.hex",
         0x1003,
         0,
         "alias.test",
         {"alias.test. 0 IN CNAME host.test.", "host.test. 0 IN A 10.0.0.5"}},
        {"dns_srv_sip.hex",
         0x1004,
         0,
         "_sip._udp.example.test",
         {"_sip._udp.example.test. 0 IN SRV 10 20 5060 host.test.",
          "_sip._udp.example.test. 0 IN SRV 20 30 5062 backup.test.",
          "ADD host.test. 0 IN AAAA fd00::5", "ADD host.test. 0 IN A 10.0.0.5"}},
        {"dns_naptr_example.hex",
         0x1005,
         0,
         "example.test",
         {"example.test. 0 IN NAPTR 20 30 \"S\" \"SIPS+D2T\" \"\" _sips._tcp.example.test.",
          "example.test. 0 IN NAPTR 10 20 \"S\" \"SIP+D2U\" \"\" _sip._udp.example.test."}},
        {"dns_refused_nothere.hex", 0x1006, 5, "nothere.test", {}},
    };
    return all;
}

TEST(DNSResponse, DecodesCapturedReplies) {
    for (const Fixture& f : fixtures()) {
        const std::vector<uint8_t> bytes = readHexFixture(f.file);
        ASSERT_GE(bytes.size(), 12u) << f.file;
        Held<DNSResponse> response(new DNSResponse());
        EXPECT_EQ(response->decode(bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()))
            << f.file;
        EXPECT_EQ(response->getId(), f.id) << f.file;
        EXPECT_EQ(response->getResponseCode(), f.rcode) << f.file;
        ASSERT_EQ(response->getQuestionCount(), 1) << f.file;
        EXPECT_STREQ(response->getQuestion(0)->c_str(), f.question);
        EXPECT_EQ(digLines(*response.message), f.records) << f.file;
        EXPECT_FALSE(response->toString(true).isEmpty());
    }
}

// Every proper prefix of a captured reply is a truncated message: refused
// without reading past its end.
TEST(DNSResponse, RefusesEveryTruncationOfACapturedReply) {
    for (const Fixture& f : fixtures()) {
        const std::vector<uint8_t> bytes = readHexFixture(f.file);
        for (size_t length = 0; length < bytes.size(); ++length) {
            std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(length));
            Held<DNSResponse> response(new DNSResponse());
            EXPECT_EQ(response->decode(prefix.data(), static_cast<int>(length)), -1)
                << f.file << " cut at " << length;
        }
    }
}

// ---- rate-limited error context ------------------------------------------------

TEST(LogContextDNSErrors, TextsAndLimits) {
    LogContextDNSErrors context;
    EXPECT_EQ(context.intervalMs, 5000u);
    EXPECT_TRUE(context.rateLimiting);
    EXPECT_EQ(context.occurrences, 0u);
    EXPECT_TRUE(context.getPrefix().isEmpty());
    EXPECT_TRUE(context.getSummary(1).isEmpty());
    context.occurrences = 3;
    context.lastLoggedMs = 77;
    EXPECT_STREQ(context.getSuppressedText().c_str(),
                 "Total DNS resolve errors = 3. Event will not be logged for 5000 ms");
    context.reset();  // does nothing in this context
    EXPECT_EQ(context.occurrences, 3u);
    EXPECT_EQ(context.lastLoggedMs, 77u);
}

}  // namespace
