// The entry from one window's property replies to an Application record or
// a skip with its log line, driven with hand-made replies as Xlib lays them
// out (format-32 items as longs).
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/WindowReplies.h"
#include "support/X11TestDesktop.h"

namespace {

using coregraphics::PropertyReply;
using coregraphics::WindowAtoms;
using coregraphics::WindowReplies;

// The numbers from 300 up keep clear of X's predefined atoms, which end at 68, so none collides
// with the small reply types such as 6 and 31 in the rows below.
constexpr uint64_t kUtf8 = 300;
// Deliberately missing from testAtoms(): a title of this type matches no atom the code is told
// about, and its row expects the title to be reported as not convertible.
constexpr uint64_t kCompoundText = 301;

// On a real display the server hands these numbers out at run time. Fixing them here lets the
// tests run with no X connection.
WindowAtoms testAtoms() {
    WindowAtoms atoms;
    atoms.utf8String = kUtf8;
    atoms.typeDesktop = 400;
    atoms.typeDock = 401;
    return atoms;
}

// Keeps the bytes a reply points into.
struct ReplyBytes {
    // A second cardinals() call on the same object replaces this vector, so a reply built earlier
    // from it then points at storage that is gone.
    std::vector<long> longs;
    std::string text;
};

// The reply borrows its data from keep, which must outlive it. items counts longs and bytes counts
// their memory: {1, 2, 3} gives items 3 and, with 8-byte longs, bytes 24. Tests later change one
// of these to build a reply that claims more than it holds.
PropertyReply cardinals(ReplyBytes* keep, std::vector<long> values, uint64_t type = 6) {
    // Moved before data() is taken, since the pointer must lead into the kept vector and not into
    // the parameter, which ends with the call.
    keep->longs = std::move(values);
    PropertyReply reply;
    reply.present = true;
    reply.type = type;
    reply.format = 32;
    reply.items = keep->longs.size();
    reply.data = reinterpret_cast<const unsigned char*>(keep->longs.data());
    reply.bytes = keep->longs.size() * sizeof(long);
    return reply;
}

// The format-8 counterpart, where items and bytes are both the length without a terminating NUL.
// An empty value still gives a present reply with zero items, which is not the same as an absent
// property: "empty title" and "no title" expect different log lines.
PropertyReply text(ReplyBytes* keep, std::string value, uint64_t type) {
    keep->text = std::move(value);
    PropertyReply reply;
    reply.present = true;
    reply.type = type;
    reply.format = 8;
    reply.items = keep->text.size();
    // Short text may sit inside the std::string object itself, so keep must stay at its address as
    // well as stay alive.
    reply.data = reinterpret_cast<const unsigned char*>(keep->text.data());
    reply.bytes = keep->text.size();
    return reply;
}

// One window's replies with the outcome they should give. Rows are filled by position, so a field
// added in the middle shifts the values after it. expectedLine is looked for inside the logged
// lines, which lets a row give just a beginning such as "Adding app[0]".
struct EntryCase {
    const char* label;
    bool viewable;
    uint64_t windowId;
    // A row that expects a record needs an item here, because the test body reads pid[0] for it.
    std::vector<long> pid;  // empty: no _NET_WM_PID
    uint64_t pidType;
    const char* owner;    // null: /proc unreadable
    const char* netName;  // null: absent
    // Read only when netName is given; rows without that property put 0 here.
    uint64_t netNameType;
    const char* wmName;  // null: absent
    uint64_t wmNameType;
    const char* expectedName;  // null: skipped
    const char* expectedLine;
};

// Record rows come first, then skips. Each skip row changes one input of the same valid window
// (viewable, ID 0x400001, pid 7 of type 6), so a failure points at one rule. The first row's
// 0x400001 is printed in decimal, 4194305. Both 0x80000000 rows lie one past 2147483647, the
// largest signed 32-bit value. In the malformed texts, c0 af is an overlong form and ff is a byte
// UTF-8 never uses.
const EntryCase kCases[] = {
    {"listed with title",
     true,
     0x400001,
     {4242},
     6,
     "xlogo",
     "Logo",
     kUtf8,
     "x",
     31,
     "xlogo - Logo",
     "Adding app[0]=\"xlogo - Logo\", window ID=4194305, PID=4242."},
    {"WM_NAME when no _NET_WM_NAME",
     true,
     0x400001,
     {7},
     6,
     "xclock",
     nullptr,
     0,
     "Clock",
     31,
     "xclock - Clock",
     "Adding app[0]"},
    {"Latin-1 WM_NAME",
     true,
     0x400001,
     {7},
     6,
     "xclock",
     nullptr,
     0,
     "caf\xe9",
     31,
     "xclock - caf\xc3\xa9",
     "Adding app[0]"},
    {"_NET_WM_NAME of another type falls back",
     true,
     0x400001,
     {7},
     6,
     "a",
     "N",
     31,
     "W",
     31,
     "a - W",
     "Adding app[0]"},
    {"no title",
     true,
     0x400001,
     {7},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     "a",
     "Window 0: Cannot get window name."},
    {"empty title", true, 0x400001, {7}, 6, "a", "", kUtf8, nullptr, 0, "a", "Adding app[0]"},
    {"malformed UTF-8 title",
     true,
     0x400001,
     {7},
     6,
     "a",
     "\xc0\xaf",
     kUtf8,
     nullptr,
     0,
     "a",
     "Window 0: Cannot convert window name."},
    {"compound text title",
     true,
     0x400001,
     {7},
     6,
     "a",
     nullptr,
     0,
     "t",
     kCompoundText,
     "a",
     "Window 0: Cannot convert window name."},
    {"owner unreadable",
     true,
     0x400001,
     {99},
     6,
     nullptr,
     "T",
     kUtf8,
     nullptr,
     0,
     "Process 99 - T",
     "Window 0: Cannot get application name."},
    {"owner empty",
     true,
     0x400001,
     {99},
     6,
     "",
     nullptr,
     0,
     nullptr,
     0,
     "Process 99",
     "Window 0: app name is empty, using default."},
    {"owner malformed",
     true,
     0x400001,
     {99},
     6,
     "\xff",
     nullptr,
     0,
     nullptr,
     0,
     "Process 99",
     "Window 0: Cannot convert application name."},
    {"not viewable",
     false,
     0x400001,
     {7},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: invalid sharingState=0."},
    {"window 0",
     true,
     0,
     {7},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: invalid ID."},
    {"window past 32 bits",
     true,
     0x80000000ULL,
     {7},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: Failed to get ID."},
    {"no pid",
     true,
     0x400001,
     {},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: pidRef == NULL."},
    {"pid of another type",
     true,
     0x400001,
     {7},
     31,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: Failed to get PID."},
    {"pid past a signed int",
     true,
     0x400001,
     {0x80000000L},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: Failed to get PID."},
    {"pid 0",
     true,
     0x400001,
     {0},
     6,
     "a",
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     "Skipping window 0: invalid PID."},
};

class WindowRepliesEntry : public testing::TestWithParam<EntryCase> {};

// Turns a row into replies, runs applicationFromReplies() once and checks the log, then the record
// or its absence.
TEST_P(WindowRepliesEntry, RecordOrSkipWithItsLine) {
    const EntryCase& c = GetParam();
    x11_test::CapturedLog log("WindowRepliesTest");
    // One keeper for each property: two titles sharing one would leave the first reply pointing at
    // replaced text.
    ReplyBytes pidBytes, netBytes, wmBytes;
    WindowReplies replies;
    replies.windowId = c.windowId;
    replies.hasAttributes = true;
    replies.viewable = c.viewable;
    // A reply left at its default stands for an absent property. The pid rows keep the two
    // failures apart: an absent one logs "pidRef == NULL", a present but unusable one "Failed to
    // get PID".
    if (!c.pid.empty()) replies.pid = cardinals(&pidBytes, c.pid, c.pidType);
    if (c.netName != nullptr) replies.netWmName = text(&netBytes, c.netName, c.netNameType);
    // Type 31 text is taken as Latin-1, so the byte e9 in the "caf" row has to come back as the
    // two UTF-8 bytes c3 a9.
    if (c.wmName != nullptr) replies.wmName = text(&wmBytes, c.wmName, c.wmNameType);
    // No record row uses pid 0, so a lookup that was never made fails the comparison further down.
    uint32_t askedPid = 0;
    // Stands in for reading the process's name. Null becomes nullopt and "" an empty string; both
    // end in the name "Process 99" but with different log lines.
    auto owner = [&](uint32_t pid) -> std::optional<std::string> {
        askedPid = pid;
        if (c.owner == nullptr) return std::nullopt;
        return std::string(c.owner);
    };
    UniRef<Application> application = UniRef<Application>::adopt(
        coregraphics::applicationFromReplies(replies, testAtoms(), owner, log.logger()));
    // Checked ahead of the branch, since skipped and accepted windows alike must leave their line.
    EXPECT_TRUE(log.has(c.expectedLine)) << log.text();
    if (c.expectedName == nullptr) {
        EXPECT_FALSE(application);
        return;
    }
    ASSERT_TRUE(application);
    EXPECT_STREQ(application->name().c_str(), c.expectedName);
    EXPECT_EQ(application->windowHandle(), c.windowId);
    EXPECT_EQ(application->processId(), static_cast<uint64_t>(c.pid[0]));
    // The lookup must be asked for the window's own pid, also in the rows where it finds no name.
    EXPECT_EQ(askedPid, static_cast<uint32_t>(c.pid[0]));
    // Thread 0, no full-screen grab and key -1 are the same for every record row, whatever the
    // replies hold.
    EXPECT_EQ(application->threadId(), 0u);
    EXPECT_FALSE(application->grabFullScreen());
    EXPECT_EQ(application->key(), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowRepliesEntry, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EntryCase>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p != '\0'; ++p) {
                                 // gtest takes only letters, digits and underscores in these
                                 // names, so "pid 0" becomes "pid_0". Labels must still differ
                                 // after this, as gtest refuses duplicates. The cast is needed
                                 // because isalnum() is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(WindowReplies, NoAttributesIsNoSharingState) {
    x11_test::CapturedLog log("WindowRepliesTest");
    WindowReplies replies;
    // Position and ID differ on purpose: the expected line says "window 3", so the log names a
    // window by its place in the list and not by its ID 5.
    replies.position = 3;
    replies.windowId = 5;
    EXPECT_EQ(coregraphics::applicationFromReplies(replies, testAtoms(), nullptr, log.logger()),
              nullptr);
    EXPECT_TRUE(log.has("Skipping window 3: sharingStateRef == NULL.")) << log.text();
}

// A text of 255 bytes is kept whole, while one of 256 is refused and not cut. In the second pass
// owner and title both fail, which leaves the default name.
TEST(WindowReplies, NamesOfThe255ByteBuffer) {
    x11_test::CapturedLog log("WindowRepliesTest");
    for (size_t length : {size_t{255}, size_t{256}}) {
        ReplyBytes pidBytes, netBytes;
        WindowReplies replies;
        replies.windowId = 9;
        replies.hasAttributes = replies.viewable = true;
        replies.pid = cardinals(&pidBytes, {12});
        replies.netWmName = text(&netBytes, std::string(length, 't'), kUtf8);
        auto owner = [&](uint32_t) -> std::optional<std::string> {
            return std::string(length, 'o');
        };
        UniRef<Application> application = UniRef<Application>::adopt(
            coregraphics::applicationFromReplies(replies, testAtoms(), owner, log.logger()));
        ASSERT_TRUE(application);
        // The joined name is 255 + 3 + 255 = 513 bytes, so the limit holds for each part and not
        // for the result.
        const std::string expected = length == 255
                                         ? std::string(255, 'o') + " - " + std::string(255, 't')
                                         : std::string("Process 12");
        EXPECT_EQ(application->name().c_str(), expected) << length;
    }
    // The log spans both passes. A count of 1 therefore means that the 256-byte pass complained
    // once and the 255-byte pass not at all.
    EXPECT_EQ(log.count("Cannot convert application name."), 1);
    EXPECT_EQ(log.count("Cannot convert window name."), 1);
}

TEST(WindowReplies, ReplyClaimingMoreThanItHoldsIsUnreadable) {
    x11_test::CapturedLog log("WindowRepliesTest");
    ReplyBytes pidBytes, netBytes;
    WindowReplies replies;
    replies.windowId = 9;
    replies.hasAttributes = replies.viewable = true;
    replies.pid = cardinals(&pidBytes, {12});
    // One item needs sizeof(long) bytes. The buffer behind the pointer does hold the whole 12, so
    // the pid is refused purely because bytes says 2.
    replies.pid.bytes = 2;
    EXPECT_EQ(coregraphics::applicationFromReplies(replies, testAtoms(), nullptr, log.logger()),
              nullptr);
    EXPECT_TRUE(log.has("Failed to get PID.")) << log.text();
    // Refilling pidBytes is fine here, as the reply that pointed into it is replaced by the same
    // statement.
    replies.pid = cardinals(&pidBytes, {12});
    replies.netWmName = text(&netBytes, "abc", kUtf8);
    // With 300 items claimed and 3 bytes held, the title is dropped as a whole; the "abc" that did
    // arrive must not show up in the name.
    replies.netWmName.items = 300;  // the rest did not fit the read
    UniRef<Application> application = UniRef<Application>::adopt(
        coregraphics::applicationFromReplies(replies, testAtoms(), nullptr, log.logger()));
    ASSERT_TRUE(application);
    EXPECT_STREQ(application->name().c_str(), "Process 12");
    EXPECT_TRUE(log.has("Window 0: Cannot convert window name.")) << log.text();
}

TEST(WindowReplies, StackingReversedAndDesktopElements) {
    const WindowAtoms atoms = testAtoms();
    ReplyBytes bytes;
    // The stacking list comes bottom window first and is turned round, so {1, 2, 3} gives {3, 2,
    // 1}. The single ReplyBytes can serve the whole test because each reply is used up before the
    // next one is built.
    EXPECT_EQ(coregraphics::frontToBack(cardinals(&bytes, {1, 2, 3}, 33), atoms),
              (std::vector<uint64_t>{3, 2, 1}));
    // The same kind of items under type 6 instead of 33 is no window list and gives an empty
    // result.
    EXPECT_TRUE(coregraphics::frontToBack(cardinals(&bytes, {1, 2}, 6), atoms).empty());
    PropertyReply shortReply = cardinals(&bytes, {1, 2}, 33);
    // Two items with memory for one: the list is refused entirely, not shortened to its first
    // window.
    shortReply.bytes = sizeof(long);
    EXPECT_TRUE(coregraphics::frontToBack(shortReply, atoms).empty());
    // The known type stands second, behind the unknown 77, so the check has to look past the first
    // entry.
    EXPECT_TRUE(coregraphics::isDesktopElement(cardinals(&bytes, {77, 401}, 4), atoms));
    EXPECT_TRUE(coregraphics::isDesktopElement(cardinals(&bytes, {400}, 4), atoms));
    EXPECT_FALSE(coregraphics::isDesktopElement(cardinals(&bytes, {77}, 4), atoms));
    EXPECT_FALSE(coregraphics::isDesktopElement(PropertyReply{}, atoms));
}

TEST(ApplicationRecord, FieldsTextsAndIdentity) {
    UniRef<Application> app =
        UniRef<Application>::adopt(new Application(UniStr("xlogo - A"), 0x1a2b, 0, 77, false));
    UniRef<Application> desktop = UniRef<Application>::adopt(Application::createDesktop());
    // The position in this array is the field index, and the two text arrays below follow the same
    // order. The handle reads back as hexadecimal with 0x, the other numbers as decimal and the
    // flag as 0 or 1.
    const char* names[] = {"name", "window_handle", "thread_id", "process_id", "grabfullscreen"};
    const char* texts[] = {"xlogo - A", "0x1a2b", "0", "77", "0"};
    const char* desktopTexts[] = {"Desktop", "0x0", "0", "1", "1"};
    EXPECT_EQ(app->getFieldCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(app->getFieldIndex(UniStr(names[i])), i);
        EXPECT_STREQ(app->getValue(i).c_str(), texts[i]);
        EXPECT_STREQ(desktop->getValue(i).c_str(), desktopTexts[i]);
    }
    EXPECT_EQ(app->getFieldIndex(UniStr("title")), -1);
    // Field names are case-sensitive, unlike the comparison of name values below.
    EXPECT_FALSE(app->hasField(UniStr("Name")));
    // Index 5 is one past the last field and yields empty text.
    EXPECT_STREQ(app->getValue(5).c_str(), "");
    EXPECT_FALSE(app->setValue(UniStr("name"), UniStr("x")));
    UniRef<Application> renamed =
        UniRef<Application>::adopt(new Application(UniStr("XLOGO - B"), 0x1a2b, 0, 77, false));
    // The two differ in name but share handle, thread and process, so equality does not look at
    // the title.
    EXPECT_TRUE(*app == *renamed);
    EXPECT_FALSE(*app == *desktop);
    // The reverse case: another handle and process, and a name that differs only in case. Field 0
    // must compare as equal.
    UniRef<Application> upper =
        UniRef<Application>::adopt(new Application(UniStr("XLOGO - A"), 1, 0, 2, false));
    EXPECT_EQ(app->compareField(0, upper.get()), 0);
    // With case set aside, "Desktop" sorts ahead of "xlogo - A".
    EXPECT_LT(desktop->compareField(0, app.get()), 0);
    UniRef<UniRecord> copy = UniRef<UniRecord>::adopt(app->clone());
    EXPECT_STREQ(copy->getValue(1).c_str(), "0x1a2b");
    EXPECT_STREQ(copy->getValue(0).c_str(), "xlogo - A");
}

}  // namespace
