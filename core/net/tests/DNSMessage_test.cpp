#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNSTestSupport.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResponse.h"
#include "net/dnsclient/DNSRequest.h"

namespace {

std::string decodedName(const DnsBytes& message, int offset, int* used) {
    UniStr name("unchanged");
    *used = DNSMessage::decodeName(message.data(), message.size(), offset, name);
    return name.c_str();
}

// ---- name codec ----------------------------------------------------------------

TEST(DNSMessageName, DecodesLabelsPointersAndCountsTheBytesAtTheOffset) {
    DnsBytes m;
    m.header(1, 0, 0, 0, 0, 0, 0);
    m.name("www.example.com");    // 12..28
    m.labels("sip").pointer(16);  // 29..34: "sip" + pointer to "example.com"
    m.pointer(29);                // 35..36: pointer to a name that ends in a pointer
    m.name("");                   // 37: the root

    struct Case {
        int offset;
        const char* name;
        int used;
    } cases[] = {
        {12, "www.example.com", 17},
        {16, "example.com", 13},
        {29, "sip.example.com", 6},  // labels before the pointer, plus its 2 bytes
        {35, "sip.example.com", 2},  // a pointer alone occupies 2 bytes
        {37, "", 1},
    };
    for (const Case& c : cases) {
        int used = 0;
        EXPECT_EQ(decodedName(m, c.offset, &used), c.name) << c.offset;
        EXPECT_EQ(used, c.used) << c.offset;
    }
}

TEST(DNSMessageName, RefusesMalformedNamesAndLeavesTheDestinationUnchanged) {
    struct Case {
        const char* what;
        DnsBytes bytes;
        int offset;
    };
    std::vector<Case> cases;
    cases.push_back({"length byte 0x40", DnsBytes().raw({0x40, 'a', 0}), 0});
    cases.push_back({"length byte 0x80", DnsBytes().raw({0x80, 'a', 0}), 0});
    cases.push_back({"label past the end", DnsBytes().raw({5, 'a', 'b'}), 0});
    cases.push_back({"no terminating zero", DnsBytes().raw({1, 'a'}), 0});
    cases.push_back({"half a pointer", DnsBytes().raw({1, 'a', 0xC0}), 0});
    cases.push_back({"pointer to itself", DnsBytes().raw({0, 0, 0xC0, 2}), 2});
    cases.push_back({"pointer forward past the end", DnsBytes().raw({0xC0, 0x50}), 0});
    cases.push_back({"pointer forward inside", DnsBytes().raw({0xC0, 3, 0, 1, 'a', 0}), 0});
    // "a" then a pointer back to the start of the same name: a loop.
    cases.push_back({"loop through a label", DnsBytes().raw({0, 1, 'a', 0xC0, 1}), 1});
    // Two names pointing at each other.
    cases.push_back({"loop of two pointers", DnsBytes().raw({0xC0, 2, 0xC0, 0}), 2});
    cases.push_back({"offset past the end", DnsBytes().raw({0}), 1});
    cases.push_back({"negative offset", DnsBytes().raw({0}), -1});
    {
        DnsBytes longName;  // 63 + 63 + 63 + 62 labels: 256 bytes with the zero byte
        longName.name(std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                      std::string(63, 'c') + "." + std::string(62, 'd'));
        cases.push_back({"name of 256 bytes", longName, 0});
    }
    {
        DnsBytes compressedLong;  // 192 bytes of labels, then a pointer to a 102-byte name
        compressedLong.name(std::string(50, 'x') + "." + std::string(49, 'y'));  // 0..101
        compressedLong
            .labels(std::string(63, 'p') + "." + std::string(63, 'q') + "." + std::string(63, 'r'))
            .pointer(0);
        cases.push_back({"name of 294 bytes through a pointer", compressedLong, 102});
    }
    for (const Case& c : cases) {
        int used = 0;
        EXPECT_EQ(decodedName(c.bytes, c.offset, &used), "unchanged") << c.what;
        EXPECT_EQ(used, -1) << c.what;
    }
}

TEST(DNSMessageName, AcceptsTheLongestName) {
    DnsBytes m;  // 63 + 63 + 63 + 61: 255 bytes with the zero byte, 253 characters
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    m.name(longest);
    int used = 0;
    EXPECT_EQ(decodedName(m, 0, &used), longest);
    EXPECT_EQ(used, 255);

    uint8_t buffer[300];
    EXPECT_EQ(DNSMessage::encodeName(buffer, sizeof(buffer), 0, UniStr(longest.c_str())), 255);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 255), m.bytes());
}

TEST(DNSMessageName, EncodesLabelsWithoutCompressionAndRefusesWhatDoesNotFit) {
    uint8_t buffer[64] = {};
    EXPECT_EQ(DNSMessage::encodeName(buffer, sizeof(buffer), 2, UniStr("www..example.")), 13);
    EXPECT_EQ(std::vector<uint8_t>(buffer + 2, buffer + 15),
              DnsBytes().name("www.example").bytes());
    EXPECT_EQ(DNSMessage::encodeName(buffer, sizeof(buffer), 0, UniStr("")), 1);
    EXPECT_EQ(buffer[0], 0);

    const std::string label64(64, 'x');
    EXPECT_EQ(DNSMessage::encodeName(buffer, sizeof(buffer), 0, UniStr(label64.c_str())), -1);
    uint8_t large[400];
    const std::string tooLong = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(62, 'd');
    EXPECT_EQ(DNSMessage::encodeName(large, sizeof(large), 0, UniStr(tooLong.c_str())), -1);
    EXPECT_EQ(DNSMessage::encodeName(buffer, 12, 0, UniStr("www.example")), -1);  // needs 13
    EXPECT_EQ(DNSMessage::encodeName(buffer, 13, 0, UniStr("www.example")), 13);
}

TEST(DNSMessageName, TypeAndClassNames) {
    EXPECT_STREQ(DNSMessage::typeName(0), "UNK");
    EXPECT_STREQ(DNSMessage::typeName(1), "A");
    EXPECT_STREQ(DNSMessage::typeName(5), "CNAME");
    EXPECT_STREQ(DNSMessage::typeName(16), "TXT");
    EXPECT_STREQ(DNSMessage::typeName(28), "AAAA");
    EXPECT_STREQ(DNSMessage::typeName(33), "SRV");
    EXPECT_STREQ(DNSMessage::typeName(35), "NAPTR");
    for (int type : {-1, 17, 27, 29, 34, 36, 255}) EXPECT_STREQ(DNSMessage::typeName(type), "???");
    EXPECT_STREQ(DNSMessage::className(1), "IN");
    EXPECT_STREQ(DNSMessage::className(4), "HESIOD");
    EXPECT_STREQ(DNSMessage::className(5), "???");
    EXPECT_STREQ(DNSMessage::className(-1), "???");
}

// ---- header and questions --------------------------------------------------

TEST(DNSMessageHeader, DecodesFlagsAndQuestions) {
    DnsBytes m;
    // QR 1, opcode 2, AA, TC, RD; RA, Z 5, RCODE 3
    m.header(0xBEEF, 0x80 | (2 << 3) | 0x07, 0x80 | (5 << 4) | 3, 2, 0, 0, 0);
    m.question("a.test", 1, 1).question("b.test", 33, 3);
    auto* response = new DNSResponse();
    EXPECT_EQ(response->decode(m.data(), m.size()), m.size());
    EXPECT_EQ(response->getId(), 0xBEEF);
    EXPECT_EQ(response->getOpcode(), 2);
    EXPECT_TRUE(response->isAuthoritative());
    EXPECT_TRUE(response->isTruncated());
    EXPECT_TRUE(response->isRecursionDesired());
    EXPECT_TRUE(response->isRecursionAvailable());
    EXPECT_EQ(response->getZ(), 5);
    EXPECT_EQ(response->getResponseCode(), 3);
    ASSERT_EQ(response->getQuestionCount(), 2);
    EXPECT_STREQ(response->getQuestion(1)->c_str(), "b.test");
    EXPECT_EQ(response->getQuestion(1)->getType(), 33);
    EXPECT_EQ(response->getQuestion(1)->getClass(), 3);
    EXPECT_EQ(response->getQuestion(-1), nullptr);
    EXPECT_EQ(response->getQuestion(2), nullptr);
    response->release();

    DnsBytes empty;
    empty.header(1, 0, 0, 0, 0, 0, 0);
    auto* none = new DNSResponse();
    EXPECT_EQ(none->decode(empty.data(), empty.size()), 12);
    EXPECT_EQ(none->getQuestionCount(), 0);
    none->release();
}

TEST(DNSMessageHeader, EncodesAOneQuestionQuery) {
    auto* request = new DNSRequest(UniStr("example.com"), 1, 1);
    request->setHeader(0x1234, 0, true);
    uint8_t buffer[512];
    ASSERT_EQ(request->encode(buffer, sizeof(buffer)), 29);
    DnsBytes expected;
    expected.header(0x1234, 0x01, 0, 1, 0, 0, 0).question("example.com", 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 29), expected.bytes());

    EXPECT_EQ(request->encode(buffer, 28), -1);  // one byte short
    EXPECT_EQ(request->encode(buffer, 11), -1);  // not even the header
    request->setHeader(7, 2, false);
    ASSERT_EQ(request->encode(buffer, sizeof(buffer)), 29);
    EXPECT_EQ(buffer[2], 2 << 3);
    request->release();

    auto* noQuestion = new DNSResponse();  // only one-question messages are written
    EXPECT_EQ(noQuestion->encode(buffer, sizeof(buffer)), -1);
    noQuestion->release();
}

TEST(DNSMessageHeader, PrintsTheHeaderLine) {
    DnsBytes m;
    m.header(7, 0x80 | 0x04 | 0x01, 0x80 | 3, 1, 0, 0, 0).question("a.test", 1, 1);
    auto* response = new DNSResponse();
    ASSERT_GT(response->decode(m.data(), m.size()), 0);
    EXPECT_STREQ(response->toString(false).c_str(),
                 "RES id=    7 Q AA RD RA ts=0 ERR_NAME        IN     A a.test"
                 "numAnswers=  0 numAuths=  0 numAdditionals=  0");
    EXPECT_EQ(
        std::string(response->toString(true).c_str()).rfind("RES id=    7  QUERY AA RD RA z=0 ", 0),
        0u);
    response->release();

    DnsBytes odd;  // opcode 9, Z 1, TC, nothing else
    odd.header(65535, (9 << 3) | 0x02, 1 << 4, 0, 0, 0, 0);
    auto* reserved = new DNSResponse();
    ASSERT_EQ(reserved->decode(odd.data(), odd.size()), 12);
    EXPECT_STREQ(reserved->toString(false).c_str(),
                 "RES id=65535  R(9) NA       z=1 TRUNCATED ts=0 __NO_ERROR_"
                 "numAnswers=  0 numAuths=  0 numAdditionals=  0");
    EXPECT_EQ(std::string(reserved->toString(true).c_str()).rfind("RES id=65535 RESERVED(9) NA", 0),
              0u);
    reserved->release();
}

}  // namespace
