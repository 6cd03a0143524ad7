/*
 * Drives SrtpProcessor over in-memory packets, mostly through a KeyedPair: one processor protects
 * a packet in place, the other unprotects the same bytes, and the test compares result code,
 * length, content, counters and state flags. Packet builders return buffers of an exact capacity,
 * so that a write past the end is noticed. Contexts are created first and then handed to a
 * processor, which owns them from that point on. The remaining tests check the tables of suite and
 * result names, the rules for creating and replacing contexts, the log output, and protection on
 * one thread while another swaps the keys.
 */
#include "rtp/srtp/SrtpProcessor.h"

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/shared/RtpStats.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Suite codes are single bits, so several can be joined into a mask; creating a context, however,
// takes exactly one of them.
constexpr int kSuite80 = SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
constexpr int kSuite32 = SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32;
constexpr int kSuite256_80 = SrtpProcessor::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80;
constexpr int kSuite256_32 = SrtpProcessor::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32;

// The same seed gives the same leading bytes whatever the length, so suites with equal key lengths
// share a key. The cast wraps the sum: with seed 0x11, byte 35 is 17 + 245 = 262, stored as 6.
Bytes testKey(int length, unsigned char seed = 0x11) {
    Bytes key(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        key[static_cast<size_t>(i)] = static_cast<unsigned char>(seed + 7 * i);
    return key;
}

// An RTP packet of `payload` pattern bytes in a buffer of `capacity` bytes;
// the vector is exactly the capacity, so ASan sees any write past it.
Bytes rtpPacket(uint16_t sequence, int payload, int capacity, int* length) {
    // The capacity must hold the 12-byte header and the payload. The returned vector has the full
    // capacity, while `length` receives the part in use. The SSRC is fixed, so packets of one test
    // belong to one stream and their sequence numbers meet the same replay check.
    Bytes buffer(static_cast<size_t>(capacity), 0);
    PacketRtp packet(buffer.data(), capacity);
    packet.setPayloadType(0);
    packet.setSequenceNumber(sequence);
    packet.setTimestamp(160u * sequence);
    packet.setSsrc(0x11223344);
    const int header = packet.encode();
    EXPECT_EQ(header, 12);
    for (int i = 0; i < payload; ++i)
        buffer[static_cast<size_t>(header + i)] = static_cast<unsigned char>(i * 3 + 1);
    *length = header + payload;
    return buffer;
}

// A receiver report (one report block) in a buffer of `capacity` bytes.
Bytes rtcpPacket(int capacity, int* length) {
    Bytes buffer(static_cast<size_t>(capacity), 0);
    // 0x81 is version 2 with one report block, 201 the receiver report type, and 7 the length in
    // 32-bit words minus one: (7 + 1) * 4 = 32 bytes. The first 8 bytes stay readable under SRTCP,
    // which is why the tests compare content from offset 8. The capacity must be at least 32.
    const unsigned char rr[32] = {0x81, 201,  0,    7,    0x11, 0x22, 0x33, 0x44,  // RR, 1 block
                                  0x55, 0x66, 0x77, 0x88, 0,    0,    0,    0,    0, 0, 1, 0,
                                  0,    0,    0,    3,    0,    0,    0,    0,    0, 0, 0, 0};
    std::memcpy(buffer.data(), rr, sizeof(rr));
    *length = sizeof(rr);
    return buffer;
}

// A sender and a receiver processor keyed for one suite.
struct KeyedPair {
    // The counters are declared before the processors that point to them: members are destroyed in
    // reverse order, so the counters outlive both processors.
    RtpStats senderStats;
    RtpStats receiverStats;
    SrtpProcessor sender{nullptr, &senderStats};
    SrtpProcessor receiver{nullptr, &receiverStats};

    // Both contexts come from the same key and differ in direction alone. Checks are EXPECT since
    // an ASSERT cannot return from a constructor. After the two set calls the contexts belong to
    // the processors and are not freed here.
    explicit KeyedPair(int suite, int flags = 0) {
        const Bytes key = testKey(SrtpProcessor::keyLengthOfSuite(suite));
        SrtpContext out = nullptr;
        SrtpContext in = nullptr;
        SrtpProfileInfo outInfo;
        SrtpProfileInfo inInfo;
        EXPECT_TRUE(SrtpProcessor::createSrtpContext(suite, true, flags, key.data(),
                                                     static_cast<int>(key.size()), &out, &outInfo));
        EXPECT_TRUE(SrtpProcessor::createSrtpContext(suite, false, flags, key.data(),
                                                     static_cast<int>(key.size()), &in, &inInfo));
        EXPECT_TRUE(sender.setEncryptContext(out, &outInfo));
        EXPECT_TRUE(receiver.setDecryptContext(in, &inInfo));
    }
};

// ------------------------------------------------------------------ library

// Declared first so that it runs before any processor initialised libsrtp: a
// library that someone else in the process initialised must still serve us.
TEST(SrtpProcessor, WorksWhenLibsrtpWasInitialisedElsewhere) {
    // The direct call makes the processor meet a library that is already initialised. This relies
    // on gtest's default order, in which the tests of a suite run as they are declared.
    srtp_init();
    KeyedPair pair(kSuite80);
    int length = 0;
    Bytes buffer = rtpPacket(1, 20, 100, &length);
    EXPECT_EQ(pair.sender.protectRtp(buffer.data(), &length, 100), SrtpProcessor::CRYPTO_RES_OK);
    EXPECT_EQ(pair.receiver.unprotectRtp(buffer.data(), &length, 100),
              SrtpProcessor::CRYPTO_RES_OK);
}

// Where the named library is mapped in this process ("" when it is not).
std::string mappedAt(const std::string& library) {
    // A maps line begins with "start-end", so the text before the first dash is the start address,
    // and the first matching line is the module's lowest mapping. For a line that starts
    // "7f12a000-7f12c000" the result is "7f12a000".
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) return line.substr(0, line.find('-'));
    }
    return "";
}

// A libsrtp over NSS loads NSS's token module with its first cipher; the
// module must stay where it is when a call's contexts end, or every call's
// first context loads and relocates it again.
TEST(SrtpProcessor, CryptoModulesStayLoadedBetweenCalls) {
    std::string firstPlace;
    for (int call = 0; call < 3; ++call) {
        {
            KeyedPair pair(kSuite80);
            // The address is taken while a context exists, since the first cipher is what loads
            // the module. After the pair is gone the same address must still be listed: an
            // unloaded module would give an empty string, and a reloaded one may sit elsewhere.
            if (call == 0) firstPlace = mappedAt("libsoftokn3");
            if (firstPlace.empty()) GTEST_SKIP() << "this libsrtp does not use NSS's token module";
        }
        EXPECT_EQ(mappedAt("libsoftokn3"), firstPlace) << "after call " << call;
    }
}

// ------------------------------------------------------------------ names

TEST(SrtpCryptoSuites, SuiteNames) {
    struct Case {
        int suite;
        const char* name;
    };
    // The last three rows have no name: 3 joins two bits, 16384 lies above the highest known
    // suite, and -1 has all bits set.
    const Case cases[] = {
        {0, "UNKNOWN"},
        {1, "NONE"},
        {2, "AES_CM_128_HMAC_SHA1_80"},
        {4, "AES_CM_128_HMAC_SHA1_32"},
        {8, "F8_128_HMAC_SHA1_80"},
        {16, "SEED_CTR_128_HMAC_SHA1_80"},
        {32, "SEED_128_CCM_80"},
        {64, "SEED_128_GCM_96"},
        {128, "AES_192_CM_HMAC_SHA1_80"},
        {256, "AES_192_CM_HMAC_SHA1_32"},
        {512, "AES_256_CM_HMAC_SHA1_80"},
        {1024, "AES_256_CM_HMAC_SHA1_32"},
        {2048, "AES_CBC_128"},
        {4096, "AES_CBC_192"},
        {8192, "AES_CBC_256"},
        {3, "?"},
        {16384, "?"},
        {-1, "?"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(SrtpCryptoSuites::cryptoSuiteName(c.suite), c.name) << c.suite;
        // Names must convert back to their code. The "?" rows are left out because several codes
        // share that text; the zero row is checked from the name side in SuiteFromName.
        if (c.name[0] != '?' && c.suite != 0) {
            EXPECT_EQ(SrtpCryptoSuites::cryptoSuiteFromName(c.name), c.suite) << c.name;
        }
    }
    // The processor answers the same through its base.
    EXPECT_STREQ(SrtpProcessor::cryptoSuiteName(512), "AES_256_CM_HMAC_SHA1_80");
}

TEST(SrtpCryptoSuites, SuiteFromName) {
    struct Case {
        const char* name;
        int suite;
    };
    // Two spellings lead to the same codes, in upper or lower case. A shortened name such as
    // "AES_CM_128_HMAC_SHA1" must not match by its beginning, and unknown or empty text gives 0
    // just as "UNKNOWN" does.
    const Case cases[] = {
        {"srtp_aes128_cm_sha1_32", 4},
        {"SRTP_AES128_CM_SHA1_80", 2},
        {"SRTP_AES256_CM_SHA1_80", 512},
        {"SRTP_AES256_CM_SHA1_32", 1024},
        {"AES_CM_128_HMAC_SHA1_80", 2},
        {"aes_cm_128_hmac_sha1_32", 4},
        {"none", 1},
        {"NONE", 1},
        {"UNKNOWN", 0},
        {"AES_CM_128_HMAC_SHA1", 0},
        {"", 0},
        {"?", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SrtpCryptoSuites::cryptoSuiteFromName(c.name), c.suite) << c.name;
    }
    EXPECT_EQ(SrtpCryptoSuites::cryptoSuiteFromName(nullptr), 0);
}

TEST(SrtpCryptoSuites, SuitesToStringAndStrongest) {
    // Names come out from the lowest bit upwards: 6 is 2 | 4, so the 80-bit suite is listed first.
    // A set bit without a name contributes "?", and this includes the sign bit.
    EXPECT_STREQ(SrtpCryptoSuites::cryptoSuitesToString(6).c_str(),
                 "AES_CM_128_HMAC_SHA1_80,AES_CM_128_HMAC_SHA1_32");
    EXPECT_STREQ(SrtpCryptoSuites::cryptoSuitesToString(0).c_str(), "UNKNOWN");
    EXPECT_STREQ(SrtpCryptoSuites::cryptoSuitesToString(1 | 8192 | 16384).c_str(),
                 "NONE,AES_CBC_256,?");
    EXPECT_STREQ(SrtpCryptoSuites::cryptoSuitesToString(1 << 31).c_str(), "?");

    struct Case {
        int mask;
        int strongest;
    };
    // The strongest suite is the highest bit set, whatever the tag length: for mask 6 the answer
    // is 4, the suite with the 32-bit tag.
    const Case cases[] = {{0, 0}, {2, 2}, {2 | 512, 512}, {8192 | 1024 | 2, 8192}, {6, 4}, {1, 1}};
    for (const Case& c : cases) EXPECT_EQ(SrtpCryptoSuites::strongestSuite(c.mask), c.strongest);
}

TEST(SrtpCryptoSuites, ResultAndKeyExchangeNames) {
    const char* results[] = {"CRYPTO_RES_OK",
                             "CRYPTO_RES_ERR_UNSUPPORTED",
                             "CRYPTO_RES_ERR_INTERNAL",
                             "CRYPTO_RES_ERR_MISSING_KEYS",
                             "CRYPTO_RES_ERR_BUF_OVERRUN",
                             "CRYPTO_RES_ERR_AUTH_FAILED",
                             "CRYPTO_RES_ERR_DUPLICATE"};
    // The array index is the result code, so the order of the texts is part of the check. The
    // values on both sides of the range, -1 and 7, give "?".
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(SrtpCryptoSuites::resultName(i), results[i]);
    EXPECT_STREQ(SrtpCryptoSuites::resultName(7), "?");
    EXPECT_STREQ(SrtpCryptoSuites::resultName(-1), "?");

    struct Case {
        int code;
        const char* name;
    };
    // The cases sit on the edges of two groups of four: 0 to 3 share one name and 128 to 131
    // another, while 4, 127 and 132 just outside them have none.
    const Case cases[] = {
        {0, "KEY_EXCHANGE_UNKNOWN"}, {3, "KEY_EXCHANGE_UNKNOWN"}, {4, "?"},   {127, "?"},
        {128, "KEY_EXCHANGE_SDP"},   {131, "KEY_EXCHANGE_SDP"},   {132, "?"}, {-1, "?"}};
    for (const Case& c : cases) EXPECT_STREQ(SrtpCryptoSuites::keyExchangeName(c.code), c.name);
}

// ------------------------------------------------------------------ contexts

TEST(SrtpProcessor, CreateContextChecksSuiteAndKeyLength) {
    struct Case {
        int suite;
        int keyLength;
        bool created;
        uint8_t profile;
    };
    // The key length has to fit the suite exactly: 16 + 14 = 30 bytes of key and salt for AES-128
    // and 32 + 14 = 46 for AES-256. The last rows are suites refused at any rate with this key: no
    // cipher, F8, none at all, and 6, which is two suites at once.
    const Case cases[] = {
        {kSuite80, 30, true, 1},     {kSuite80, 29, false, 0},
        {kSuite80, 31, false, 0},    {kSuite32, 30, true, 2},
        {kSuite256_80, 46, true, 3}, {kSuite256_80, 30, false, 0},
        {kSuite256_32, 46, true, 4}, {kSuite256_32, 45, false, 0},
        {1, 30, false, 0},           {8, 30, false, 0},
        {0, 30, false, 0},           {6, 30, false, 0},
    };
    for (const Case& c : cases) {
        // The key buffer is longer than any length in the table, so a refusal comes from the
        // length argument and no case reads past the end.
        const Bytes key = testKey(64);
        SrtpContext context = nullptr;
        SrtpProfileInfo info;
        EXPECT_EQ(SrtpProcessor::createSrtpContext(c.suite, true, 0, key.data(), c.keyLength,
                                                   &context, &info),
                  c.created)
            << c.suite << "/" << c.keyLength;
        EXPECT_EQ(context != nullptr, c.created);
        EXPECT_EQ(info.profile, c.profile);
        if (c.created) {
            EXPECT_STREQ(info.suiteName, SrtpProcessor::cryptoSuiteName(c.suite));
        }
        // Called for refused cases as well, where the context is null. It also clears the suite
        // name in the info, so the info must be read before this.
        SrtpProcessor::freeSrtpContext(context, &info);
        EXPECT_EQ(info.suiteName, nullptr);
    }
    // A null key is refused even when the length is right, and the caller may leave out the info.
    SrtpContext context = nullptr;
    EXPECT_FALSE(
        SrtpProcessor::createSrtpContext(kSuite80, true, 0, nullptr, 30, &context, nullptr));
}

TEST(SrtpProcessor, InstallReplaceAndRemoveContexts) {
    // A processor also has to work without counters, which are passed as null here.
    SrtpProcessor processor(nullptr, nullptr);
    EXPECT_EQ(processor.encryptSuite(), 0);
    EXPECT_EQ(processor.decryptSuite(), 0);
    EXPECT_STREQ(processor.describe().c_str(),
                 "SRTP Profile encrypt: [invalid] decrypt: [invalid]");

    // One 46-byte key serves both kinds of suite; the 30-byte suites use its beginning.
    const Bytes key = testKey(46);
    SrtpContext context = nullptr;
    SrtpProfileInfo info;
    ASSERT_TRUE(
        SrtpProcessor::createSrtpContext(kSuite80, true, 0, key.data(), 30, &context, &info));
    // From here the processor owns the context, so the same variable can be reused for the next
    // one without freeing anything.
    EXPECT_TRUE(processor.setEncryptContext(context, &info));
    ASSERT_TRUE(
        SrtpProcessor::createSrtpContext(kSuite256_32, false, 0, key.data(), 46, &context, &info));
    EXPECT_TRUE(processor.setDecryptContext(context, &info));
    EXPECT_EQ(processor.encryptSuite(), kSuite80);
    EXPECT_EQ(processor.decryptSuite(), kSuite256_32);
    EXPECT_STREQ(processor.describe().c_str(),
                 "SRTP Profile encrypt: [\"AES_CM_128_HMAC_SHA1_80\" id:1] "
                 "decrypt: [\"AES_256_CM_HMAC_SHA1_32\" id:4]");

    // Replacement frees the previous context (ASan's leak check watches this).
    ASSERT_TRUE(
        SrtpProcessor::createSrtpContext(kSuite32, true, 0, key.data(), 30, &context, &info));
    EXPECT_TRUE(processor.setEncryptContext(context, &info));
    EXPECT_EQ(processor.encryptSuite(), kSuite32);

    // A context without its info is refused and freed; the installed one stays.
    ASSERT_TRUE(
        SrtpProcessor::createSrtpContext(kSuite80, true, 0, key.data(), 30, &context, &info));
    // The refused context is already freed when the call returns false; freeing it again here
    // would be a double free.
    EXPECT_FALSE(processor.setEncryptContext(context, nullptr));
    EXPECT_EQ(processor.encryptSuite(), kSuite32);

    // None removes the direction's keys.
    EXPECT_FALSE(processor.setEncryptContext(nullptr, nullptr));
    EXPECT_EQ(processor.encryptSuite(), 0);
    int length = 0;
    Bytes packet = rtpPacket(1, 20, 100, &length);
    EXPECT_EQ(processor.protectRtp(packet.data(), &length, 100),
              SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);

    // The reset forms answer true and leave the keys alone.
    EXPECT_TRUE(processor.setEncryptStream(nullptr));
    EXPECT_TRUE(processor.setDecryptStream(nullptr));
    EXPECT_EQ(processor.decryptSuite(), kSuite256_32);
}

// ------------------------------------------------------------------ round trips

class SrtpSuiteRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(SrtpSuiteRoundTrip, RtpAndRtcp) {
    const int suite = GetParam();
    KeyedPair pair(suite);
    // The 32-bit suites shorten the RTP tag to 4 bytes; the others append 10.
    const int rtpTag = (suite == kSuite32 || suite == kSuite256_32) ? 4 : 10;

    for (uint16_t sequence = 100; sequence < 110; ++sequence) {
        int length = 0;
        Bytes buffer = rtpPacket(sequence, 160, 1500, &length);
        // A copy is needed because protection overwrites the buffer.
        const Bytes plain(buffer.begin(), buffer.begin() + length);
        PacketRtp packet(buffer.data(), static_cast<int>(buffer.size()));
        packet.setLength(length);
        ASSERT_EQ(pair.sender.protectRtp(packet), SrtpProcessor::CRYPTO_RES_OK);
        ASSERT_EQ(packet.getLength(), length + rtpTag);
        EXPECT_EQ(0, std::memcmp(buffer.data(), plain.data(), 12)) << "header stays clear";
        EXPECT_NE(0, std::memcmp(buffer.data() + 12, plain.data() + 12, 160)) << "payload hidden";

        // A second wrapper over the same bytes plays the receiving side. It knows nothing but the
        // buffer and the protected length, as if the packet had just arrived.
        PacketRtp received(buffer.data(), static_cast<int>(buffer.size()));
        received.setLength(packet.getLength());
        ASSERT_EQ(pair.receiver.unprotectRtp(received), SrtpProcessor::CRYPTO_RES_OK);
        ASSERT_EQ(received.getLength(), length);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), plain);
    }

    int length = 0;
    Bytes buffer = rtcpPacket(200, &length);
    const Bytes plain(buffer.begin(), buffer.begin() + length);
    PacketRtcp packet(buffer.data(), static_cast<int>(buffer.size()));
    packet.setLength(length);
    ASSERT_EQ(pair.sender.protectRtcp(packet), SrtpProcessor::CRYPTO_RES_OK);
    // The SRTCP trailer does not follow the RTP tag length: the tag has 80 bits even for the
    // 32-bit suites, so 32 bytes become 46 in each of the four runs.
    ASSERT_EQ(packet.getLength(), length + 4 + 10);  // SRTCP index and 80-bit tag
    EXPECT_NE(0, std::memcmp(buffer.data() + 8, plain.data() + 8, length - 8));
    PacketRtcp received(buffer.data(), static_cast<int>(buffer.size()));
    received.setLength(packet.getLength());
    ASSERT_EQ(pair.receiver.unprotectRtcp(received), SrtpProcessor::CRYPTO_RES_OK);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + received.getLength()), plain);

    EXPECT_EQ(pair.senderStats.txSrtpEncryptedCount.get(), 10);
    EXPECT_EQ(pair.senderStats.txSrtcpEncryptedCount.get(), 1);
    EXPECT_EQ(pair.receiverStats.rxSrtpDecryptedCount.get(), 10);
    EXPECT_EQ(pair.receiverStats.rxSrtcpDecryptedCount.get(), 1);
    // Each channel starts with a bit of its own in 0xC0C0 and loses it on first use. The sender
    // used RTP protect (0x80) and RTCP protect (0x8000), which leaves 0x4040; the receiver used
    // the two opposite channels and is left with 0x8080.
    EXPECT_EQ(pair.sender.getStateFlags(), 0xC0C0 & ~0x80 & ~0x8000);
    EXPECT_EQ(pair.receiver.getStateFlags(), 0xC0C0 & ~0x40 & ~0x4000);
}

INSTANTIATE_TEST_SUITE_P(KeyedSuites, SrtpSuiteRoundTrip,
                         ::testing::Values(kSuite80, kSuite32, kSuite256_80, kSuite256_32),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // and the suite names keep to that.
                             return std::string(SrtpProcessor::cryptoSuiteName(info.param));
                         });

TEST(SrtpProcessor, SuitesDoNotInteroperateWithEachOther) {
    KeyedPair pair80(kSuite80);
    KeyedPair pair32(kSuite32);  // same key bytes, shorter tag
    int length = 0;
    Bytes buffer = rtpPacket(5, 50, 200, &length);
    // The packet ends in a 10-byte tag, but the receiver takes just the last 4 bytes for the tag
    // and the rest for payload, so the check fails although the key bytes agree.
    ASSERT_EQ(pair80.sender.protectRtp(buffer.data(), &length, 200), SrtpProcessor::CRYPTO_RES_OK);
    // An RTP packet that fails authentication is undecipherable like any other.
    EXPECT_EQ(pair32.receiver.unprotectRtp(buffer.data(), &length, 200),
              SrtpProcessor::CRYPTO_RES_ERR_INTERNAL);
    EXPECT_EQ(pair32.receiverStats.rxSrtpDecryptErrors.get(), 1);
}

// ------------------------------------------------------------------ faults

// SRTP answers an authentication failure as CRYPTO_RES_ERR_INTERNAL (counted
// undecipherable); SRTCP names it CRYPTO_RES_ERR_AUTH_FAILED. Both restore the
// bytes and neither lets the packet through.
TEST(SrtpProcessor, TamperedPacketsFailAuthenticationAndAreRestored) {
    KeyedPair pair(kSuite80);
    struct Case {
        bool rtcp;
        int flipAt;  // offset of the damaged byte
    };
    // The RTP rows damage the payload, the sequence number in the clear header, and the tag; the
    // RTCP rows damage the report and the tag. Offset 2 shows that the header is authenticated
    // although it is not encrypted.
    const Case cases[] = {{false, 20}, {false, 2}, {false, -1}, {true, 12}, {true, -1}};
    uint16_t sequence = 1;
    for (const Case& c : cases) {
        int length = 0;
        Bytes buffer = c.rtcp ? rtcpPacket(100, &length) : rtpPacket(sequence++, 40, 100, &length);
        const int rc = c.rtcp ? pair.sender.protectRtcp(buffer.data(), &length, 100)
                              : pair.sender.protectRtp(buffer.data(), &length, 100);
        ASSERT_EQ(rc, SrtpProcessor::CRYPTO_RES_OK);
        // A protected RTP packet here has 12 + 40 + 10 = 62 bytes, so -1 selects byte 61; a
        // protected RTCP packet has 46 bytes, so it selects byte 45.
        const int at = c.flipAt >= 0 ? c.flipAt : length - 1;  // -1: the tag itself
        buffer[static_cast<size_t>(at)] ^= 0x40;
        const Bytes tampered(buffer.begin(), buffer.begin() + length);
        int received = length;
        const int result = c.rtcp ? pair.receiver.unprotectRtcp(buffer.data(), &received, 100)
                                  : pair.receiver.unprotectRtp(buffer.data(), &received, 100);
        EXPECT_EQ(result, c.rtcp ? SrtpProcessor::CRYPTO_RES_ERR_AUTH_FAILED
                                 : SrtpProcessor::CRYPTO_RES_ERR_INTERNAL)
            << c.rtcp << "/" << at;
        EXPECT_EQ(received, length) << "length untouched";
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), tampered) << "bytes restored";
    }
    EXPECT_EQ(pair.receiverStats.rxSrtpDecryptErrors.get(), 3);
    EXPECT_EQ(pair.receiverStats.rxSrtcpDecryptErrors.get(), 2);
    EXPECT_EQ(pair.receiverStats.rxSrtpDecryptedCount.get(), 0);
    EXPECT_EQ(pair.receiverStats.rxSrtcpDecryptedCount.get(), 0);
    EXPECT_EQ(pair.receiverStats.rxSrtcpAcceptedAuthFailedCount.get(), 0);
    // 7 is libsrtp's status for a failed authentication. It is kept for RTP too, where the result
    // code itself is the general CRYPTO_RES_ERR_INTERNAL.
    EXPECT_EQ(pair.receiver.lastStatus(SrtpProcessor::CHANNEL_UNPROTECT_RTCP), 7);
    EXPECT_EQ(pair.receiver.lastStatus(SrtpProcessor::CHANNEL_UNPROTECT_RTP), 7);
    // The mask drops the bits of channels not used yet, along with two more bits of each byte.
    // What is left must show both unprotect channels failing and both protect channels without a
    // failure.
    EXPECT_EQ(
        pair.receiver.getStateFlags() & 0x3333,
        SrtpProcessor::STATE_RTP_UNPROTECT_FAILING | SrtpProcessor::STATE_RTCP_UNPROTECT_FAILING);
}

TEST(SrtpProcessor, ReplayedPacketIsDuplicate) {
    KeyedPair pair(kSuite80);
    for (bool rtcp : {false, true}) {
        int length = 0;
        Bytes buffer = rtcp ? rtcpPacket(100, &length) : rtpPacket(9, 40, 100, &length);
        const int rc = rtcp ? pair.sender.protectRtcp(buffer.data(), &length, 100)
                            : pair.sender.protectRtp(buffer.data(), &length, 100);
        ASSERT_EQ(rc, SrtpProcessor::CRYPTO_RES_OK);
        // Unprotecting works in place, so the replay needs its own copy of the protected bytes,
        // and a second copy is kept to prove that the refused one was not changed.
        const Bytes copy(buffer);
        int first = length;
        int second = length;
        Bytes again(copy);
        if (rtcp) {
            EXPECT_EQ(pair.receiver.unprotectRtcp(buffer.data(), &first, 100),
                      SrtpProcessor::CRYPTO_RES_OK);
            EXPECT_EQ(pair.receiver.unprotectRtcp(again.data(), &second, 100),
                      SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE);
        } else {
            EXPECT_EQ(pair.receiver.unprotectRtp(buffer.data(), &first, 100),
                      SrtpProcessor::CRYPTO_RES_OK);
            EXPECT_EQ(pair.receiver.unprotectRtp(again.data(), &second, 100),
                      SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE);
        }
        EXPECT_EQ(again, copy) << "a duplicate is left as it came";
    }
    EXPECT_EQ(pair.receiverStats.rxSrtpDuplicateCount.get(), 1);
    EXPECT_EQ(pair.receiverStats.rxSrtcpDuplicateCount.get(), 1);
    // A duplicate has its own counter and does not add to the decrypt errors.
    EXPECT_EQ(pair.receiverStats.rxSrtpDecryptErrors.get(), 0);
    // Duplicates count as successes of the channel.
    EXPECT_EQ(pair.receiver.getStateFlags(), 0xC0C0 & ~0x40 & ~0x4000);
}

// A repair comes long after the packets sent behind its original: taken up
// to the replay window behind the newest packet, refused beyond it and when
// it comes twice.
TEST(SrtpProcessor, LatePacketIsTakenWithinTheReplayWindow) {
    KeyedPair pair(kSuite80);
    constexpr int kWindow = SrtpProcessor::kReplayWindowPackets;
    // The session's own bound: a gap held for a second at two packets a ms.
    static_assert(kWindow >= 2 * 1000);
    std::vector<Bytes> sent;
    std::vector<int> lengths;
    // One sender protects the whole run in order, as a real stream would, and the protected
    // packets are kept so that they can be delivered in any order later.
    for (int sequence = 0; sequence <= kWindow + 10; ++sequence) {
        int length = 0;
        sent.push_back(rtpPacket(static_cast<uint16_t>(sequence), 40, 100, &length));
        ASSERT_EQ(pair.sender.protectRtp(sent.back().data(), &length, 100),
                  SrtpProcessor::CRYPTO_RES_OK);
        lengths.push_back(length);
    }
    const auto unprotect = [&](int sequence) {
        // Works on a copy because a successful call decrypts in place, and the same packet is
        // delivered twice below.
        Bytes copy = sent[static_cast<size_t>(sequence)];
        int length = lengths[static_cast<size_t>(sequence)];
        return pair.receiver.unprotectRtp(copy.data(), &length, 100);
    };
    // Delivering the newest packet first puts the top of the window at sequence kWindow + 10. The
    // window then reaches down to sequence 11, which is kWindow - 1 behind; sequence 0 lies
    // outside.
    const int newest = kWindow + 10;
    EXPECT_EQ(unprotect(newest), SrtpProcessor::CRYPTO_RES_OK);
    struct Case {
        int behind;
        int result;
    };
    // The rows share one receiver, so their order matters: the third is a duplicate because the
    // second was accepted. The last packet was not seen before, yet being too old is reported with
    // the same code.
    const Case cases[] = {
        {129, SrtpProcessor::CRYPTO_RES_OK},          // past libsrtp's default window
        {kWindow - 1, SrtpProcessor::CRYPTO_RES_OK},  // the oldest still taken
        {kWindow - 1, SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE},
        {kWindow + 10, SrtpProcessor::CRYPTO_RES_ERR_DUPLICATE},
    };
    for (const Case& c : cases) EXPECT_EQ(unprotect(newest - c.behind), c.result) << c.behind;
    EXPECT_EQ(pair.receiverStats.rxSrtpDecryptedCount.get(), 3);
    EXPECT_EQ(pair.receiverStats.rxSrtpDuplicateCount.get(), 2);
}

TEST(SrtpProcessor, ProtectNeedsRoomForTheTrailer) {
    struct Case {
        int suite;
        bool rtcp;
        int room;  // bytes of capacity after the packet
        int result;
    };
    // The rows stand on both sides of the exact need: 10 bytes for an 80-bit RTP tag, 4 for a
    // 32-bit one, and 14 for RTCP, made up of a 4-byte index and a 10-byte tag.
    const Case cases[] = {
        {kSuite80, false, 9, SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN},
        {kSuite80, false, 10, SrtpProcessor::CRYPTO_RES_OK},
        {kSuite32, false, 3, SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN},
        {kSuite32, false, 4, SrtpProcessor::CRYPTO_RES_OK},
        {kSuite80, true, 13, SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN},
        {kSuite80, true, 14, SrtpProcessor::CRYPTO_RES_OK},
        {kSuite256_32, true, 0, SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN},
    };
    uint16_t sequence = 1;
    for (const Case& c : cases) {
        KeyedPair pair(c.suite);
        int length = 0;
        // 64 bytes are enough for the largest case, 12 + 40 + 10 = 62, so cutting the tight buffer
        // out of the probe stays inside it.
        Bytes probe = c.rtcp ? rtcpPacket(64, &length) : rtpPacket(sequence, 40, 64, &length);
        // Exactly the capacity, so ASan reports any write past it.
        Bytes buffer(probe.begin(), probe.begin() + length + c.room);
        const Bytes before(buffer);
        int newLength = length;
        const int result = c.rtcp
                               ? pair.sender.protectRtcp(buffer.data(), &newLength, length + c.room)
                               : pair.sender.protectRtp(buffer.data(), &newLength, length + c.room);
        EXPECT_EQ(result, c.result) << c.suite << "/" << c.rtcp << "/" << c.room;
        if (result != SrtpProcessor::CRYPTO_RES_OK) {
            EXPECT_EQ(newLength, length);
            EXPECT_EQ(buffer, before) << "nothing written";
        } else {
            // This holds because each row that succeeds has exactly the trailer's size as its
            // room.
            EXPECT_EQ(newLength, length + c.room);
        }
        ++sequence;
    }
    // A packet claiming more bytes than its buffer holds.
    KeyedPair pair(kSuite80);
    int length = 0;
    Bytes buffer = rtpPacket(1, 40, 100, &length);
    // The length exceeds the capacity by one. Both directions must refuse it before they touch the
    // buffer.
    int tooLong = 101;
    EXPECT_EQ(pair.sender.protectRtp(buffer.data(), &tooLong, 100),
              SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN);
    EXPECT_EQ(pair.receiver.unprotectRtp(buffer.data(), &tooLong, 100),
              SrtpProcessor::CRYPTO_RES_ERR_BUF_OVERRUN);
}

TEST(SrtpProcessor, MalformedPacketsNeverReachTheLibrary) {
    KeyedPair pair(kSuite80);
    struct Case {
        const char* what;
        Bytes bytes;
        bool rtcp;
    };
    // Each RTP row breaks one rule. 0x8F announces 15 CSRCs, so the header alone would take 12 +
    // 60 = 72 bytes of the 16 present. 0x90 announces an extension of 9 words, 36 bytes, with
    // nothing behind its own header. 0x40 carries version 1. The short rows end before the 12-byte
    // RTP header or the first 8 bytes of RTCP are complete.
    const Case cases[] = {
        {"short RTP", Bytes{0x80, 0, 0, 1, 0, 0}, false},
        {"CSRCs past the end", Bytes{0x8F, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 9, 9, 9, 9}, false},
        {"extension past the end", Bytes{0x90, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 0xBE, 0xDE, 0, 9},
         false},
        {"not version 2", Bytes{0x40, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6}, false},
        {"short RTCP", Bytes{0x80, 201, 0, 0}, true},
    };
    int protectFailures = 0;
    for (const Case& c : cases) {
        Bytes buffer(c.bytes);
        // The 64 spare bytes rule out a lack of room as the cause, so the error has to come from
        // the packet's form.
        buffer.resize(c.bytes.size() + 64);
        const int capacity = static_cast<int>(buffer.size());
        int length = static_cast<int>(c.bytes.size());
        const int protectResult = c.rtcp ? pair.sender.protectRtcp(buffer.data(), &length, capacity)
                                         : pair.sender.protectRtp(buffer.data(), &length, capacity);
        EXPECT_EQ(protectResult, SrtpProcessor::CRYPTO_RES_ERR_INTERNAL) << c.what;
        ++protectFailures;
        // The failed protect call must have left bytes and length as they were, because the same
        // buffer goes to the unprotect call and is compared only after both.
        const int unprotectResult =
            c.rtcp ? pair.receiver.unprotectRtcp(buffer.data(), &length, capacity)
                   : pair.receiver.unprotectRtp(buffer.data(), &length, capacity);
        EXPECT_EQ(unprotectResult, SrtpProcessor::CRYPTO_RES_ERR_INTERNAL) << c.what;
        EXPECT_EQ(length, static_cast<int>(c.bytes.size())) << c.what;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), c.bytes) << c.what;
    }
    EXPECT_EQ(pair.receiverStats.rxSrtpDecryptErrors.get(), 4);
    EXPECT_EQ(pair.receiverStats.rxSrtcpDecryptErrors.get(), 1);
    EXPECT_EQ(pair.senderStats.txSrtpEncryptedCount.get(), 0);
    EXPECT_EQ(protectFailures, 5);
}

// ------------------------------------------------------------------ state flags

TEST(SrtpProcessor, WithoutKeysEveryChannelFails) {
    RtpStats stats;
    SrtpProcessor processor(nullptr, &stats);
    EXPECT_EQ(processor.getStateFlags(), SrtpProcessor::STATE_INITIAL);
    int length = 0;
    Bytes rtp = rtpPacket(1, 20, 100, &length);
    int rtpLength = length;
    Bytes rtcp = rtcpPacket(100, &length);
    int rtcpLength = length;
    EXPECT_EQ(processor.protectRtp(rtp.data(), &rtpLength, 100),
              SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    EXPECT_EQ(processor.unprotectRtp(rtp.data(), &rtpLength, 100),
              SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    EXPECT_EQ(processor.protectRtcp(rtcp.data(), &rtcpLength, 100),
              SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    EXPECT_EQ(processor.unprotectRtcp(rtcp.data(), &rtcpLength, 100),
              SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
    // The initial bits are gone because all four channels have been used, and the failing bit of
    // each is set: 0x03 for RTP in the low byte and 0x03 for RTCP in the high byte.
    EXPECT_EQ(processor.getStateFlags(), 0x0303);
    // A packet that arrives without keys installed is not counted as a decrypt error.
    EXPECT_EQ(stats.rxSrtpDecryptErrors.get(), 0);
}

TEST(SrtpProcessor, StateFlagsFollowSuccessesAndFailures) {
    // One channel (RTP protect) through a sequence of outcomes.
    struct Step {
        bool keyed;      // keys installed before this call
        uint16_t flags;  // the channel's four bits after the call
    };
    // The failing bit goes away with the first success, but the two others stay once set. The last
    // step therefore still shows the earlier failure after success, although the channel works
    // again.
    const Step steps[] = {
        {false, SrtpProcessor::STATE_RTP_PROTECT_FAILING},
        {false, SrtpProcessor::STATE_RTP_PROTECT_FAILING},  // failing stays failing
        {true, SrtpProcessor::STATE_RTP_PROTECT_HEALED},    // first success after failures
        {true, SrtpProcessor::STATE_RTP_PROTECT_HEALED},
        {false, SrtpProcessor::STATE_RTP_PROTECT_HEALED |
                    SrtpProcessor::STATE_RTP_PROTECT_FAILED_AFTER_SUCCESS},
        {true, SrtpProcessor::STATE_RTP_PROTECT_HEALED |
                   SrtpProcessor::STATE_RTP_PROTECT_FAILED_AFTER_SUCCESS},
    };
    SrtpProcessor processor(nullptr, nullptr);
    const Bytes key = testKey(30);
    uint16_t sequence = 1;
    for (const Step& step : steps) {
        if (step.keyed) {
            // Keys are installed only when none are present, so two keyed steps in a row use the
            // same context. An unkeyed step removes them, which is how the test makes protectRtp
            // fail.
            if (processor.encryptSuite() == 0) {
                SrtpContext context = nullptr;
                SrtpProfileInfo info;
                ASSERT_TRUE(SrtpProcessor::createSrtpContext(kSuite80, true, 0, key.data(), 30,
                                                             &context, &info));
                processor.setEncryptContext(context, &info);
            }
        } else {
            processor.setEncryptContext(nullptr, nullptr);
        }
        int length = 0;
        // Each step takes a new sequence number, so a keyed step does not fail for repeating a
        // packet.
        Bytes buffer = rtpPacket(sequence++, 20, 100, &length);
        processor.protectRtp(buffer.data(), &length, 100);
        // 0x00AA selects the four bits of RTP protect and 0xFF55 those of the other three
        // channels. These still hold their initial bits, 0xC0C0 without 0x80, which is 0xC040.
        EXPECT_EQ(processor.getStateFlags() & 0x00AA, step.flags);
        EXPECT_EQ(processor.getStateFlags() & 0xFF55, 0xC040) << "other channels untouched";
    }
    // A healthy channel that only ever succeeded has no bit at all.
    KeyedPair pair(kSuite80);
    int length = 0;
    Bytes buffer = rtpPacket(1, 20, 100, &length);
    ASSERT_EQ(pair.sender.protectRtp(buffer.data(), &length, 100), SrtpProcessor::CRYPTO_RES_OK);
    EXPECT_EQ(pair.sender.getStateFlags() & 0x00AA, 0);
}

// ------------------------------------------------------------------ session parameters

TEST(SrtpProcessor, SessionParametersWeakenOnlyWhatTheySay) {
    struct Case {
        int flags;
        bool rtpEncrypted;
        int rtpTrailer;
        bool rtcpEncrypted;
    };
    // The flags act separately: without encryption the 10-byte tag remains, without authentication
    // the payload is still hidden, and the RTP flags do not affect RTCP.
    const Case cases[] = {
        {0, true, 10, true},
        {SrtpProcessor::PARAM_UNENCRYPTED_SRTP, false, 10, true},
        {SrtpProcessor::PARAM_UNAUTHENTICATED_SRTP, true, 0, true},
        {SrtpProcessor::PARAM_UNENCRYPTED_SRTCP, true, 10, false},
        {SrtpProcessor::PARAM_UNENCRYPTED_SRTP | SrtpProcessor::PARAM_UNAUTHENTICATED_SRTP, false,
         0, true},
    };
    for (const Case& c : cases) {
        // Sender and receiver get the same flags; the receiver has to know whether a tag is there
        // in order to find the end of the payload.
        KeyedPair pair(kSuite80, c.flags);
        int length = 0;
        Bytes buffer = rtpPacket(3, 40, 200, &length);
        const Bytes plain(buffer.begin(), buffer.begin() + length);
        int protectedLength = length;
        ASSERT_EQ(pair.sender.protectRtp(buffer.data(), &protectedLength, 200),
                  SrtpProcessor::CRYPTO_RES_OK);
        EXPECT_EQ(protectedLength, length + c.rtpTrailer) << c.flags;
        // Compares the 40 payload bytes behind the 12-byte header. Equal bytes mean that they were
        // sent in the clear.
        EXPECT_EQ(std::memcmp(buffer.data() + 12, plain.data() + 12, 40) != 0, c.rtpEncrypted)
            << c.flags;
        ASSERT_EQ(pair.receiver.unprotectRtp(buffer.data(), &protectedLength, 200),
                  SrtpProcessor::CRYPTO_RES_OK);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + protectedLength), plain) << c.flags;

        Bytes rtcp = rtcpPacket(200, &length);
        const Bytes rtcpPlain(rtcp.begin(), rtcp.begin() + length);
        ASSERT_EQ(pair.sender.protectRtcp(rtcp.data(), &length, 200), SrtpProcessor::CRYPTO_RES_OK);
        // The 24 bytes after the first 8 make up the report block, the part that SRTCP encrypts.
        EXPECT_EQ(std::memcmp(rtcp.data() + 8, rtcpPlain.data() + 8, 24) != 0, c.rtcpEncrypted)
            << c.flags;
        ASSERT_EQ(pair.receiver.unprotectRtcp(rtcp.data(), &length, 200),
                  SrtpProcessor::CRYPTO_RES_OK);
        EXPECT_EQ(Bytes(rtcp.begin(), rtcp.begin() + length), rtcpPlain) << c.flags;
    }
}

// ------------------------------------------------------------------ logging

class CaptureAppender : public UniAppender {
public:
    void write(const UniLoggingEvent&, const char* line) override {
        // The lock lets write() and text() be called from different threads; text() returns a
        // copy, which stays valid after the appender is released.
        std::lock_guard<std::mutex> guard(mutex_);
        text_ += line;
        text_ += '\n';
    }
    std::string text() {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// Writes the first `count` bytes, or fewer if there are not so many, as lowercase hex with the
// high digit first: 0x61 0x62 becomes "6162".
std::string hexOf(const Bytes& bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TEST(SrtpProcessor, KeysNeverReachTheLog) {
    // The name has to be the one the processor logs under, or nothing would be captured. The
    // logger is shared by the process, so its level is saved here and restored later.
    UniLogger* logger = UniLogger::getLogger("libquenbitrtp.SrtpProcessor");
    const int oldLevel = logger->getLevel();
    auto* capture = new CaptureAppender();
    logger->addAppender(capture);
    // The debug level lets the most detailed lines through, where key material would be most
    // likely to turn up.
    logger->setLevel(UniLogger::LEVEL_DEBUG);

    // Printable key bytes, so a leak in any form (raw, hex) would show.
    Bytes key(46);
    // The key starts with "abcdefgh", whose first four bytes are "61626364" in hex. These are the
    // two forms searched for at the end.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>('a' + i % 26);
    {
        // The processor lives in this block because it logs the count of undecipherable packets
        // when it is destroyed, and the captured text is read after that.
        RtpStats stats;
        SrtpProcessor processor(nullptr, &stats);
        SrtpContext context = nullptr;
        SrtpProfileInfo info;
        ASSERT_TRUE(SrtpProcessor::createSrtpContext(kSuite256_80, true, 0, key.data(), 46,
                                                     &context, &info));
        processor.setEncryptContext(context, &info);
        ASSERT_TRUE(
            SrtpProcessor::createSrtpContext(kSuite80, false, 0, key.data(), 30, &context, &info));
        processor.setDecryptContext(context, &info);
        // The refused key is part of the test as well, since an error message is a likely place
        // for a key to be printed.
        EXPECT_FALSE(
            SrtpProcessor::createSrtpContext(kSuite80, false, 0, key.data(), 29, &context, &info));
        int length = 0;
        Bytes garbage = rtpPacket(1, 40, 100, &length);
        processor.unprotectRtp(garbage.data(), &length, 100);  // undecipherable: logged at close
    }
    logger->setLevel(oldLevel);
    // The text is copied before the appender is detached and released, because it may not be used
    // after that.
    const std::string text = capture->text();
    logger->removeAppender(capture);
    capture->release();

    // These two finds show that the capture works. On an empty text the two searches for the key
    // would pass without proving anything.
    EXPECT_NE(text.find("AES_256_CM_HMAC_SHA1_80"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to decrypt 1 SRTP packets."), std::string::npos) << text;
    const std::string raw(key.begin(), key.begin() + 8);
    EXPECT_EQ(text.find(raw), std::string::npos) << text;
    EXPECT_EQ(text.find(hexOf(key, 4)), std::string::npos) << text;
}

// ------------------------------------------------------------------ threads

TEST(SrtpProcessorThreads, ProtectWhileContextsAreReplaced) {
    RtpStats stats;
    SrtpProcessor processor(nullptr, &stats);
    const Bytes key = testKey(30);
    std::atomic<bool> stop{false};
    // Each installation frees the context before it, while the main thread may be in the middle of
    // protectRtp. The processor has to keep the two apart, and this loop gives them 200 chances to
    // collide.
    std::thread replacer([&] {
        for (int i = 0; i < 200; ++i) {
            SrtpContext context = nullptr;
            SrtpProfileInfo info;
            if (SrtpProcessor::createSrtpContext(kSuite80, true, 0, key.data(), 30, &context,
                                                 &info)) {
                processor.setEncryptContext(context, &info);
            }
        }
        stop = true;
    });
    int ok = 0;
    uint16_t sequence = 0;
    // Protects packets for as long as the other thread keeps replacing keys. Missing keys are a
    // valid answer because the first context may not be installed yet; any other failure is an
    // error.
    while (!stop) {
        int length = 0;
        Bytes buffer = rtpPacket(sequence++, 100, 200, &length);
        const int result = processor.protectRtp(buffer.data(), &length, 200);
        EXPECT_TRUE(result == SrtpProcessor::CRYPTO_RES_OK ||
                    result == SrtpProcessor::CRYPTO_RES_ERR_MISSING_KEYS);
        if (result == SrtpProcessor::CRYPTO_RES_OK) ++ok;
    }
    // The thread uses `processor`, `key` and `stop` by reference, so it must end before they go
    // away; destroying a thread that was not joined would terminate the program.
    replacer.join();
    // The counter belongs to the processor's statistics and not to a context, so it has to add up
    // across all the replacements.
    EXPECT_EQ(stats.txSrtpEncryptedCount.get(), ok);
}

}  // namespace
