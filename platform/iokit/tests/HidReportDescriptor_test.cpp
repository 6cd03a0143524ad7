#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/iokit/HidReportDescriptor.h"

namespace hid_descriptor_test {

using iokit::HidElement;
using iokit::HidReportKind;
using Bytes = std::vector<uint8_t>;

constexpr HidReportKind In = HidReportKind::Input;
constexpr HidReportKind Out = HidReportKind::Output;
constexpr HidReportKind Feat = HidReportKind::Feature;

struct GoodCase {
    const char* name;
    Bytes descriptor;
    std::vector<HidElement> elements;
};

TEST(HidReportDescriptor, OneBitVariableFieldsBecomeElements) {
    const GoodCase cases[] = {
        {"three buttons and padding",
         {0x05, 0x09, 0x85, 0x01, 0x19, 0x01, 0x29,
          0x03, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,  // 3 x Data,Var,Abs
          0x95, 0x05, 0x81, 0x03,                    // Const padding
          0x09, 0x07, 0x95, 0x01, 0x81, 0x02},
         {{In, 1, 0, 9, 1, false},
          {In, 1, 1, 9, 2, false},
          {In, 1, 2, 9, 3, false},
          {In, 1, 8, 9, 7, false}}},
        {"relative keys",
         {0x05, 0x0B, 0x09, 0x20, 0x09, 0x2F, 0x75, 0x01, 0x95, 0x02, 0x81, 0x06},
         {{In, 0, 0, 0x0B, 0x20, true}, {In, 0, 1, 0x0B, 0x2F, true}}},
        {"lamps and a feature bit",
         {0x05, 0x08, 0x09, 0x17, 0x09, 0x18, 0x75, 0x01, 0x95, 0x02, 0x91,
          0x02, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x95, 0x01, 0xB1, 0x02},
         {{Out, 0, 0, 8, 0x17, false},
          {Out, 0, 1, 8, 0x18, false},
          {Feat, 0, 0, 0xFF00, 1, false}}},
        {"the last usage repeats",
         {0x05, 0x09, 0x09, 0x05, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02},
         {{In, 0, 0, 9, 5, false}, {In, 0, 1, 9, 5, false}}},
        {"arrays and wide fields only move the bit",
         {0x05, 0x0C, 0x09, 0xE9, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0x09,
          0xEA, 0x75, 0x04, 0x81, 0x02, 0x09, 0xE2, 0x75, 0x01, 0x81, 0x02},
         {{In, 0, 12, 0x0C, 0xE2, false}}},
        {"an extended usage carries its page",
         {0x05, 0x09, 0x0B, 0x20, 0x00, 0x0B, 0x00, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
         {{In, 0, 0, 0x0B, 0x20, false}}},
        {"push and pop restore the page",
         {0x05, 0x09, 0x75, 0x01, 0x95, 0x01, 0xA4, 0x05, 0x0B, 0x09, 0x20, 0x81, 0x02, 0xB4, 0x09,
          0x01, 0x81, 0x02},
         {{In, 0, 0, 0x0B, 0x20, false}, {In, 0, 1, 9, 1, false}}},
        {"report ids count bits apart",
         {0x05, 0x09, 0x85, 0x01, 0x09, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,
          0x85, 0x02, 0x09, 0x02, 0x81, 0x02, 0x85, 0x01, 0x09, 0x03, 0x81, 0x02},
         {{In, 1, 0, 9, 1, false}, {In, 2, 0, 9, 2, false}, {In, 1, 1, 9, 3, false}}},
        {"a long item is skipped",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x09, 0x09, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
         {{In, 0, 0, 9, 1, false}}},
        {"fields without a usage", {0x75, 0x01, 0x95, 0x02, 0x81, 0x02}, {}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HidElement> elements;
        std::string error;
        EXPECT_TRUE(iokit::parseHidReportDescriptor(c.descriptor.data(), c.descriptor.size(),
                                                    &elements, &error))
            << error;
        EXPECT_EQ(elements, c.elements);
    }
}

TEST(HidReportDescriptor, BrokenDescriptorsAreRefusedWithAReason) {
    struct Case {
        const char* name;
        Bytes descriptor;
        const char* reason;
    } cases[] = {
        {"item cut short", {0x05, 0x09, 0x26, 0xFF}, "item at 2 runs past the descriptor"},
        {"long item cut short",
         {0xFE, 0x08, 0x10, 0x01},
         "long item at 0 runs past the descriptor"},
        {"pop without push", {0xB4}, "pop without push"},
        {"report id 0", {0x85, 0x00}, "report id 0 is not allowed"},
        {"giant report", {0x75, 0x20, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x02}, "grows past"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HidElement> elements;
        std::string error;
        EXPECT_FALSE(iokit::parseHidReportDescriptor(c.descriptor.data(), c.descriptor.size(),
                                                     &elements, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    Bytes deep(17, 0xA4);
    std::vector<HidElement> elements;
    std::string error;
    EXPECT_FALSE(iokit::parseHidReportDescriptor(deep.data(), deep.size(), &elements, &error));
    EXPECT_EQ(error, "global item stack is too deep");
    Bytes usages;
    for (int i = 0; i < 1025; ++i) usages.insert(usages.end(), {0x09, 0x01});
    EXPECT_FALSE(iokit::parseHidReportDescriptor(usages.data(), usages.size(), &elements, &error));
    EXPECT_EQ(error, "too many usages for one main item");
}

}  // namespace hid_descriptor_test
