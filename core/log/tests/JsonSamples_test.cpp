// The documents that the JSON benchmark measures (channel commands and events,
// contact directories up to 16 MB) print back exactly as the model printed
// them when its printed form was pinned: the hashes below were taken from
// that printer. Also: parsed trees stay sound when they are edited, copied,
// cleared and read into again, in every part.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/tests/JsonSampleDocuments.h"

namespace {

using json_samples::fnv1a;

constexpr uint64_t kFnvStart = 0xCBF29CE484222325ULL;

std::string printed(const JSON_abstract& value) {
    return std::string(value.toString().view());
}

JSON_object parsed(const std::string& text) {
    JSON_object object;
    EXPECT_TRUE(object.fromText(text.data(), static_cast<int>(text.size())));
    return object;
}

// Parses, prints, and checks that the printed text reads back into a tree
// that prints the same, and that copies print the same too.
std::string printedAndStable(const std::string& text, bool withCopies) {
    JSON_object object;
    EXPECT_TRUE(object.fromText(text.data(), static_cast<int>(text.size())));
    const std::string out = printed(object);
    EXPECT_EQ(object.getTextLength(), static_cast<int>(out.size()));
    JSON_object again;
    EXPECT_TRUE(again.fromText(out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(printed(again), out);
    if (withCopies) {
        const JSON_object copy(object);
        EXPECT_EQ(printed(copy), out);
        const std::unique_ptr<JSON_abstract> clone(object.clone());
        EXPECT_EQ(printed(*clone), out);
    }
    return out;
}

TEST(JsonSamples, ChannelMessagesPrintAsPinned) {
    const std::vector<std::string> messages = json_samples::channelMessages(10000);
    uint64_t inputHash = kFnvStart;
    uint64_t printedHash = kFnvStart;
    size_t bytes = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string& text = messages[i];
        bytes += text.size();
        inputHash = fnv1a(text.data(), text.size(), inputHash);
        const std::string out = printedAndStable(text, i % 100 == 0);
        printedHash = fnv1a(out.data(), out.size(), printedHash);
    }
    // The generator still makes the same documents...
    EXPECT_EQ(bytes, 2583109u);
    EXPECT_EQ(inputHash, 0xdcba0b59c30cfbc1ULL);
    // ...and they print as they did.
    EXPECT_EQ(printedHash, 0x834c37bca0b787e3ULL);
}

TEST(JsonSamples, ContactDirectoriesPrintAsPinned) {
    struct Case {
        size_t target;
        size_t bytes;
        uint64_t inputHash;
        uint64_t printedHash;
    };
    const Case cases[] = {
        {16 * 1024, 16414, 0xfb27907deb78df4cULL, 0xa08de3229fff39f4ULL},
        {256 * 1024, 262496, 0x123fe3b73765e97aULL, 0xcd9dcf43d7b101e0ULL},
        {1024 * 1024, 1049119, 0x82018701823279daULL, 0xa25723cf4efc55caULL},
        {16 * 1024 * 1024, 16777779, 0x4f131815cccba284ULL, 0x011f83c08fd79f10ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string text = json_samples::contactDirectory(c.target);
        EXPECT_EQ(text.size(), c.bytes);
        EXPECT_EQ(fnv1a(text.data(), text.size()), c.inputHash);
        const std::string out = printedAndStable(text, c.target <= 1024 * 1024);
        EXPECT_EQ(fnv1a(out.data(), out.size()), c.printedHash);
    }
}

// Parsed trees live in an arena of the top container; every edit in any part
// of them must still work as on a tree built by hand.
TEST(JsonSamples, ParsedTreesStaySoundUnderEdits) {
    const std::string text = json_samples::contactDirectory(8 * 1024);
    JSON_object root = parsed(text);
    JSON_array* contacts = root.getArray(UniStr("contacts"));
    ASSERT_GT(contacts->getCount(), 3);

    // Pointers into the tree stay valid while other parts grow.
    JSON_object* first = contacts->getObject(0);
    JSON_member* firstMember = first->getMemberAt(0);
    const std::string firstName(first->getString(UniStr("firstName")).view());
    for (int i = 0; i < 40; ++i) first->set(UniStr("extra") + i, JSON_primitive(i));
    EXPECT_EQ(first->getMemberAt(0), firstMember);
    EXPECT_EQ(std::string(first->getString(UniStr("FIRSTNAME")).view()), firstName);
    EXPECT_EQ(first->getInt(UniStr("extra39")), 39);

    // Replacing, removing and adding in parsed containers.
    first->set(UniStr("\"firstName\""), JSON_primitive(UniStr("Zo\xc3\xab")));
    EXPECT_EQ(std::string(first->getString(UniStr("firstname")).view()), "Zo\xc3\xab");
    EXPECT_TRUE(first->remove(UniStr("phones")));
    EXPECT_FALSE(first->hasMember(UniStr("phones")));
    JSON_array* geo = first->getObject(UniStr("address"))->getArray(UniStr("geo"));
    ASSERT_EQ(geo->getCount(), 2);
    EXPECT_TRUE(geo->setInt(4, 7));
    EXPECT_EQ(printed(*geo).substr(printed(*geo).size() - 22), "undefined,undefined,7]");
    EXPECT_TRUE(geo->removeAt(4));
    EXPECT_EQ(geo->getCount(), 2);
    const int count = contacts->getCount();
    EXPECT_TRUE(contacts->removeAt(1));
    EXPECT_EQ(contacts->getCount(), count);
    const auto* hole =
        static_cast<JSON_primitive*>(contacts->getElement(1, JSON_abstract::TYPE_PRIMITIVE));
    ASSERT_NE(hole, nullptr);
    EXPECT_TRUE(hole->isUndefined());
    EXPECT_TRUE(contacts->set(1, *first->getObject(UniStr("address"))));

    // A part read into again, and a part given a copy of another part.
    JSON_object* address = contacts->getObject(2)->getObject(UniStr("address"));
    ASSERT_TRUE(address->fromString(UniStr(R"({"city":"Bern","zip":"3000"})")));
    EXPECT_EQ(printed(*address), R"({"city":"Bern","zip":"3000"})");
    JSON_object* third = contacts->getObject(3);
    *third = *contacts->getObject(2);
    EXPECT_EQ(printed(*third), printed(*contacts->getObject(2)));

    // The whole tree still prints as text that reads back the same.
    const std::string out = printed(root);
    EXPECT_EQ(root.getTextLength(), static_cast<int>(out.size()));
    JSON_object again = parsed(out);
    EXPECT_EQ(printed(again), out);

    // Reading into the same object again replaces everything.
    ASSERT_TRUE(root.fromString(UniStr(R"({"a":[1,{"b":null}]})")));
    EXPECT_EQ(printed(root), R"({"a":[1,{"b":null}]})");
}

// Assigning a container a part of itself copies the part before the old
// content goes, so the part is never read after it was destroyed.
TEST(JsonSamples, AssigningAPartOfItselfKeepsThePart) {
    JSON_object object = parsed(R"({"keep":{"x":[1,2,{"y":"z"}]},"drop":true})");
    object = *object.getObject(UniStr("keep"));
    EXPECT_EQ(printed(object), R"({"x":[1,2,{"y":"z"}]})");

    JSON_array array;
    ASSERT_TRUE(array.fromString(UniStr(R"([[1,[2,3]],4])")));
    array = *array.getArray(0);
    EXPECT_EQ(printed(array), "[1,[2,3]]");

    JSON_member member(UniStr("m"), *object.getArray(UniStr("x")));
    const JSON_member& same = member;
    member = same;  // a no-op
    member.setValue(*static_cast<JSON_array*>(member.getValue())->getObject(2));
    EXPECT_EQ(std::string(member.toString().view()), R"("m":{"y":"z"})");
}

// A refused document leaves its container empty; one read after a refusal
// on the same container works as on a new one.
TEST(JsonSamples, RefusedDocumentsLeaveNothingBehind) {
    std::string text = json_samples::contactDirectory(4 * 1024);
    text.resize(text.size() - 2);  // the closing brackets go
    JSON_object object;
    EXPECT_FALSE(object.fromText(text.data(), static_cast<int>(text.size())));
    EXPECT_EQ(object.getCount(), 0);
    EXPECT_EQ(printed(object), "{}");
    ASSERT_TRUE(object.fromString(UniStr(R"({"ok":1})")));
    EXPECT_EQ(object.getInt(UniStr("ok")), 1);
    // parseAt keeps what the container had when the text is refused.
    EXPECT_EQ(object.parseAt(UniStr(R"({"more":[1,2})"), 0), -1);
    EXPECT_EQ(printed(object), R"({"ok":1})");
    EXPECT_GT(object.parseAt(UniStr(R"({"more":[1,2]})"), 0), 0);
    EXPECT_EQ(printed(object), R"({"ok":1,"more":[1,2]})");
}

}  // namespace
