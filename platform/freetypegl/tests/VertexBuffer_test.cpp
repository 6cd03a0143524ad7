/*
 * Checks the format parser case by case, then the way successive items share one buffer. Neither
 * test calls render, so no OpenGL context is needed.
 */
#include "platform/freetypegl/VertexBuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(VertexBufferTest, ReadsFormatsIntoAttributesAndStride) {
    // A rejected format must leave no trace: stride 0 and no attribute names, even when its first
    // item was good, as in "v3f:t2i".
    const struct {
        const char* format;
        bool valid;
        int stride;
        const char* names;
    } cases[] = {
        {"v3f:t2f:c4f", true, 9, "vtc"}, {"v2f", true, 2, "v"},     {"v3f:n3f", true, 6, "vn"},
        {"v3f:t2i", false, 0, ""},       {"v3f:v2f", false, 0, ""}, {"x3f", false, 0, ""},
        {"v5f", false, 0, ""},           {"", false, 0, ""},        {"v3f:", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        VertexBuffer buffer(c.format);
        EXPECT_EQ(buffer.valid(), c.valid);
        EXPECT_EQ(buffer.error().empty(), c.valid);
        EXPECT_EQ(buffer.getStride(), c.stride);
        std::string names;
        for (const auto& attribute : buffer.getAttributes()) names += attribute.name;
        EXPECT_EQ(names, c.names);
    }
    VertexBuffer glyphs("v3f:t2f:c4f");
    ASSERT_EQ(glyphs.getAttributes().size(), 3u);
    // Offsets count floats: texture follows 3 of position, colour follows 3 + 2.
    EXPECT_EQ(glyphs.getAttributes()[1].offset, 3);
    EXPECT_EQ(glyphs.getAttributes()[2].offset, 5);
    EXPECT_EQ(glyphs.getAttributes()[2].count, 4);
}

TEST(VertexBufferTest, ItemsIndicesCountFromTheirOwnFirstVertex) {
    VertexBuffer buffer("v2f");
    const float quad[] = {0, 0, 0, 1, 1, 1, 1, 0};
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(buffer.pushBack(quad, 4, indices, 6));
    ASSERT_TRUE(buffer.pushBack(quad, 4, indices, 6));
    EXPECT_EQ(buffer.getVertexCount(), 8u);
    // The second quad's indices are the first's plus 4, the vertices already stored.
    EXPECT_EQ(buffer.getIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    // A quad has indices 0 to 3, so 4 is the first one out of range; the valid 0 before it must
    // not be appended either.
    const uint32_t beyond[] = {0, 4};
    EXPECT_FALSE(buffer.pushBack(quad, 4, beyond, 2));
    EXPECT_EQ(buffer.getVertexCount(), 8u);
    // The quad is good, so the refusal comes from the unreadable format alone.
    EXPECT_FALSE(VertexBuffer("q1f").pushBack(quad, 4, indices, 6));
    buffer.clear();
    EXPECT_EQ(buffer.getVertexCount(), 0u);
    EXPECT_TRUE(buffer.getIndices().empty());
}

}  // namespace
