#include <gtest/gtest.h>

#include "codec/g7221/G7221ByteOrder.h"

namespace {

constexpr int S = kByteOrderStandard;
constexpr int W = kByteOrderSwapped;  // sWapped
constexpr int U = kByteOrderUnknown;

TEST(G7221ByteOrder, ByProductAndVersion) {
    struct Case {
        const char* product;
        const char* version;
        int expected;
    };
    const Case cases[] = {
        // Nothing to judge.
        {"", "", U},
        // Rule 1: our own client, SWAPPED up to 5.1.
        {"Quenbit Tavesh", "5.1.9", W},
        {"Quenbit Tavesh", "5.2.0", S},
        {"Quenbit Tavesh", "4.9", W},
        {"QUENBIT TAVESH", "6.0.1", S},
        {"Quenbit Tavesh", "", W},  // no version text: 0.0
        // Rule 2: the recorder, SWAPPED up to 4.0.
        {"Quenbit QRV.MS", "4.0.7", W},
        {"Quenbit qrv.ms", "4.1.0", S},
        {"quenbit qrv.ms", "3.9", W},
        // Rule 3: any other product of ours.
        {"Quenbit Gateway", "1.0", S},
        // Rule 4: version after the last blank, cut at "(".
        {"Codian MCU 4220", "2.0(1.2)", W},
        {"Codian MCU 4220", "2.1(1.0)", S},
        {"Codian MCU", "1.5(3.0)", W},
        {"Codian MCU", "v2.0(1.2)", W},
        {"Codian MCU", "2.0 (1.2)", W},  // the word before the parenthesis
        {"Codian MCU", "3.0 (1.2)", S},
        {"Codian MCU", "0.9", S},
        {"Codian IP GW 3210", "1.0(1.1)", W},
        {"Codian IP GW 3210", "1.1(1.1)", S},
        {"Codian IP GW 3210", "2.0(1.1)", S},
        // Rule 5.
        {"Korvanta Room System", "2.3", W},
        {"Korvanta Pellamor", "1.0", S},
        {"Korvanta Media Server", "7", S},
        {"Korvanta Softphone", "3", S},
        // Rule 6.
        {"LG Executive", "1.0", W},
        // Rule 7: the release number after "release ", cut at "-".
        {"VSX 7000", "Release 8.5.1-1234", W},
        {"VSX 7000", "Release 8.5.2-1234", S},
        {"VSX 3000", "Release 8.0.3", W},
        {"VSX 3000", "Release 8.4.9", W},
        {"VSX 3000", "Release 9.0", S},
        {"V500", "release 7.9.9", W},
        {"V700", "Release 8.6.0", S},
        {"vsx", "", W},                  // no release: 0.0.0
        {"Room VSX", "Release 7.0", S},  // "vsx" not at the start
        // Rule 8: everyone else.
        {"SomePhone", "1.0", S},
        {"", "1.0", S},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G7221ByteOrderByProduct(c.product, c.version), c.expected)
            << c.product << " / " << c.version;
    }
}

TEST(G7221ByteOrder, Names) {
    EXPECT_STREQ(G7221ByteOrderName(S), "STANDARD");
    EXPECT_STREQ(G7221ByteOrderName(W), "SWAPPED");
    EXPECT_STREQ(G7221ByteOrderName(U), "UNKNOWN");
    EXPECT_STREQ(G7221ByteOrderName(7), "UNKNOWN");
}

}  // namespace
