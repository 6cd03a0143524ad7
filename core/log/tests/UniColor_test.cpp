#include "log/json/UniColor.h"

#include <gtest/gtest.h>

#include <memory>

#include "log/json/JSON_object.h"

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
struct Yuv {
    int y, u, v;
    bool operator==(const Yuv&) const = default;
};

Yuv yuvOf(UniColor& color) {
    Yuv out{};
    color.getYUV(&out.y, &out.u, &out.v);
    return out;
}

Rgb rgbOf(UniColor& color) {
    Rgb out{};
    color.getRGB(&out.r, &out.g, &out.b);
    return out;
}

TEST(UniColor, DefaultsToBlackInBothRepresentations) {
    UniColor color;
    EXPECT_EQ(color.getValidMask(), UniColor::VALID_BOTH);
    EXPECT_EQ(color.getAlpha(), 0);
    EXPECT_EQ(rgbOf(color), (Rgb{0, 0, 0}));
    EXPECT_EQ(yuvOf(color), (Yuv{16, 128, 128}));
    EXPECT_STREQ(color.toRGBAHex().c_str(), "00000000");
    EXPECT_STREQ(color.toYUVAHex().c_str(), "10808000");
    EXPECT_TRUE(color.isValid());
}

TEST(UniColor, ConvertsRgbToStudioRangeYuv) {
    struct Case {
        Rgb rgb;
        Yuv yuv;
    };
    const Case cases[] = {
        {{0, 0, 0}, {16, 128, 128}},   {{255, 255, 255}, {235, 128, 128}},
        {{255, 0, 0}, {82, 90, 240}},  {{0, 255, 0}, {144, 54, 34}},
        {{0, 0, 255}, {41, 240, 110}}, {{128, 128, 128}, {126, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b);
        UniColor color;
        color.setRGBA(c.rgb.r, c.rgb.g, c.rgb.b, 255);
        EXPECT_EQ(color.getValidMask(), UniColor::VALID_RGB);
        EXPECT_EQ(yuvOf(color), c.yuv);
        EXPECT_EQ(color.getValidMask(), UniColor::VALID_BOTH);  // the conversion is cached
    }
}

TEST(UniColor, ConvertsYuvBackToLimitedRgb) {
    struct Case {
        Yuv yuv;
        Rgb rgb;
    };
    const Case cases[] = {
        {{16, 128, 128}, {0, 0, 0}},    {{235, 128, 128}, {255, 255, 255}},
        {{82, 90, 240}, {255, 1, 0}},   {{41, 240, 110}, {0, 0, 255}},
        {{235, 16, 16}, {76, 255, 29}}, {{0, 0, 0}, {0, 135, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yuv.y << "," << c.yuv.u << "," << c.yuv.v);
        UniColor color;
        color.setYUVA(c.yuv.y, c.yuv.u, c.yuv.v, 7);
        EXPECT_EQ(color.getValidMask(), UniColor::VALID_YUV);
        int r = -1, g = -1, b = -1;
        unsigned alpha = 0;
        color.getRGBA(&r, &g, &b, &alpha);
        EXPECT_EQ((Rgb{r, g, b}), c.rgb);
        EXPECT_EQ(alpha, 7u);
    }
}

TEST(UniColor, HexTextsRoundTrip) {
    UniColor color;
    color.setRGBA32(0xFF000080u);
    EXPECT_EQ(rgbOf(color), (Rgb{255, 0, 0}));
    EXPECT_EQ(color.getAlpha(), 128);
    EXPECT_STREQ(color.toRGBAHex().c_str(), "ff000080");
    UniColor parsed;
    parsed.setFromHexText(UniStr("0xff000080"));
    EXPECT_TRUE(parsed == color);
    parsed.setFromHexText(UniStr(" 12 34 56 78zz9"));
    EXPECT_STREQ(parsed.toRGBAHex().c_str(), "12345678");
    parsed.setFromHexText(UniStr("ab"));
    EXPECT_STREQ(parsed.toRGBAHex().c_str(), "000000ab");
    UniColor yuv;
    yuv.setYUVA(235, 16, 239, 255);
    EXPECT_STREQ(yuv.toYUVAHex().c_str(), "eb10efff");
}

TEST(UniColor, ValidityAndClamping) {
    UniColor color;
    color.setYUVA(10, 128, 128, 255);
    EXPECT_FALSE(color.isValid());
    color.clampYUV();
    EXPECT_TRUE(color.isValid());
    EXPECT_EQ(yuvOf(color), (Yuv{16, 128, 128}));
    color.setYUVA(100, 5, 250, 0);
    color.clampYUV();
    EXPECT_EQ(yuvOf(color), (Yuv{100, 16, 239}));

    color.setRGBA(-3, 300, 20, 255);
    EXPECT_FALSE(color.isValid());
    color.clampRGB();
    EXPECT_EQ(rgbOf(color), (Rgb{0, 255, 20}));
    EXPECT_TRUE(color.isValid());
    color.setRGBA(1, 2, 3, 256);
    EXPECT_FALSE(color.isValid());
}

TEST(UniColor, MatchesInItsOwnRepresentation) {
    UniColor rgb;
    rgb.setRGBA(255, 255, 255, 9);
    UniColor yuv;
    yuv.setYUVA(235, 128, 128, 9);
    EXPECT_TRUE(rgb.matches(yuv));  // yuv converts to RGB for the comparison
    EXPECT_EQ(yuv.getValidMask(), UniColor::VALID_BOTH);
    EXPECT_FALSE(rgb == yuv);
    UniColor other;
    other.setYUVA(235, 128, 128, 10);
    EXPECT_FALSE(other.matches(yuv));  // alpha differs
    other.setYUVA(234, 128, 128, 9);
    EXPECT_FALSE(other.matches(yuv));
}

TEST(UniColor, CopiesAndComparesAllMembers) {
    UniColor a;
    a.setYUVA(50, 60, 70, 80);
    UniColor b(a);
    EXPECT_TRUE(b == a);
    UniColor c;
    c = a;
    c = c;
    EXPECT_TRUE(c == a);
    c.updateRGBFromYUV();  // same colour, another mask
    EXPECT_FALSE(c == a);
    EXPECT_EQ(c.getValidMask(), UniColor::VALID_BOTH);
}

TEST(UniColor, WritesAndReadsJson) {
    UniColor color;
    color.setRGBA(10, 20, 30, 40);
    std::unique_ptr<JSON_object> json(color.toJSON());
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json->getCount(), 3);
    bool found = false;
    EXPECT_EQ(json->getInt(UniStr("r"), &found), 10);
    EXPECT_TRUE(found);
    EXPECT_EQ(json->getInt(UniStr("g"), &found), 20);
    EXPECT_EQ(json->getInt(UniStr("b"), &found), 30);
    EXPECT_STREQ(json->toString().c_str(), "{\"r\":10,\"g\":20,\"b\":30}");

    UniColor yuvOnly;
    yuvOnly.setYUVA(235, 128, 128, 255);
    std::unique_ptr<JSON_object> asStored(yuvOnly.toJSON());
    EXPECT_STREQ(asStored->toString().c_str(), "{\"r\":0,\"g\":0,\"b\":0}");

    UniColor read;
    ASSERT_TRUE(read.fromJSON(*json));
    EXPECT_EQ(rgbOf(read), (Rgb{10, 20, 30}));
    EXPECT_EQ(read.getAlpha(), 255);
    EXPECT_EQ(read.getValidMask(), UniColor::VALID_RGB);
}

TEST(UniColor, RefusesJsonWithoutAllThreeIntMembers) {
    const char* texts[] = {"{\"r\":1,\"g\":2}", "{\"r\":1,\"g\":2,\"b\":\"3\"}", "[1,2,3]",
                           "{\"r\":1,\"g\":2,\"b\":{}}", "12"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        UniColor color;
        color.setYUVA(50, 60, 70, 80);
        const UniColor before(color);
        EXPECT_FALSE(color.fromJSONText(UniStr(text)));
        EXPECT_TRUE(color == before);
    }
    UniColor color;
    EXPECT_TRUE(color.fromJSONText(UniStr("{\"R\":1,\"g\":2,\"b\":3,\"x\":true}")));
    EXPECT_EQ(rgbOf(color), (Rgb{1, 2, 3}));
}

}  // namespace
