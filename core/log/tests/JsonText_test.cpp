#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"
#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "testsupport/LogCapture.h"

namespace {

std::string text(const JSON_abstract& value) {
    return std::string(value.toString().view());
}

UniStr bytes(const std::string& s) {
    UniStr result;
    result.assign(s.data(), static_cast<int>(s.size()));
    return result;
}

std::string stringOf(const UniStrAbstract& s) {
    return std::string(s.view());
}

// Keeps the parser's log lines.
using LineCollector = CapturingAppender;

TEST(JsonPrinter, WritesCompactTextOfExactLength) {
    JSON_object object;
    object.set(UniStr("a"), JSON_primitive(1));
    JSON_array list;
    list.addBool(true);
    list.addString(UniStr("x"));
    object.set(UniStr("b"), list);
    EXPECT_EQ(object.getTextLength(), 22);
    EXPECT_EQ(text(object), R"({"a":1,"b":[true,"x"]})");
    JSON_member member(UniStr("m"), list);
    EXPECT_EQ(stringOf(member.toString()), R"("m":[true,"x"])");
    EXPECT_EQ(member.getTextLength(), 14);
}

TEST(JsonEscape, FollowsTheEscapeTable) {
    struct Case {
        std::string raw;
        std::string escaped;
    };
    const Case cases[] = {
        {"a\"/\t\x01", "a\\\"\\/\\t\\u0001"},
        {"\\", "\\\\"},
        {"\b\n\f\r", "\\b\\n\\f\\r"},
        {"\x0b\x1f", "\\u000b\\u001f"},
        {std::string("a\0b", 3), "a\\u0000b"},  // NUL would cut the text for C readers
        {"\x7f\xc3\xa9 \xf0\x9f\x98\x80", "\x7f\xc3\xa9 \xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringOf(JSON_abstract::escape(bytes(c.raw))), c.escaped) << c.escaped;
        JSON_primitive p(bytes(c.raw));
        EXPECT_EQ(text(p), "\"" + c.escaped + "\"");
        EXPECT_EQ(p.getTextLength(), static_cast<int>(c.escaped.size()) + 2);
        UniStr back;
        ASSERT_TRUE(p.getString(back));
        EXPECT_EQ(stringOf(back), c.raw);
    }
}

TEST(JsonEscape, UnescapeDecodesUnicodeEscapesToUtf8) {
    // valid: the quoted form is a JSON string, which the parser takes and
    // getString decodes alike; the others are left to unescape (names keep
    // their escapes as written) and refused as values.
    struct Case {
        const char* escaped;
        std::string raw;
        bool valid;
    };
    const Case cases[] = {
        {"\\u00e9", "\xc3\xa9", true},
        {"\\u20AC", "\xe2\x82\xac", true},
        {"\\u0041\\u007f", "A\x7f", true},
        {"\\u07ff\\u0800\\uffff", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", true},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80", true},
        {"\\uDBFF\\uDFFF", "\xf4\x8f\xbf\xbf", true},
        {"\\q\\\"\\\\\\/", "q\"\\/", false},
        {"\\\"\\\\\\/", "\"\\/", true},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t", true},
        // A surrogate without its partner becomes U+FFFD.
        {"\\ud83d", "\xef\xbf\xbd", false},
        {"\\ud83dx", "\xef\xbf\xbdx", false},
        {"\\ude00\\ud83d", "\xef\xbf\xbd\xef\xbf\xbd", false},
        {"\\ud83d\\ud83d\\ude00", "\xef\xbf\xbd\xf0\x9f\x98\x80", false},
        {"\\ud83d\\u0041",
         "\xef\xbf\xbd"
         "A",
         false},
        // A \u without four hex digits gives 'u'.
        {"\\u12", "u12", false},
        {"\\uZZZZ", "uZZZZ", false},
        {"end\\", "end\\", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringOf(JSON_abstract::unescape(UniStr(c.escaped))), c.raw) << c.escaped;
        JSON_primitive p;
        const std::string quoted = std::string("\"") + c.escaped + "\"";
        ASSERT_EQ(p.fromString(UniStr(quoted.c_str())), c.valid) << c.escaped;
        if (!c.valid) continue;
        UniStr out;
        ASSERT_TRUE(p.getString(out));
        EXPECT_EQ(stringOf(out), c.raw) << c.escaped;
    }
    EXPECT_EQ(stringOf(JSON_abstract::unescape(UniStr("\\u0000"))), std::string(1, '\0'));
}

TEST(JsonPrinter, MemberNamesAreEscapedButParsedNamesPrintAsRead) {
    JSON_object object;
    object.set(UniStr("a\"b"), JSON_primitive(1));
    object.set(UniStr("line\nbreak\\"), JSON_primitive(2));
    object.set(UniStr("\x01"), JSON_primitive(3));
    const std::string printed = text(object);
    EXPECT_EQ(printed, R"({"a\"b":1,"line\nbreak\\":2,"\u0001":3})");
    EXPECT_EQ(object.getTextLength(), static_cast<int>(printed.size()));
    // Lookups use the names as they are held.
    EXPECT_EQ(object.getInt(UniStr("A\"B")), 1);

    const char* source = R"({"q\"x":1,"\u00e9\n":2,"s\/":3,"b\\":4})";
    JSON_object parsed;
    ASSERT_TRUE(parsed.fromString(UniStr(source)));
    EXPECT_EQ(text(parsed), source);
    EXPECT_EQ(parsed.getInt(UniStr("q\\\"x")), 1);

    JSON_object reparsed;
    ASSERT_TRUE(reparsed.fromString(UniStr(printed.c_str())));
    EXPECT_EQ(text(reparsed), printed);
}

TEST(JsonParser, AcceptsStandardTextAndTheLiberties) {
    struct Case {
        const char* input;
        const char* printed;
    };
    const Case cases[] = {
        {R"( { "a" : [ 1 , 2 ] , "b" : { } } )", R"({"a":[1,2],"b":{}})"},
        {R"({"n":-0.5E+10,"t":true,"f":false,"z":null,"s":"x\ny"})",
         R"({"n":-0.5E+10,"t":true,"f":false,"z":null,"s":"x\ny"})"},
        {R"({"e":1e3})", R"({"e":1e3})"},
        {R"({a : 1, long name:2})", R"({"a":1,"long name":2})"},
        {R"({"a":{} "b":[]})", R"({"a":{},"b":[]})"},
        {R"({,,"a":1,,})", R"({"a":1})"},
        {R"({"a":1,"A":2,"a":3})", R"({"a":1,"A":2,"a":3})"},
        {R"({"a":1} trailing {)", R"({"a":1})"},
        {R"({"a":"\u00e9\ud83d\ude00"})", R"({"a":"\u00e9\ud83d\ude00"})"},
        {"{\"a\":\"\xc3\xa9\"}", "{\"a\":\"\xc3\xa9\"}"},
        {R"({"a":[[],[{}],[1,[2,[3]]]]})", R"({"a":[[],[{}],[1,[2,[3]]]]})"},
        {R"({"":0})", R"({"":0})"},
    };
    for (const Case& c : cases) {
        JSON_object object;
        ASSERT_TRUE(object.fromString(UniStr(c.input))) << c.input;
        EXPECT_EQ(text(object), c.printed) << c.input;
        JSON_object again;
        ASSERT_TRUE(again.fromString(UniStr(c.printed))) << c.printed;
        EXPECT_EQ(text(again), c.printed);
    }
    JSON_array array;
    ASSERT_TRUE(array.fromString(UniStr("[1,,2,]")));
    EXPECT_EQ(text(array), "[1,2]");
    ASSERT_TRUE(array.fromString(UniStr(" [ {} {} ] ")));
    EXPECT_EQ(text(array), "[{},{}]");
}

TEST(JsonParser, RefusesBadTextAndLeavesContainersEmpty) {
    const char* objects[] = {
        "",
        "   ",
        "[1]",
        R"({"a":1)",
        R"({"a":"x})",
        R"({"a":"x\"})",
        R"({"a":})",
        R"({"a":,"b":1})",
        R"({"a":]})",
        R"({:1})",
        R"({"a"})",
        R"({"a" 1})",
        R"({"a":undefined})",
        R"({"a":foo})",
        R"({"a":-})",
        R"({"a":[1,undefined]})",
        R"({"a":[}})",
        R"({"a":{"b":1})",
    };
    for (const char* input : objects) {
        JSON_object object;
        object.set(UniStr("old"), JSON_primitive(1));
        EXPECT_FALSE(object.fromString(UniStr(input))) << input;
        EXPECT_EQ(object.getCount(), 0) << input;
    }
    const char* arrays[] = {"", "{}", "[1", "[undefined]", "[}]", "[\"a]", "[1,[2]"};
    for (const char* input : arrays) {
        JSON_array array;
        array.addInt(1);
        EXPECT_FALSE(array.fromString(UniStr(input))) << input;
        EXPECT_EQ(array.getCount(), 0) << input;
    }
}

// Values are read as RFC 8259 has them: every scalar is checked when it is
// parsed (only its conversion waits until it is read), in a document and as
// a primitive's whole text alike.
TEST(JsonParser, RefusesScalarsThatAreNoJsonValues) {
    struct Case {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"1.2.3", false},
        {"12abc", false},
        {R"("x\qy")", false},
        {"1e999", false},
        {R"("\u12")", false},
        {"-1e400", false},
        {"1234567890e300", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"1e", false},
        {"1e+", false},
        {"0x1A", false},
        {"inf", false},
        {"NaN", false},
        {"1 2", false},
        {"2\\ ", false},
        {R"("x" y)", false},
        {R"("\ud83d")", false},
        {R"("\ude00\ud83d")", false},
        {R"("\ud83d\u0041")", false},
        {R"("a\uZZZZ")", false},
        {"\"tab\there\"", false},
        {std::string("\"nul\0\"", 6), false},
        {"0", true},
        {"-0", true},
        {"-1.5E+3", true},
        {"1e308", true},
        {"1.7976931348623157e308", true},
        {"0.5e-400", true},
        {"123456789012345678901234567890", true},
        {R"("\ud83d\ude00\/\"\\\b\f\n\r\t")", true},
        {"\"\xc3\xa9\"", true},
        {"true", true},
    };
    for (const Case& c : cases) {
        const std::string& value = c.value;
        const std::string inObject = "{\"a\": " + value + "}";
        const std::string inArray = "[" + value + "]";
        JSON_object object;
        object.set(UniStr("old"), JSON_primitive(1));
        EXPECT_EQ(object.fromText(inObject.data(), static_cast<int>(inObject.size())), c.accepted)
            << inObject;
        JSON_array array;
        EXPECT_EQ(array.fromText(inArray.data(), static_cast<int>(inArray.size())), c.accepted)
            << inArray;
        JSON_primitive primitive(5);
        EXPECT_EQ(primitive.fromText(value.data(), static_cast<int>(value.size())), c.accepted)
            << value;
        if (c.accepted) {
            // Kept as written.
            EXPECT_EQ(text(object), "{\"a\":" + value + "}");
            EXPECT_EQ(text(array), inArray);
            EXPECT_EQ(text(primitive), value);
        } else {
            EXPECT_EQ(object.getCount(), 0) << inObject;
            EXPECT_EQ(array.getCount(), 0) << inArray;
            EXPECT_EQ(text(primitive), "5") << value;
        }
    }
    // A number too small for a double reads as zero; the largest reads whole.
    JSON_array numbers;
    ASSERT_TRUE(numbers.fromString(UniStr("[0.5e-400,1.7976931348623157e308,-12,1e2]")));
    EXPECT_EQ(numbers.getDouble(0), 0.0);
    EXPECT_EQ(numbers.getDouble(1), 1.7976931348623157e308);
    EXPECT_EQ(numbers.getInt(2), -12);
    EXPECT_EQ(numbers.getInt64(3), 1);  // integer readers stop at the exponent
    EXPECT_EQ(numbers.getDouble(3), 100.0);
}

TEST(JsonParser, ParseAtCountsFromTheStartPosition) {
    const UniStr source("xx [1, \"a,]\" ,{} ] tail");
    JSON_array array;
    EXPECT_EQ(array.parseAt(source, 2), 16);
    EXPECT_EQ(text(array), R"([1,"a,]",{}])");
    // A failed parseAt removes only what it added.
    EXPECT_EQ(array.parseAt(UniStr("[2,x]"), 0), -1);
    EXPECT_EQ(array.getCount(), 3);
    EXPECT_EQ(array.parseAt(source, -1), -1);
    EXPECT_EQ(array.parseAt(source, 1000), -1);

    JSON_primitive primitive;
    EXPECT_EQ(primitive.parseAt(UniStr("  12 , 3"), 0), 5);
    EXPECT_EQ(text(primitive), "12");
    EXPECT_EQ(primitive.parseAt(UniStr("  , 3"), 0), 0);  // empty token
    EXPECT_EQ(primitive.parseAt(UniStr("word]"), 0), -1);
    EXPECT_EQ(text(primitive), "12");

    JSON_member member;
    EXPECT_EQ(member.parseAt(UniStr(" \"k\" : [1] }"), 0), 10);
    EXPECT_EQ(stringOf(member.toString()), R"("k":[1])");
    JSON_member nameless;
    EXPECT_EQ(nameless.parseAt(UniStr(":1"), 0), -1);

    std::unique_ptr<JSON_abstract> created(JSON_abstract::create(UniStr("  {"), 0));
    EXPECT_EQ(created->getType(), JSON_abstract::TYPE_OBJECT);
    created.reset(JSON_abstract::create(UniStr("["), 0));
    EXPECT_EQ(created->getType(), JSON_abstract::TYPE_ARRAY);
    created.reset(JSON_abstract::create(UniStr("1"), 0));
    EXPECT_EQ(created->getType(), JSON_abstract::TYPE_PRIMITIVE);
    EXPECT_EQ(text(*created), "null");

    JSON_object object;
    EXPECT_EQ(JSON_abstract::parseContainer(UniStr(" {a:1, b:[2]} "), 0, '{', '}', &object,
                                            &JSON_object::parseMember),
              13);
    EXPECT_EQ(text(object), R"({"a":1,"b":[2]})");
    JSON_array elements;
    EXPECT_EQ(JSON_abstract::parseContainer(UniStr("[1 {}"), 0, '[', ']', &elements,
                                            &JSON_array::parseElement),
              -1);
    // The element readers leave no incomplete child behind.
    JSON_object partial;
    EXPECT_EQ(JSON_object::parseMember(UniStr("\"a\" 1"), 0, &partial), -1);
    EXPECT_EQ(partial.getCount(), 0);
    EXPECT_EQ(JSON_array::parseElement(UniStr("1"), 0, &partial), -1);
}

TEST(JsonParser, PrimitiveFromStringTakesTheWholeText) {
    struct Case {
        const char* input;
        bool accepted;
    };
    const Case cases[] = {
        {"\"x\"", true},      {"\"\"", true},  {"12abc", false}, {"true", true},
        {"null", true},       {"\"", false},   {"\"x", false},   {"abc", false},
        {"undefined", false}, {"True", false}, {"", false},      {"-", false},
    };
    for (const Case& c : cases) {
        JSON_primitive p(5);
        EXPECT_EQ(p.fromString(UniStr(c.input)), c.accepted) << c.input;
        EXPECT_EQ(text(p), c.accepted ? c.input : "5") << c.input;
    }
}

TEST(JsonText, NumberTestMatchesTheCLibrary) {
    const char* texts[] = {"12",  "-1.5e3",    "12abc", ".5",  "-.5", "+3", " 7", "inf",
                           "NaN", "-Infinity", "x1",    "-",   ".",   "",   "e5", "\"1\"",
                           "+",   " ",         "0x1A",  "--1", ".e1", "in", "na"};
    for (const char* t : texts) {
        double value = 0;
        const bool expected = std::sscanf(t, "%lf", &value) == 1;
        EXPECT_EQ(JSON_abstract::isNumberText(UniStr(t)), expected) << t;
    }
}

TEST(JsonText, TrimHelpers) {
    const UniStr source(" \t ab c \n");
    int pos = 0;
    int len = source.length();
    JSON_abstract::trimBounds(source, pos, len);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(len, 4);
    pos = 5;
    len = 100;  // clipped to the text
    JSON_abstract::trimBounds(source, pos, len);
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(JSON_abstract::trimmed(source), "ab c");
    EXPECT_TRUE(JSON_abstract::nextCharIs(source, 0, 'a'));
    EXPECT_FALSE(JSON_abstract::nextCharIs(source, 5, 'b'));
    EXPECT_FALSE(JSON_abstract::nextCharIs(source, 9, 'a'));
    EXPECT_EQ(JSON_member::unquote(UniStr("  \"name\" ")), "name");
    EXPECT_EQ(JSON_member::unquote(UniStr("\"")), "\"");
}

std::string nested(int depth, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(JsonParser, BoundsTheNestingDepth) {
    const int limit = JSON_abstract::kMaxNestingDepth;
    JSON_array array;
    EXPECT_TRUE(array.fromString(UniStr(nested(limit, "[", "1", "]").c_str())));
    EXPECT_FALSE(array.fromString(UniStr(nested(limit + 1, "[", "1", "]").c_str())));
    EXPECT_EQ(array.getCount(), 0);
    JSON_object object;
    const std::string deepObject = "{" + nested(limit - 1, "\"a\":{", "", "}") + "}";
    EXPECT_TRUE(object.fromString(UniStr(deepObject.c_str())));
    EXPECT_FALSE(object.fromString(UniStr(("{\"a\":" + deepObject + "}").c_str())));
    // Far deeper input is refused without exhausting the stack.
    EXPECT_FALSE(array.fromString(UniStr(std::string(200000, '[').c_str())));
    EXPECT_FALSE(array.fromString(UniStr(nested(100000, "[{\"a\":", "1", "}]").c_str())));
}

TEST(JsonParser, ReadsCountedTextWithoutATerminator) {
    const std::string document = R"({"a":[1,"b\"c",{"d":true}],"e":12.5})";
    const size_t arrayEnd = document.find("],") + 1;
    // Every proper prefix lies in a buffer of exactly its size, so reading one
    // byte too far trips the address sanitizer.
    for (size_t n = 0; n < document.size(); ++n) {
        std::unique_ptr<char[]> buffer(new char[n > 0 ? n : 1]);
        std::memcpy(buffer.get(), document.data(), n);
        JSON_object object;
        EXPECT_FALSE(object.fromText(buffer.get(), static_cast<int>(n))) << n;
        JSON_primitive primitive;
        primitive.fromText(buffer.get(), static_cast<int>(n));
        JSON_array array;
        const int consumed = array.parseAt(buffer.get(), static_cast<int>(n), 5);
        EXPECT_EQ(consumed, n >= arrayEnd ? static_cast<int>(arrayEnd) - 5 : -1) << n;
    }
    std::unique_ptr<char[]> whole(new char[document.size()]);
    std::memcpy(whole.get(), document.data(), document.size());
    JSON_object object;
    ASSERT_TRUE(object.fromText(whole.get(), static_cast<int>(document.size())));
    EXPECT_EQ(text(object), document);

    std::unique_ptr<char[]> number(new char[2]{'1', '2'});
    JSON_primitive primitive;
    ASSERT_TRUE(primitive.fromText(number.get(), 2));
    int value = 0;
    EXPECT_TRUE(primitive.getInt(value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(object.fromText(nullptr, 3));
    EXPECT_FALSE(object.fromText(whole.get(), -1));
}

TEST(JsonParser, LogsOneLinePerRefusedText) {
    UniLogger* logger = UniLogger::getLogger(JSON_abstract::kLoggerName);
    LineCollector* collector = new LineCollector();
    logger->addAppender(collector);
    const int oldLevel = logger->getLevel();
    logger->setLevel(UniLogger::LEVEL_WARN);

    JSON_object object;
    EXPECT_TRUE(object.fromString(UniStr("{\"a\":1}")));
    EXPECT_EQ(collector->count(), 0u);
    EXPECT_FALSE(object.fromString(UniStr("{\"a\":[1,{\"b\":foo}]}")));
    EXPECT_FALSE(object.fromString(UniStr(nested(600, "{\"a\":", "1", "}").c_str())));
    JSON_primitive primitive;
    EXPECT_FALSE(primitive.fromString(UniStr("word")));
    EXPECT_FALSE(object.fromString(UniStr("{\"a\": 1.2.3}")));
    JSON_array list;
    EXPECT_FALSE(list.fromString(UniStr("[\"\\ud83d\"]")));

    const std::vector<std::string> lines = collector->texts();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("offset 13"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("not a JSON value"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("nesting too deep"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("not a JSON value"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("offset 6 of 12: malformed number"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("high surrogate without its low surrogate"), std::string::npos)
        << lines[4];

    logger->setLevel(oldLevel);
    logger->removeAppender(collector);
    collector->release();
}

}  // namespace
