/*
 * Tests an array that presents several sections, each under its header, as one flat list. The flat
 * index runs over header, elements, next header and so on, and the tests check the translation in
 * both directions. Sections are shared lists, so an insertion or removal by flat index is verified
 * by reading the section itself. Bad indexes go to an assertion recorder, which the test installs
 * to count them and must put back.
 */
#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include "platform/foundation/AssertionHandler.h"
#include "ui/shell/kit/FVCompositeArray.h"

using kit::FVCompositeArray;

namespace {

// Reads the list through its flat index alone, so it also exercises the count and the lookup
// together.
QStringList items(const FVCompositeArray& array) {
    QStringList all;
    for (qsizetype i = 0; i < array.countOfItems(); ++i)
        all << array.objectInItemsAtIndex(i).toString();
    return all;
}

// Sections A (2 elements) and B (3 elements) under headers hA and hB.
struct TwoSections {
    FVCompositeArray array;
    // Held jointly with the array, so edits made through the array are visible here.
    FVCompositeArray::Section a = std::make_shared<QVariantList>(QVariantList{"A0", "A1"});
    FVCompositeArray::Section b = std::make_shared<QVariantList>(QVariantList{"B0", "B1", "B2"});
    TwoSections() {
        array.setArrays({a, b});
        array.setHeaders({"hA", "hB"});
    }
};

}  // namespace

TEST(SectionedArray, ItemsAndIndexes) {
    TwoSections s;
    // Two headers plus 2 + 3 elements.
    EXPECT_EQ(s.array.countOfItems(), 7);
    EXPECT_EQ(items(s.array), (QStringList{"hA", "A0", "A1", "hB", "B0", "B1", "B2"}));
    // hA, A0, A1 and hB take 0 to 3, so the first element of B is at 4.
    EXPECT_EQ(s.array.compositeIndexForIndex(0, s.b.get()), 4);
    EXPECT_EQ(s.array.compositeIndexForIndex(1, s.a.get()), 2);
    QVariantList equalButOther{"B0", "B1", "B2"};
    // A section is found by its address, not by its contents.
    EXPECT_EQ(s.array.compositeIndexForIndex(0, &equalButOther), -1);
    // For a header the location has no array and its index is the section's number. For an element
    // the index is the place within its section: 6 is B2, slot 2 of B.
    const struct {
        qsizetype index;
        bool header;
        qsizetype slot;
    } locations[] = {{0, true, 0}, {1, false, 0}, {2, false, 1},
                     {3, true, 1}, {4, false, 0}, {6, false, 2}};
    for (const auto& l : locations) {
        const FVCompositeArray::Location at = s.array.arrayAtIndex(l.index);
        EXPECT_EQ(at.array == nullptr, l.header) << l.index;
        EXPECT_EQ(at.index, l.slot) << l.index;
    }

    FVCompositeArray empty;
    auto none = std::make_shared<QVariantList>();
    auto one = std::make_shared<QVariantList>(QVariantList{"x"});
    empty.setArrays({none, one});
    empty.setHeaders({"h0", "h1"});
    // An empty section still shows its header.
    EXPECT_EQ(items(empty), (QStringList{"h0", "h1", "x"}));
}

TEST(SectionedArray, InsertAndRemove) {
    TwoSections s;
    s.array.insertObject("A2", 3);  // the header of B: the end of A
    EXPECT_EQ(*s.a, (QVariantList{"A0", "A1", "A2"}));
    // Inserting at the count itself is allowed and appends. The count is 8 here, as A has already
    // grown by one.
    s.array.insertObject("B3", s.array.countOfItems());  // the end: the last section
    EXPECT_EQ(*s.b, (QVariantList{"B0", "B1", "B2", "B3"}));
    s.array.insertObject("A-1", 1);  // before A0
    EXPECT_EQ(s.a->first().toString(), "A-1");

    TwoSections r;
    r.array.removeObjectFromItemsAtIndex(3);  // a header: nothing
    EXPECT_EQ(r.array.countOfItems(), 7);
    // Index 5 is B1: B's elements start at 4.
    r.array.removeObjectFromItemsAtIndex(5);
    EXPECT_EQ(*r.b, (QVariantList{"B0", "B2"}));
}

// Out-of-range indexes are refused instead of walking past the arrays.
TEST(SectionedArray, RefusesIndexesOutOfRange) {
    TwoSections s;
    int refused = 0;
    auto before = fnd::AssertionHandler::setRecorder([&](const QString&) { ++refused; });
    // Index 0 lies before the first header and belongs to no section, and 8 is past the count of
    // 7. For a removal 7 is already too far, although an insertion may use it.
    s.array.insertObject("x", 0);
    s.array.insertObject("x", 8);
    s.array.removeObjectFromItemsAtIndex(7);
    s.array.removeObjectFromItemsAtIndex(-1);
    // The recorder refers to the local counter, so the previous one is restored before the test
    // ends.
    fnd::AssertionHandler::setRecorder(before);
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(items(s.array), (QStringList{"hA", "A0", "A1", "hB", "B0", "B1", "B2"}));
    EXPECT_FALSE(s.array.objectInItemsAtIndex(7).isValid());
    s.array.setHeaders({"only one"});
    // Index 3 is the header of B, which the shorter header list no longer supplies, so the value
    // is invalid.
    EXPECT_FALSE(s.array.objectInItemsAtIndex(3).isValid());
}
