#include "base/text/UniUtf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(UniUtf8, SequenceLengthOfLeadBytes) {
    struct Case {
        unsigned char lead;
        int length;
    };
    const Case cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC2, 2}, {0xDF, 2},
                          {0xE0, 3}, {0xEF, 3}, {0xF0, 4},  {0xF7, 4},  {0xF8, 5}, {0xFB, 5},
                          {0xFC, 6}, {0xFD, 6}, {0xFE, -1}, {0xFF, -1}};
    for (const Case& c : cases) EXPECT_EQ(uniUtf8SequenceLength(c.lead), c.length) << +c.lead;
}

TEST(UniUtf8, DecodeOneCharacter) {
    int value = -7;
    EXPECT_EQ(uniUtf8Decode(&value, "\xE2\x82\xAC"), 3);
    EXPECT_EQ(value, 0x20AC);
    EXPECT_EQ(uniUtf8Decode(&value, "A"), 1);
    EXPECT_EQ(value, 'A');
    EXPECT_EQ(uniUtf8Decode(&value, "\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(value, 0x1F600);

    value = -7;
    EXPECT_EQ(uniUtf8Decode(&value, "\x80"), -1);
    EXPECT_EQ(value, 0);  // invalid lead stores 0
    value = -7;
    EXPECT_EQ(uniUtf8Decode(&value, "\xE2\x82"), -1);  // cut by the NUL
    EXPECT_EQ(value, -7);                              // nothing stored
    EXPECT_EQ(uniUtf8Decode(&value, "\xC3\x41"), -1);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(uniUtf8Decode(&value, nullptr), -1);
    EXPECT_EQ(uniUtf8Decode(nullptr, "\xC3\xA9"), 2);  // measures only
}

TEST(UniUtf8, CountAndDecodeString) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC";  // a, e-acute, euro sign: 6 bytes
    EXPECT_EQ(uniUtf8CharCount(text), 3);
    std::vector<int> points(static_cast<size_t>(uniUtf8CharCount(text)) + 1, -1);
    EXPECT_EQ(uniUtf8DecodeString(points.data(), text), 3);
    EXPECT_EQ(points, (std::vector<int>{'a', 0xE9, 0x20AC, 0}));

    // Broken input: every scan ends and stays inside the counted array.
    const char* broken[] = {"\x80\x80x", "\xE2\x82", "\xFF\x80\x80y", "\xC3\x41", ""};
    for (const char* b : broken) {
        std::vector<int> out(static_cast<size_t>(uniUtf8CharCount(b)) + 1, -1);
        const int n = uniUtf8DecodeString(out.data(), b);
        EXPECT_LE(n, uniUtf8CharCount(b));
        EXPECT_EQ(out[static_cast<size_t>(n)], 0);
    }
}

TEST(UniUtf8, SequencesSurrogatesAndEncoding) {
    const unsigned char euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_EQ(uniUtf8DecodeSequence(euro, 3), 0x20AC);
    EXPECT_EQ(uniUtf8DecodeSequence(euro, 0), 0);
    EXPECT_EQ(uniUtf8DecodeSequence(euro, 7), 0);

    EXPECT_TRUE(uniIsBmp(0xFFFF));
    EXPECT_FALSE(uniIsBmp(0x10000));

    unsigned short high = 0;
    unsigned short low = 0;
    EXPECT_TRUE(uniToSurrogatePair(0x1F600, &high, &low));
    EXPECT_EQ(high, 0xD83D);
    EXPECT_EQ(low, 0xDE00);
    EXPECT_TRUE(uniToSurrogatePair(0x10FFFF, &high, &low));
    EXPECT_EQ(high, 0xDBFF);
    EXPECT_EQ(low, 0xDFFF);
    EXPECT_FALSE(uniToSurrogatePair(0xFFFF, &high, &low));
    EXPECT_FALSE(uniToSurrogatePair(0x110000, &high, &low));

    EXPECT_EQ(uniUtf8EncodedLength(0x7F), 1);
    EXPECT_EQ(uniUtf8EncodedLength(0x80), 2);
    EXPECT_EQ(uniUtf8EncodedLength(0x7FF), 2);
    EXPECT_EQ(uniUtf8EncodedLength(0x800), 3);

    char out[3] = {'x', 'x', 'x'};
    EXPECT_EQ(uniUtf8Encode('A', out), 1);
    EXPECT_EQ(std::string(out, 3), std::string("A\0\0", 3));
    EXPECT_EQ(uniUtf8Encode(0xE9, out), 2);
    EXPECT_EQ(std::string(out, 3), std::string("\xC3\xA9\0", 3));
    EXPECT_EQ(uniUtf8Encode(0x20AC, out), 3);
    EXPECT_EQ(std::string(out, 3), "\xE2\x82\xAC");
}

TEST(UniUtf8, Cesu8Conversion) {
    const std::string smile = "a\xF0\x9F\x98\x80z";  // U+1F600 between two letters
    EXPECT_EQ(uniCesu8Length(smile.c_str()), 8);
    EXPECT_EQ(uniCesu8Length("a\xC3\xA9"), 3);
    EXPECT_TRUE(uniNeedsCesu8(smile.c_str(), static_cast<int>(smile.size())));
    EXPECT_FALSE(uniNeedsCesu8(smile.c_str(), 3));  // the character is cut off
    EXPECT_FALSE(uniNeedsCesu8("a\xE2\x82\xAC", 4));

    char* cesu = uniUtf8ToCesu8(smile.c_str(), static_cast<int>(smile.size()));
    ASSERT_NE(cesu, nullptr);
    // D83D and DE00, each as a 3-byte sequence.
    EXPECT_EQ(std::string(cesu), "a\xED\xA0\xBD\xED\xB8\x80z");
    std::free(cesu);

    // Only the first length bytes; a sequence cut by that length is copied as is.
    cesu = uniUtf8ToCesu8(smile.c_str(), 3);
    ASSERT_NE(cesu, nullptr);
    EXPECT_EQ(std::string(cesu), "a\xF0\x9F");
    std::free(cesu);

    EXPECT_EQ(uniUtf8ToCesu8(nullptr, 4), nullptr);
    EXPECT_EQ(uniUtf8ToCesu8("abc", 0), nullptr);
}

}  // namespace
