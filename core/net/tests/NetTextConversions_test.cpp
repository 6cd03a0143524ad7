#include "net/socket/NetTextConversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

std::string text(const UniStr& s) {
    return std::string(s.c_str(), s.length());
}

TEST(NetTextConversions, RandomHex) {
    EXPECT_EQ(makeRandomHexString(0).length(), 0);
    EXPECT_EQ(makeRandomHexString(-3).length(), 0);
    std::set<char> seen;
    for (int round = 0; round < 20; ++round) {
        const UniStr value = makeRandomHexString(32);
        ASSERT_EQ(value.length(), 32);
        for (char c : value.view()) {
            EXPECT_NE(std::strchr("0123456789abcdef", c), nullptr) << c;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 16u);  // 640 draws reach every digit
    EXPECT_NE(text(makeRandomHexString(32)), text(makeRandomHexString(32)));
}

TEST(NetTextConversions, BytesToTextTable) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(text(bytesToHex(bytes, 2, true)), "0a,ff,");
    EXPECT_EQ(text(bytesToHex(bytes, 2, false)), "0aff");
    EXPECT_EQ(text(bytesToHex(bytes, 0, true)), "");
    EXPECT_EQ(text(bytesToHex(bytes, -1, false)), "");

    const unsigned char five = 0x05;
    EXPECT_EQ(text(bytesToBits(&five, 1, ".")), "00000101.");
    EXPECT_EQ(text(bytesToBits(bytes, 2, " ")), "00001010 11111111 ");
    EXPECT_EQ(text(bytesToBits(bytes, 2, nullptr)), "0000101011111111");

    const unsigned char mixed[] = {'A', 0x00, ' ', '~', 0x7F, 0x1F, 0xC3, 'z'};
    EXPECT_EQ(text(bytesToPrintable(mixed, sizeof(mixed))), "A. ~...z");
}

TEST(NetTextConversions, HexToBytes) {
    unsigned char* bytes = hexToBytes("0aFF");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    delete[] bytes;

    bytes = hexToBytes(UniStr("00Ab9c"));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(bytes[2], 0x9C);
    delete[] bytes;

    for (const char* bad : {"0aF", "0g", "", " 0a", "0x0a", "zz"}) {
        EXPECT_EQ(hexToBytes(bad), nullptr) << bad;
    }
    EXPECT_EQ(hexToBytes(static_cast<const char*>(nullptr)), nullptr);
}

TEST(NetTextConversions, IntToBigEndian) {
    struct Case {
        int width;
        unsigned char expected[5];
    } const cases[] = {
        {4, {0x01, 0x02, 0x03, 0x04, 0}},
        {2, {0x03, 0x04, 0}},
        {1, {0x04, 0}},
        {3, {0, 0, 0, 0}},  // other widths stay zero
        {0, {0}},
    };
    for (const auto& c : cases) {
        unsigned char* bytes = intToBigEndian(0x01020304u, c.width);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::memcmp(bytes, c.expected, static_cast<size_t>(c.width) + 1), 0) << c.width;
        delete[] bytes;
    }
    EXPECT_EQ(intToBigEndian(1, -1), nullptr);
}

TEST(NetTextConversions, ToUpperAscii) {
    char buffer[] = "abc-XyZ_09\xe9z";
    EXPECT_EQ(toUpperAscii(buffer), buffer);
    EXPECT_STREQ(buffer, "ABC-XYZ_09\xe9Z");
    EXPECT_EQ(toUpperAscii(nullptr), nullptr);
}

}  // namespace
