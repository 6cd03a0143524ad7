#include "base/container/UniBuffer.h"
#include "base/object/UniMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Releases the creator's reference at the end of a test.
struct BufferRef {
    explicit BufferRef(UniBuffer* b) : buffer(b) {}
    ~BufferRef() { buffer->release(); }
    UniBuffer* operator->() const { return buffer; }
    UniBuffer* buffer;
};

std::string text(const UniBuffer* b) {
    return std::string(reinterpret_cast<const char*>(b->getData()),
                       static_cast<size_t>(b->getLength()));
}

TEST(UniBuffer, ConstructionBySize) {
    struct Case {
        int size;
        int length;
    };
    for (const Case& c : {Case{0, 0}, Case{-4, 0}, Case{1, 1}, Case{300, 300}}) {
        SCOPED_TRACE(c.size);
        BufferRef b(new UniBuffer(c.size));
        EXPECT_EQ(b->getRefCount(), 1);
        EXPECT_EQ(b->getLength(), c.length);
        EXPECT_EQ(b->getData() == nullptr, c.length == 0);
    }
}

TEST(UniBuffer, ConstructionByCopy) {
    BufferRef b(new UniBuffer("abc", 3));
    EXPECT_EQ(text(b.buffer), "abc");
    for (int length : {0, -1}) {
        BufferRef empty(new UniBuffer("abc", length));
        EXPECT_EQ(empty->getLength(), 0);
        EXPECT_EQ(empty->getData(), nullptr);
    }
    BufferRef fromNull(new UniBuffer(nullptr, 5));
    EXPECT_EQ(fromNull->getLength(), 0);
}

TEST(UniBuffer, ResizeKeepsBytesUpToTheSmallerLength) {
    struct Case {
        int size;
        bool result;
        std::string expected;
    };
    const Case cases[] = {
        {5, true, "hello"},
        {2, true, "he"},
        {0, true, ""},
        {-1, false, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BufferRef b(new UniBuffer("hello", 5));
        EXPECT_EQ(b->resize(c.size), c.result);
        EXPECT_EQ(text(b.buffer), c.expected);
        if (c.size == 0) {
            EXPECT_EQ(b->getData(), nullptr);
        }
    }
    BufferRef grown(new UniBuffer("hi", 2));
    EXPECT_TRUE(grown->resize(1000));
    EXPECT_EQ(grown->getLength(), 1000);
    EXPECT_EQ(std::memcmp(grown->getData(), "hi", 2), 0);
}

TEST(UniBuffer, EnsureSizeOnlyGrows) {
    BufferRef b(new UniBuffer(8));
    EXPECT_EQ(b->ensureSize(4), 8);
    EXPECT_EQ(b->ensureSize(8), 8);
    EXPECT_EQ(b->ensureSize(20), 20);
    BufferRef empty(new UniBuffer(0));
    EXPECT_EQ(empty->ensureSize(3), 3);
}

TEST(UniBuffer, FillSetsEveryByte) {
    BufferRef b(new UniBuffer(6));
    b->fill(0xAB);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b->getData()[i], 0xAB);
    BufferRef empty(new UniBuffer(0));
    empty->fill(1);
    EXPECT_EQ(empty->getLength(), 0);
}

TEST(UniBuffer, CopiesAreBoundedByBothSides) {
    struct Case {
        const char* name;
        int n;
        int copied;
        std::string result;
    };
    const Case cases[] = {
        {"shorter source", 2, 2, "xycd"}, {"equal", 4, 4, "xyzw"},
        {"longer source", 9, 4, "xyzw"},  {"zero", 0, 0, "abcd"},
        {"negative", -3, 0, "abcd"},
    };
    const char source[] = "xyzwvutsr";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferRef b(new UniBuffer("abcd", 4));
        EXPECT_EQ(b->copyIn(source, c.n), c.copied);
        EXPECT_EQ(text(b.buffer), c.result);

        char out[16] = {};
        BufferRef src(new UniBuffer("abcd", 4));
        EXPECT_EQ(src->copyOut(out, c.n), c.copied);
        EXPECT_EQ(std::string(out), std::string("abcd").substr(0, static_cast<size_t>(c.copied)));
    }
    BufferRef big(new UniBuffer("0123456789", 10));
    BufferRef small(new UniBuffer("abc", 3));
    EXPECT_EQ(small->copyFrom(*big.buffer), 3);
    EXPECT_EQ(text(small.buffer), "012");
    EXPECT_EQ(big->copyFrom(*small.buffer), 3);
    EXPECT_EQ(text(big.buffer), "0123456789");
    EXPECT_EQ(big->copyIn(nullptr, 3), 0);
    EXPECT_EQ(big->copyOut(nullptr, 3), 0);
}

TEST(UniBuffer, AppendGrowsByTheBytesGiven) {
    BufferRef b(new UniBuffer(0));
    EXPECT_TRUE(b->append("ab", 2));
    EXPECT_TRUE(b->append(static_cast<unsigned char>('c')));
    EXPECT_TRUE(b->append("de", 2));
    EXPECT_EQ(text(b.buffer), "abcde");
}

TEST(UniBuffer, AppendRefusesBadCountsAndKeepsTheBuffer) {
    struct Case {
        const char* name;
        const void* bytes;
        int n;
        bool result;
    };
    const Case cases[] = {
        {"zero bytes", "zz", 0, true},
        {"negative", "zz", -1, false},
        {"null source", nullptr, 2, false},
        {"beyond 32 bits", "zz", INT_MAX - 2, false},
        {"at the 32-bit limit but null", nullptr, INT_MAX - 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferRef b(new UniBuffer("abcd", 4));
        const unsigned char* before = b->getData();
        EXPECT_EQ(b->append(c.bytes, c.n), c.result);
        EXPECT_EQ(text(b.buffer), "abcd");
        EXPECT_EQ(b->getData(), before);
    }
}

TEST(UniBuffer, AppendOfItsOwnBytesSurvivesTheMove) {
    BufferRef b(new UniBuffer("abcdef", 6));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(b->append(b->getData() + 2, 3));
    std::string expected = "abcdef";
    for (int i = 0; i < 6; ++i) expected += expected.substr(2, 3);
    EXPECT_EQ(text(b.buffer), expected);
}

TEST(UniBuffer, MemoryFunctionsRoundTrip) {
    auto* block = static_cast<char*>(uniMalloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    block = static_cast<char*>(uniRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    uniFree(block);
    uniFree(nullptr);
}

}  // namespace
