// The texts of one block: each text set in any order reads back alone and as
// a C string, the block grows out of the room it was given onto the heap, a
// text set from another text of the same block, and copies that keep none of
// the original's room.

#include "datastore/contact/PackedTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Texts = PackedTexts<4>;

std::vector<std::string> all(const Texts& texts) {
    std::vector<std::string> values;
    for (int i = 0; i < 4; ++i) {
        values.emplace_back(texts[i]);
        EXPECT_EQ(std::strlen(texts.c_str(i)), texts[i].size()) << "text " << i;
    }
    return values;
}

TEST(PackedTexts, TextsSetInAnyOrderReadBackAlone) {
    const struct {
        int which;
        const char* value;
        std::vector<std::string> expected;
    } steps[] = {
        {2, "middle", {"", "", "middle", ""}},
        {0, "first", {"first", "", "middle", ""}},
        {3, "last", {"first", "", "middle", "last"}},
        {2,
         "a much longer middle text than before",
         {"first", "", "a much longer middle text than before", "last"}},
        {0, "", {"", "", "a much longer middle text than before", "last"}},
        {2, "m", {"", "", "m", "last"}},
    };
    Texts texts;
    for (const auto& step : steps) {
        texts.set(step.which, step.value);
        EXPECT_EQ(all(texts), step.expected) << "after setting text " << step.which;
    }
}

TEST(PackedTexts, OutgrowsItsRoomAndCopiesKeepTheirOwnBlocks) {
    Texts initial;
    initial.set(1, "init");
    char room[16];
    std::memset(room, 'x', sizeof(room));
    Texts texts(initial, room, sizeof(room));
    EXPECT_EQ(texts.c_str(1), room + 1) << "the texts start in the room given";
    texts.set(0, "0123456789");
    EXPECT_EQ(all(texts), (std::vector<std::string>{"0123456789", "init", "", ""}));
    EXPECT_NE(texts.c_str(0), room) << "too long for the room: moved to the heap";
    // A text set from a view of another text of the same block.
    texts.set(3, texts[0].substr(2, 4));
    texts.set(0, texts[1]);
    EXPECT_EQ(all(texts), (std::vector<std::string>{"init", "init", "", "2345"}));

    Texts copy(texts);
    Texts assigned;
    assigned = texts;
    texts.set(1, "changed");
    EXPECT_EQ(all(copy), (std::vector<std::string>{"init", "init", "", "2345"}));
    EXPECT_EQ(all(assigned), (std::vector<std::string>{"init", "init", "", "2345"}));
    EXPECT_EQ(all(initial), (std::vector<std::string>{"", "init", "", ""}));
}

}  // namespace
