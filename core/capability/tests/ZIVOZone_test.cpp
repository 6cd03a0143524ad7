/*
 * Pins down how a zone behaves as seen through its public calls. A key and a rectangle given as
 * corner plus size go in through the constructor or update, and the tests read back validity, hit
 * testing and the printed text. An invalid zone is still a usable object: it keeps what it was
 * given and can be printed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "capability/ZIVOZone.h"

namespace {

TEST(ZIVOZone, Validity) {
    const struct {
        char key;
        double x, y, w, h;
        bool valid;
    } rows[] = {
        {'1', 0.1, 0.1, 0.2, 0.2, true},       {0, 0.0, 0.0, 1.0, 1.0, true},
        {'5', 0.5, 0.5, 0.6, 0.1, false},  // x2 is 1.1
        {'b', 0.1, 0.1, 0.2, 0.2, true},       {'F', 0.1, 0.1, 0.2, 0.2, true},
        {'g', 0.1, 0.1, 0.2, 0.2, false},      {'*', 0.1, 0.1, 0.2, 0.2, false},
        {'#', 0.1, 0.1, 0.2, 0.2, false},      {'1', -0.1, 0.1, 0.2, 0.2, false},
        {'1', 0.1, 1.0, 0.0, 0.0, false},      {'1', 0.1, 0.1, 0.0, 0.2, false},  // no width
        {'1', 0.1, 0.1, -0.05, 0.2, false},    {'1', NAN, 0.1, 0.2, 0.2, false},
        {'1', 0.1, 0.1, INFINITY, 0.2, false},
    };
    for (const auto& row : rows) {
        // Id and tooltip stay fixed, so a row's outcome hangs on key and rectangle. Key 0 and hex
        // letters in either case pass, and a far edge at exactly 1.0 still counts as valid.
        ZIVOZone zone(1, row.key, "t", row.x, row.y, row.w, row.h);
        EXPECT_EQ(row.valid, zone.isValid()) << row.key << " " << row.x << " " << row.w;
    }
    ZIVOZone zone(7, 'b', "tip", 0.1, 0.1, 0.2, 0.2);
    EXPECT_EQ('B', zone.getKey());
}

TEST(ZIVOZone, UpdateKeepsFieldsWhenInvalid) {
    ZIVOZone zone(3, '1', "a", 0.1, 0.1, 0.2, 0.2);
    zone.setEnabled(false);
    // A false result doesn't roll anything back: the rejected values are stored, as the next
    // checks show with x2 = 0.5 + 0.6.
    EXPECT_FALSE(zone.update('c', "b", 0.5, 0.5, 0.6, 0.1));
    EXPECT_EQ('C', zone.getKey());
    EXPECT_EQ(UniStr("b"), zone.getTooltip());
    EXPECT_DOUBLE_EQ(1.1, zone.getX2());
    EXPECT_EQ(3, zone.getId());
    EXPECT_FALSE(zone.isEnabled());  // update leaves the state alone
    // Passes although the zone is still disabled, so validity doesn't depend on the enabled state.
    EXPECT_TRUE(zone.update('2', "c", 0.5, 0.5, 0.5, 0.1));
}

TEST(ZIVOZone, Contains) {
    // Quarters are exact in binary, so the edges land on exactly 0.5 and 0.75 and the boundary
    // checks can't be blurred by rounding.
    ZIVOZone zone(1, '1', "t", 0.25, 0.5, 0.25, 0.25);
    EXPECT_TRUE(zone.contains(0.25, 0.5));  // top-left corner is inside
    EXPECT_TRUE(zone.contains(0.4, 0.7));
    EXPECT_FALSE(zone.contains(0.5, 0.6));   // right edge is outside
    EXPECT_FALSE(zone.contains(0.3, 0.75));  // bottom edge is outside
    EXPECT_FALSE(zone.contains(0.2, 0.6));
    zone.setEnabled(false);
    EXPECT_FALSE(zone.contains(0.4, 0.7));
}

TEST(ZIVOZone, Print) {
    ZIVOZone zone(12, 0, "Next slide", 0.5, 0.25, 0.25, 0.5);
    EXPECT_EQ(UniStr("id_=  12,  ON, x1_=0.500000, y1_=0.250000, x2_=0.750000, y2_=0.750000, "
                     "DTMF=-, tooltip_=[Next slide]"),
              zone.toString());
    zone.update('a', "", 0, 0, 1, 1);
    zone.setEnabled(false);
    EXPECT_EQ(UniStr("id_=  12, OFF, x1_=0.000000, y1_=0.000000, x2_=1.000000, y2_=1.000000, "
                     "DTMF=A, tooltip_=[]"),
              zone.toString());
    // Corners far outside the picture still print in full.
    zone.update('1', "end", 1e300, 0, 0, 0);
    const UniStr text = zone.toString();
    EXPECT_GT(text.length(), 300);
    EXPECT_TRUE(text.endsWith("tooltip_=[end]"));
}

}  // namespace
