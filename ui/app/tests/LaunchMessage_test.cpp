// The single-instance message: one UTF-8 line, bounded, without control
// characters; anything else refused whole.
#include <gtest/gtest.h>

#include "ui/app/LaunchMessage.h"

namespace {

// Tries both directions of the message format: encode() on strings around its limits, then
// decode() on a table of raw bytes. Both return an optional-like value, and an empty URL is a
// valid message, so a refusal must be told apart from an empty result.
TEST(LaunchMessage, EncodesAndDecodesOneBoundedLine) {
    EXPECT_EQ(launch::encode("sip:bob@127.0.0.1").value(), QByteArray("sip:bob@127.0.0.1\n"));
    EXPECT_EQ(launch::encode("").value(), QByteArray("\n"));
    EXPECT_FALSE(launch::encode("sip:a\nb"));
    // The newline counts towards the bound: MAX_BYTES letters would make MAX_BYTES + 1 bytes,
    // while one letter fewer fills it exactly.
    EXPECT_FALSE(launch::encode(QString(launch::MAX_BYTES, u'a')));
    EXPECT_TRUE(launch::encode(QString(launch::MAX_BYTES - 1, u'a')));

    struct Row {
        QByteArray bytes;
        const char* url;  // null: refused
    };
    // The NUL row gives its length, 8, because a plain literal would be cut at the NUL. The bytes
    // e2 80 a8 are valid UTF-8 for the line separator U+2028, refused like a control character.
    const Row rows[] = {
        {"sip:bob@127.0.0.1\n", "sip:bob@127.0.0.1"},
        {"\n", ""},
        {"korvanta://join/\xc3\xa9t\xc3\xa9\n", "korvanta://join/\xc3\xa9t\xc3\xa9"},
        {"sip:bob", nullptr},
        {"", nullptr},
        {"sip:a\nsip:b\n", nullptr},
        {"sip:a\rb\n", nullptr},
        {QByteArray("sip:a\0b\n", 8), nullptr},
        {"sip:\xff\xfe\n", nullptr},
        {"sip:\xc3\n", nullptr},
        {"sip:\xe2\x80\xa8x\n", nullptr},
        {QByteArray(launch::MAX_BYTES - 1, 'a') + '\n', "long"},
        {QByteArray(launch::MAX_BYTES, 'a') + '\n', nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes.left(40).toStdString());
        const auto url = launch::decode(row.bytes);
        if (row.url == nullptr) {
            EXPECT_FALSE(url);
        } else if (QByteArray(row.url) == "long") {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->size(), launch::MAX_BYTES - 1);
        } else {
            ASSERT_TRUE(url);
            EXPECT_EQ(*url, QString::fromUtf8(row.url));
        }
    }
}

}  // namespace
