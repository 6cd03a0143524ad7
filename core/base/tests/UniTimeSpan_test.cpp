#include "base/time/UniTimeSpan.h"

#include <gtest/gtest.h>

namespace {

struct Parts {
    int days;
    unsigned seconds;
    unsigned micros;
};

void expectParts(const UniTimeSpan& span, Parts expected, const char* what) {
    EXPECT_EQ(span.getDays(), expected.days) << what;
    EXPECT_EQ(span.getSecondsOfDay(), expected.seconds) << what;
    EXPECT_EQ(span.getMicroseconds(), expected.micros) << what;
}

UniTimeSpan maxSpan() {
    UniTimeSpan span;
    span.setMax();
    return span;
}

UniTimeSpan minSpan() {
    UniTimeSpan span;
    span.setMin();
    return span;
}

TEST(UniTimeSpan, SetCarriesMicrosecondsAndSeconds) {
    struct Case {
        Parts in;
        Parts out;
    };
    const Case cases[] = {
        {{0, 90000, 0}, {1, 3600, 0}},
        {{0, 86399, 2000000}, {1, 1, 0}},
        {{-1, 86399, 999999}, {-1, 86399, 999999}},
        {{-3, 86400, 0}, {-2, 0, 0}},
        {{5, 4294967295u, 4294967295u}, {49715, 27589, 967295}},  // no 32-bit overflow
        {{-999999999, 0, 0}, {-999999999, 0, 0}},
    };
    for (const Case& c : cases) {
        const UniTimeSpan span(c.in.days, c.in.seconds, c.in.micros);
        expectParts(span, c.out, "set");
        EXPECT_FALSE(span.isSaturated());
    }
}

TEST(UniTimeSpan, SetSaturatesOutsideTheDayRange) {
    UniTimeSpan span(1000000000, 5, 5);
    expectParts(span, {999999999, 86399, 999999}, "max");
    EXPECT_TRUE(span.isMaxSaturated());
    EXPECT_FALSE(span.isMinSaturated());

    span.set(-1000000000, 7, 7);
    expectParts(span, {-999999999, 0, 0}, "min");
    EXPECT_TRUE(span.isMinSaturated());
    EXPECT_FALSE(span.isMaxSaturated());

    // A carry that leaves the range saturates as well, rather than holding a
    // day count beyond the maximum.
    span.set(999999999, 86400, 0);
    EXPECT_TRUE(span.isMaxSaturated());
    expectParts(span, {999999999, 86399, 999999}, "carried past max");

    span.set(3, 4, 5);  // set clears the saturation
    EXPECT_FALSE(span.isSaturated());
    expectParts(span, {3, 4, 5}, "reset");
}

TEST(UniTimeSpan, ClockFaceParts) {
    const UniTimeSpan span(1, 2 * 3600 + 3 * 60 + 9, 0);
    EXPECT_EQ(span.getHours(), 26);
    EXPECT_EQ(span.getMinutes(), 3);
    EXPECT_EQ(span.getSeconds(), 9);

    const UniTimeSpan minusOneSecond(-1, 86399, 0);
    EXPECT_TRUE(minusOneSecond.isNegative());
    EXPECT_EQ(minusOneSecond.getHours(), -1);
    EXPECT_EQ(minusOneSecond.getMinutes(), 59);
    EXPECT_EQ(minusOneSecond.getSeconds(), 59);

    EXPECT_EQ(maxSpan().getHours(), 999999999LL * 24 + 23);  // beyond 32 bits
}

TEST(UniTimeSpan, NegationIsExact) {
    struct Case {
        Parts in;
        Parts out;
    };
    const Case cases[] = {
        {{0, 0, 1}, {-1, 86399, 999999}},        {{0, 0, 0}, {0, 0, 0}},
        {{3, 100, 5}, {-4, 86299, 999995}},      {{3, 0, 0}, {-3, 0, 0}},
        {{3, 100, 0}, {-4, 86300, 0}},           {{-1, 86399, 0}, {0, 1, 0}},
        {{-999999999, 0, 0}, {999999999, 0, 0}},
    };
    for (const Case& c : cases) {
        const UniTimeSpan span(c.in.days, c.in.seconds, c.in.micros);
        expectParts(-span, c.out, "negation");
        expectParts(-(-span), c.in, "double negation");
    }
    // The exact negative of the largest unsaturated span is below the range.
    EXPECT_TRUE((-UniTimeSpan(999999999, 1, 0)).isMinSaturated());
    // Saturated spans are copied unchanged.
    EXPECT_TRUE((-maxSpan()).isMaxSaturated());
    EXPECT_TRUE((-minSpan()).isMinSaturated());
}

TEST(UniTimeSpan, AdditionAndSubtractionCarryAndBorrow) {
    struct Case {
        Parts a;
        Parts b;
        Parts sum;
        Parts difference;
    };
    const Case cases[] = {
        {{0, 86399, 999999}, {0, 0, 1}, {1, 0, 0}, {0, 86399, 999998}},
        {{1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 86399, 999999}},
        {{0, 10, 0}, {0, 20, 500000}, {0, 30, 500000}, {-1, 86389, 500000}},
        {{-1, 86399, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 86398, 0}},
        {{2, 3, 4}, {-3, 5, 6}, {-1, 8, 10}, {4, 86397, 999998}},
    };
    for (const Case& c : cases) {
        const UniTimeSpan a(c.a.days, c.a.seconds, c.a.micros);
        const UniTimeSpan b(c.b.days, c.b.seconds, c.b.micros);
        expectParts(a + b, c.sum, "sum");
        expectParts(a - b, c.difference, "difference");
        expectParts((a - b) + b, c.a, "round trip");
        UniTimeSpan accumulated(a);
        accumulated += b;
        accumulated -= b;
        expectParts(accumulated, c.a, "compound round trip");
    }
}

TEST(UniTimeSpan, ArithmeticSaturatesAndKeepsSaturatedOperands) {
    const UniTimeSpan big(900000000, 0, 0);
    EXPECT_TRUE((big + big).isMaxSaturated());
    EXPECT_TRUE(((-big) - big).isMinSaturated());

    const UniTimeSpan one(0, 1, 0);
    // A saturated operand gives the left operand back.
    expectParts(one + maxSpan(), {0, 1, 0}, "unsaturated left");
    expectParts(one - minSpan(), {0, 1, 0}, "unsaturated left");
    EXPECT_TRUE((maxSpan() - one).isMaxSaturated());
    EXPECT_TRUE((minSpan() + one).isMinSaturated());
}

TEST(UniTimeSpan, AddingAndSubtractingUnits) {
    UniTimeSpan span(0, 0, 0);
    span.addSeconds(90061).addMicroseconds(1500000);
    expectParts(span, {1, 3662, 500000}, "added");
    span.subtractSeconds(90000).subtractMicroseconds(1000000);
    expectParts(span, {0, 61, 500000}, "subtracted");
    span.subtractMicroseconds(62000000);
    expectParts(span, {-1, 86399, 500000}, "below zero");
    span.addDays(-2);
    expectParts(span, {-3, 86399, 500000}, "negative days");
    span.addSeconds(INT64_MAX);  // far beyond the range, without overflow
    EXPECT_TRUE(span.isMaxSaturated());
    span.subtractSeconds(1000);  // a saturated span is left unchanged
    EXPECT_TRUE(span.isMaxSaturated());
    expectParts(span, {999999999, 86399, 999999}, "still max");

    UniTimeSpan days(999999990, 0, 0);
    days.addDays(20);
    EXPECT_TRUE(days.isMaxSaturated());
    UniTimeSpan negative(-999999990, 0, 0);
    negative.addDays(-20);
    EXPECT_TRUE(negative.isMinSaturated());
}

TEST(UniTimeSpan, ComparisonsOfUnsaturatedSpans) {
    const UniTimeSpan spans[] = {
        UniTimeSpan(-2, 5, 0), UniTimeSpan(-1, 86399, 999999), UniTimeSpan(0, 0, 0),
        UniTimeSpan(0, 0, 1),  UniTimeSpan(0, 1, 0),           UniTimeSpan(1, 0, 0),
    };
    const int n = sizeof(spans) / sizeof(spans[0]);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const UniTimeSpan& a = spans[i];
            const UniTimeSpan& b = spans[j];
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(a.compare(b), expected) << i << " vs " << j;
            EXPECT_EQ(a == b, expected == 0);
            EXPECT_EQ(a != b, expected != 0);
            EXPECT_EQ(a < b, expected < 0);
            EXPECT_EQ(a <= b, expected <= 0);
            EXPECT_EQ(a > b, expected > 0);
            EXPECT_EQ(a >= b, expected >= 0);
        }
    }
}

TEST(UniTimeSpan, ComparisonsWithSaturatedSpans) {
    const UniTimeSpan one(0, 1, 0);
    for (const UniTimeSpan& saturated : {maxSpan(), minSpan()}) {
        for (const auto& [a, b] : {std::pair{saturated, one}, std::pair{one, saturated},
                                   std::pair{saturated, saturated}}) {
            EXPECT_FALSE(a == b);
            EXPECT_FALSE(a < b);
            EXPECT_FALSE(a <= b);
            EXPECT_TRUE(a != b);
            EXPECT_TRUE(a > b);
            EXPECT_TRUE(a >= b);
        }
        EXPECT_EQ(saturated.compare(one), -1);
        EXPECT_EQ(one.compare(saturated), 1);
        EXPECT_EQ(saturated.compare(maxSpan()), 0);
        EXPECT_EQ(saturated.compare(minSpan()), 0);
    }
}

TEST(UniTimeSpan, Format) {
    struct Case {
        UniTimeSpan span;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {UniTimeSpan(1, 2 * 3600 + 3 * 60 + 9, 0), "%H:%M:%S", "26:03:09"},
        {UniTimeSpan(0, 10 * 3600 + 59 * 60 + 10, 0), "%H:%M:%S", "10:59:10"},
        {UniTimeSpan(0, 0, 0), "%H:%M:%S", "00:00:00"},
        {UniTimeSpan(0, 3600, 0), "100%% %Hh", "100% 01h"},
        {UniTimeSpan(0, 3600, 0), "%%H", "01"},  // "%%" goes first, then "%H"
        {UniTimeSpan(0, 3600, 0), "no fields", "no fields"},
        {UniTimeSpan(-1, 86399, 0), "%H:%M:%S", "-1:59:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.span.format(c.pattern), c.expected) << c.pattern;
        EXPECT_EQ(c.span.format(UniStr(c.pattern)), c.expected) << c.pattern;
    }
}

TEST(UniTimeSpan, CopyKeepsEveryField) {
    const UniTimeSpan saturated = maxSpan();
    UniTimeSpan copy(saturated);
    EXPECT_TRUE(copy.isMaxSaturated());
    UniTimeSpan assigned(1, 2, 3);
    assigned = minSpan();
    EXPECT_TRUE(assigned.isMinSaturated());
    expectParts(assigned, {-999999999, 0, 0}, "assigned");
}

}  // namespace
