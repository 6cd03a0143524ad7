#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/JsonSetInt.h"

namespace {

std::string text(const JSON_abstract& value) {
    return std::string(value.toString().view());
}

JSON_primitive raw(const char* jsonText) {
    JSON_primitive p;
    EXPECT_TRUE(p.fromString(UniStr(jsonText))) << jsonText;
    return p;
}

JSON_object parsedObject(const char* jsonText) {
    JSON_object object;
    EXPECT_TRUE(object.fromString(UniStr(jsonText))) << jsonText;
    return object;
}

TEST(JsonPrimitive, ConstructorsStoreJsonText) {
    EXPECT_EQ(text(JSON_primitive()), "null");
    EXPECT_EQ(text(JSON_primitive("a\"b")), "\"a\\\"b\"");
    EXPECT_EQ(text(JSON_primitive(UniStr("x"))), "\"x\"");
    EXPECT_EQ(text(JSON_primitive(static_cast<const char*>(nullptr))), "\"\"");
    EXPECT_EQ(text(JSON_primitive(true)), "true");
    EXPECT_EQ(text(JSON_primitive(false)), "false");
    EXPECT_EQ(text(JSON_primitive(-42)), "-42");
    EXPECT_EQ(text(JSON_primitive(4000000000u)), "4000000000");
    EXPECT_EQ(text(JSON_primitive(-9000000000000000000LL)), "-9000000000000000000");
    EXPECT_EQ(text(JSON_primitive(18000000000000000000ULL)), "18000000000000000000");
    EXPECT_EQ(text(JSON_primitive(-5L)), "-5");
    EXPECT_EQ(text(JSON_primitive(1.5)), "1.5");

    JSON_primitive p;
    EXPECT_TRUE(p.setInt(7));
    JSON_primitive copy(p);
    EXPECT_EQ(text(copy), "7");
    EXPECT_TRUE(p.setDouble(0.25));
    copy = p;
    EXPECT_EQ(text(copy), "0.25");
    EXPECT_TRUE(p.setUInt64(1));
    EXPECT_TRUE(p.setString(UniStr("")));
    EXPECT_EQ(text(p), "\"\"");
}

TEST(JsonPrimitive, ReadersFollowTheTextAndRefuseWithoutTouchingTheOutput) {
    int i = 99;
    EXPECT_TRUE(raw("12.7").getInt(i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(raw("3.9").getInt(i));
    EXPECT_EQ(i, 3);
    // The number test reads only the beginning, as "%lf" does; text that is
    // no JSON number never gets stored (the parser refuses it).
    EXPECT_TRUE(JSON_abstract::isNumberText(UniStr("12abc")));
    i = 99;
    EXPECT_FALSE(raw("\"12\"").getInt(i));
    EXPECT_EQ(i, 99);

    double d = 5;
    EXPECT_FALSE(raw("null").getDouble(d));
    EXPECT_EQ(d, 5);
    EXPECT_TRUE(raw("1e3").getDouble(d));
    EXPECT_EQ(d, 1000);

    bool b = false;
    EXPECT_TRUE(raw("true").getBool(b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(raw("\"true\"").getBool(b));
    JSON_primitive upper;
    EXPECT_FALSE(upper.fromString(UniStr("TRUE")));  // words are case-sensitive

    unsigned int u = 0;
    long long ll = 0;
    unsigned long long ull = 0;
    EXPECT_TRUE(raw("4294967295").getUInt(u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_TRUE(raw("-9223372036854775808").getInt64(ll));
    EXPECT_EQ(ll, -9223372036854775807LL - 1);
    EXPECT_TRUE(raw("18446744073709551615").getUInt64(ull));
    EXPECT_EQ(ull, 18446744073709551615ULL);

    UniStr s("keep");
    EXPECT_TRUE(raw("\"\"").getString(s));
    EXPECT_TRUE(s.isEmpty());
    s = "keep";
    EXPECT_FALSE(raw("12").getString(s));
    EXPECT_FALSE(raw("null").getString(s));
    EXPECT_EQ(s, "keep");
}

// The readers convert common numbers without the C library but must give
// exactly what it gives, at the edges of each type too.
TEST(JsonPrimitive, NumberReadersMatchTheCLibrary) {
    const char* texts[] = {
        "0", "-0", "7", "-12", "2147483647", "2147483648", "-2147483649", "4294967296",
        "123456789012345678", "-123456789012345678", "1234567890123456789", "-9223372036854775809",
        "18446744073709551616", "12.7", "-0.5", "1e3", "2.5E-3", "1.7976931348623157e308",
        "123456789012345678901234567890",
        // Short decimals (read without a general conversion).
        "0.1", "-0.0", "76.7", "45.123456", "3.14159265358979", "999999999999999",
        "-99999999999999.9", "0.000000000000001", "1234567890123456", "9007199254740993"};
    for (const char* t : texts) {
        const JSON_primitive p = raw(t);
        int i = 0;
        unsigned int u = 0;
        long long ll = 0;
        unsigned long long ull = 0;
        double d = 0;
        ASSERT_TRUE(p.getInt(i) && p.getUInt(u) && p.getInt64(ll) && p.getUInt64(ull) &&
                    p.getDouble(d))
            << t;
        EXPECT_EQ(i, static_cast<int>(std::strtol(t, nullptr, 10))) << t;
        EXPECT_EQ(u, static_cast<unsigned int>(std::strtoul(t, nullptr, 10))) << t;
        EXPECT_EQ(ll, std::strtoll(t, nullptr, 10)) << t;
        EXPECT_EQ(ull, std::strtoull(t, nullptr, 10)) << t;
        EXPECT_EQ(d, std::strtod(t, nullptr)) << t;
    }
}

// The shortest text that reads back as the same double, a whole number with
// ".0": every double set is read back unchanged, by our reader and by strtod.
TEST(JsonPrimitive, DoublesPrintAsTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {76.7, "76.7"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-3.25, "-3.25"},
        {1e-7, "1e-07"},
        {-2.5e-10, "-2.5e-10"},
        {0.1234567, "0.1234567"},
        {1.2345678901234567, "1.2345678901234567"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1e300, "1e+300"},
        // Whole numbers keep a decimal point, however large.
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {4.0, "4.0"},
        {-17.0, "-17.0"},
        {1700000000.0, "1700000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {-1e18, "-1000000000000000000.0"},
        {1e22, "1e+22"},
    };
    for (const Case& c : cases) {
        const JSON_primitive p(c.value);
        EXPECT_EQ(text(p), c.text) << c.value;
        double back = 0;
        ASSERT_TRUE(p.getDouble(back)) << text(p);
        EXPECT_EQ(back, c.value) << text(p);
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text(p);
        // And through the text a peer reads.
        EXPECT_EQ(std::strtod(text(p).c_str(), nullptr), c.value) << text(p);
        // A whole number still reads as one.
        long long whole = 0;
        if (c.value == std::trunc(c.value) && std::fabs(c.value) <= 1e18) {
            ASSERT_TRUE(p.getInt64(whole)) << text(p);
            EXPECT_EQ(whole, static_cast<long long>(c.value)) << text(p);
        }
    }
    JSON_array array;
    array.addDouble(1e-7);
    array.setDouble(1, 76.7);
    array.addDouble(3);
    EXPECT_EQ(text(array), "[1e-07,76.7,3.0]");
}

TEST(JsonPrimitive, LoneQuoteIsNoString) {
    // A single double quote both begins and ends with a quote, but holds no
    // content: it is refused, and the primitive keeps its text.
    JSON_primitive p;
    EXPECT_EQ(p.parseAt(UniStr("\""), 0), -1);
    EXPECT_FALSE(p.fromString(UniStr("\"")));
    EXPECT_EQ(text(p), "null");
    UniStr s("keep");
    EXPECT_FALSE(p.getString(s));
    EXPECT_EQ(s, "keep");
}

TEST(JsonObject, LookupsIgnoreCaseAndSurroundingQuotes) {
    JSON_object object = parsedObject(
        R"({"Name":12.7,"digits":"12","nothing":null,"empty":"","a":1,"A":2,"o":{},"l":[]})");
    bool found = false;
    EXPECT_EQ(object.getInt(UniStr("name"), &found), 12);
    EXPECT_TRUE(found);
    EXPECT_EQ(object.getInt(UniStr(" \"NAME\" "), &found), 12);
    EXPECT_EQ(object.getInt(UniStr("digits"), &found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(object.getDouble(UniStr("nothing"), &found), -1.0);
    EXPECT_FALSE(found);
    EXPECT_EQ(object.getString(UniStr("empty"), &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(object.getInt(UniStr("A")), 1);  // the first of a and A

    // Defaults of absent members.
    EXPECT_FALSE(object.getBool(UniStr("x"), &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(object.getUInt(UniStr("x")), 0u);
    EXPECT_EQ(object.getInt64(UniStr("x")), -1);
    EXPECT_EQ(object.getUInt64(UniStr("x")), 0u);
    EXPECT_EQ(object.getString(UniStr("x")), "");

    EXPECT_TRUE(object.hasMember(UniStr("O"), JSON_abstract::TYPE_OBJECT));
    EXPECT_FALSE(object.hasMember(UniStr("o"), JSON_abstract::TYPE_ARRAY));
    EXPECT_EQ(object.getMember(UniStr("missing")), nullptr);
    EXPECT_NE(object.getPrimitive(UniStr("a")), nullptr);
    EXPECT_EQ(object.getPrimitive(UniStr("o")), nullptr);

    // Absent or mistyped containers give the shared empty values.
    EXPECT_NE(object.getObject(UniStr("o"), &found), JSON_object::emptyObject());
    EXPECT_TRUE(found);
    EXPECT_EQ(object.getObject(UniStr("l"), &found), JSON_object::emptyObject());
    EXPECT_FALSE(found);
    EXPECT_EQ(object.getArray(UniStr("o")), JSON_object::emptyArray());
    EXPECT_EQ(JSON_object::emptyObject()->getCount(), 0);

    EXPECT_TRUE(object.remove(UniStr("a")));  // the last match: A
    EXPECT_EQ(object.getInt(UniStr("a")), 1);
    EXPECT_TRUE(object.remove(UniStr("a")));
    EXPECT_FALSE(object.hasMember(UniStr("a")));
    EXPECT_FALSE(object.remove(UniStr("a")));
}

TEST(JsonObject, SetReplacesInPlaceOrAppends) {
    JSON_object object = parsedObject(R"({"Alpha":1,"beta":2})");
    EXPECT_TRUE(object.set(UniStr("ALPHA"), JSON_primitive("x")));
    EXPECT_TRUE(object.set(UniStr("\"gamma\""), JSON_array()));
    EXPECT_TRUE(object.setNull(UniStr("beta")));
    EXPECT_TRUE(object.setUndefined(UniStr("u")));
    EXPECT_EQ(text(object), R"({"Alpha":"x","beta":null,"gamma":[],"u":undefined})");
    UniStrList names = object.getNames();
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names.get(0), "Alpha");
    EXPECT_EQ(names.get(2), "gamma");

    // A member can be set from a part of its own value.
    JSON_object nested = parsedObject(R"({"n":{"inner":{"k":5}}})");
    nested.set(UniStr("n"), *nested.getObject(UniStr("n"))->getObject(UniStr("inner")));
    EXPECT_EQ(text(nested), R"({"n":{"k":5}})");
}

TEST(JsonObject, AppendAddsAMemberWithoutLookingForItsName) {
    JSON_object object = parsedObject(R"({"a":1})");
    EXPECT_TRUE(object.append(UniStr("b"), JSON_primitive(2)));
    EXPECT_TRUE(object.append(UniStr("A"), JSON_array()));
    EXPECT_EQ(text(object), R"({"a":1,"b":2,"A":[]})");
    // Lookups still take the first of the name.
    EXPECT_EQ(object.getInt(UniStr("a")), 1);
    JSON_object again;
    EXPECT_TRUE(again.fromString(object.toString()));
    EXPECT_EQ(again.getCount(), 3);
}

TEST(JsonObject, CopiesAreDeepAndLengthsExact) {
    JSON_object object = parsedObject(R"({"a":[1,{"b":"c"}],"d":{}})");
    JSON_object copy(object);
    JSON_object assigned;
    assigned = object;
    const JSON_object& alias = assigned;
    assigned = alias;  // assignment to itself keeps the members
    object.getArray(UniStr("a"))->addInt(2);
    object.clear();
    EXPECT_EQ(text(copy), R"({"a":[1,{"b":"c"}],"d":{}})");
    EXPECT_EQ(text(assigned), text(copy));
    std::unique_ptr<JSON_abstract> cloned(copy.clone());
    EXPECT_EQ(text(*cloned), text(copy));

    EXPECT_EQ(JSON_object().getTextLength(), 2);
    EXPECT_EQ(JSON_array().getTextLength(), 2);
    JSON_object holder;
    holder.set(UniStr("a"), JSON_array());
    EXPECT_EQ(holder.getTextLength(), 8);
    EXPECT_EQ(text(holder), R"({"a":[]})");
}

// A parsed tree's members and elements keep their addresses through edits of
// the containers that hold them: callers keep pointers to them.
TEST(JsonObject, ChildrenKeepTheirAddressesThroughEdits) {
    JSON_object object = parsedObject(
        R"({"a":1,"list":[10,"twenty-characters-ok",{"k":"v"}],"o":{"x":true},"z":"long text here"})");
    JSON_member* a = object.findMember(UniStr("a"));
    JSON_array* list = object.getArray(UniStr("list"));
    JSON_abstract* twenty = list->getElement(1, JSON_abstract::TYPE_PRIMITIVE);
    JSON_object* inList = list->getObject(2);
    JSON_object* o = object.getObject(UniStr("o"));
    JSON_primitive* z = object.getPrimitive(UniStr("z"));
    ASSERT_TRUE(a && list && twenty && inList && o && z);

    for (int i = 0; i < 20; ++i)
        object.set(UniStr(("n" + std::to_string(i)).c_str()), JSON_primitive(i));
    EXPECT_TRUE(object.remove(UniStr("a")) && object.remove(UniStr("n3")));
    list->addString(UniStr("added"));
    list->set(0, JSON_primitive("replaced and longer than eight"));
    o->set(UniStr("y"), JSON_array());
    inList->set(UniStr("k"), JSON_primitive(2.5));

    EXPECT_EQ(object.getArray(UniStr("list")), list);
    EXPECT_EQ(list->getElement(1, JSON_abstract::TYPE_PRIMITIVE), twenty);
    EXPECT_EQ(list->getObject(2), inList);
    EXPECT_EQ(object.getObject(UniStr("o")), o);
    EXPECT_EQ(object.getPrimitive(UniStr("z")), z);
    EXPECT_EQ(text(*twenty), "\"twenty-characters-ok\"");
    EXPECT_EQ(text(*z), "\"long text here\"");
    EXPECT_EQ(text(*list),
              R"(["replaced and longer than eight","twenty-characters-ok",{"k":2.5},"added"])");
    EXPECT_EQ(text(*o), R"({"x":true,"y":[]})");
    EXPECT_EQ(object.getCount(), 22);
    EXPECT_EQ(object.getInt(UniStr("n19")), 19);

    // A member's value is replaced where it is, and a copy is a tree of its own.
    JSON_member* zMember = object.findMember(UniStr("z"));
    zMember->setValue(*list);
    EXPECT_EQ(zMember->getValue(), static_cast<JSON_abstract*>(z));
    EXPECT_EQ(z->getType(), JSON_abstract::TYPE_ARRAY);
    const JSON_object copy(object);
    object.clear();
    EXPECT_EQ(copy.getArray(UniStr("z"))->getString(3), "added");
    EXPECT_EQ(copy.getObject(UniStr("o"))->getBool(UniStr("x")), true);
}

TEST(JsonArray, HolesStayInsideTheArray) {
    JSON_array array;
    EXPECT_TRUE(array.setInt(3, 7));
    EXPECT_EQ(array.getCount(), 4);
    EXPECT_EQ(text(array), "[undefined,undefined,undefined,7]");
    EXPECT_TRUE(array.removeAt(3));
    EXPECT_EQ(array.getCount(), 0);
    EXPECT_TRUE(array.removeAt(-1));  // the last position of an empty array
    EXPECT_FALSE(array.removeAt(0));

    JSON_array numbers;
    ASSERT_TRUE(numbers.fromString(UniStr("[1,2,3]")));
    EXPECT_TRUE(numbers.removeAt(1));
    EXPECT_EQ(numbers.getCount(), 3);
    EXPECT_EQ(text(numbers), "[1,undefined,3]");
    EXPECT_FALSE(numbers.removeAt(5));
    EXPECT_FALSE(numbers.removeAt(-2));

    JSON_primitive hole;
    hole.setUndefined();
    JSON_array withHole;
    withHole.addInt(1);
    withHole.set(2, JSON_primitive(2));
    EXPECT_EQ(text(withHole), "[1,undefined,2]");
    EXPECT_TRUE(withHole.set(2, hole));
    EXPECT_EQ(text(withHole), "[1]");
    EXPECT_TRUE(withHole.set(5, hole));  // past the end: nothing changes
    EXPECT_TRUE(withHole.set(-1, JSON_primitive(9)));
    EXPECT_TRUE(withHole.add(hole));
    EXPECT_EQ(text(withHole), "[1]");
    withHole.addInt(2);
    withHole.set(0, hole);  // an inner hole is stored
    EXPECT_EQ(text(withHole), "[undefined,2]");
}

TEST(JsonArray, AddCopiesAndGettersCheckTypes) {
    JSON_array array;
    JSON_object object;
    object.set(UniStr("k"), JSON_primitive(1));
    JSON_array inner;
    inner.addString(UniStr("s"));
    EXPECT_TRUE(array.add(object));
    EXPECT_TRUE(array.add(inner));
    EXPECT_TRUE(array.add(JSON_primitive(5)));
    object.clear();
    inner.clear();
    EXPECT_TRUE(array.addBool(true));
    EXPECT_TRUE(array.addUInt(3));
    EXPECT_TRUE(array.addInt64(-4));
    EXPECT_TRUE(array.addUInt64(5));
    EXPECT_TRUE(array.addDouble(0.5));
    UniStrList list;
    list.add(UniStr("a\"b"));
    list.add(UniStr("c"));
    EXPECT_TRUE(array.addStrings(list));
    EXPECT_EQ(text(array), R"([{"k":1},["s"],5,true,3,-4,5,0.5,"a\"b","c"])");

    bool found = false;
    EXPECT_EQ(array.getObject(0, &found)->getInt(UniStr("k")), 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(array.getObject(1, &found), JSON_array::emptyObject());
    EXPECT_FALSE(found);
    EXPECT_EQ(array.getArray(1)->getString(0), "s");
    EXPECT_EQ(array.getArray(99), JSON_array::emptyArray());
    EXPECT_EQ(array.getElement(2, JSON_abstract::TYPE_ANY), nullptr);
    EXPECT_NE(array.getElement(2, JSON_abstract::TYPE_PRIMITIVE), nullptr);
    EXPECT_EQ(array.getInt(2), 5);
    EXPECT_TRUE(array.getBool(3));
    EXPECT_EQ(array.getUInt(4), 3u);
    EXPECT_EQ(array.getInt64(5), -4);
    EXPECT_EQ(array.getUInt64(6), 5u);
    EXPECT_EQ(array.getDouble(7), 0.5);
    EXPECT_EQ(array.getString(8), "a\"b");
    EXPECT_EQ(array.getInt(0, &found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(array.getInt(-1, &found), -1);
    EXPECT_FALSE(found);

    UniStrList strings = array.toStringList();
    ASSERT_EQ(strings.size(), 10);
    EXPECT_EQ(strings.get(0), "{\"k\":1}");
    EXPECT_EQ(strings.get(2), "5");
    EXPECT_EQ(strings.get(8), "a\"b");

    JSON_array typed;
    typed.setBool(0, true);
    typed.setUInt(1, 1);
    typed.setInt64(2, 2);
    typed.setUInt64(3, 3);
    typed.setDouble(4, 4);
    typed.setString(5, UniStr("5"));
    EXPECT_EQ(text(typed), R"([true,1,2,3,4.0,"5"])");
}

TEST(JsonSetInt, SetsOrAppendsAnIntMember) {
    JSON_object color;
    EXPECT_TRUE(jsonSetInt(&color, "r", 1));
    EXPECT_TRUE(jsonSetInt(&color, "g", 2));
    EXPECT_TRUE(jsonSetInt(&color, "b", 3));
    EXPECT_TRUE(jsonSetInt(&color, "G", 20));
    EXPECT_EQ(text(color), R"({"r":1,"g":20,"b":3})");
    EXPECT_FALSE(jsonSetInt(nullptr, "r", 1));
    EXPECT_FALSE(jsonSetInt(&color, nullptr, 1));
}

}  // namespace
