#include "chat/log/ChatLogger.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/object/UniRef.h"
#include "base/time/UniDate.h"
#include "chat/log/ChatLogFile.h"
#include "chat/log/ChatMsg.h"
#include "support/MemoryChatRecording.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

UniDate dateOf(int year, int month, int day, int hour, int minute, int second) {
    return UniDate(year, month, day, hour, minute, second, 0, -1, 0, UniDate::LAYOUT_RFC1123);
}

ChatMsg* messageOf(const char* author, int direction, const char* body, int second = 5) {
    return new ChatMsg(dateOf(2016, 3, 1, 10, 4, second), UniStr(author), direction, UniStr(body));
}

std::string lineOf(const char* author, const char* direction, const char* body, int second = 5) {
    char date[32];
    std::snprintf(date, sizeof(date), "2016-03-01 10:04:%02d", second);
    return std::string(date) + "\t" + author + "\t" + direction + "\t" + body + "\n";
}

// A chat log over a recording whose chat file lies in a scratch folder.
struct ChatFixture {
    ScratchFolder folder;
    std::string path = folder / "20160301-100405-000.txt";
    UniRef<MemoryChatRecording> recording =
        UniRef<MemoryChatRecording>::adopt(new MemoryChatRecording(path));

    UniRef<ChatLogger> open() { return UniRef<ChatLogger>::adopt(new ChatLogger(recording.get())); }
    std::string file() const { return test_files::readFile(path); }
    void write(const std::string& bytes) const { ASSERT_TRUE(test_files::writeFile(path, bytes)); }
};

ChatMsg* messageAt(ChatLogger& log, int index) {
    UniRecord* record = log.getAt(index);
    if (record != nullptr) record->release();
    return static_cast<ChatMsg*>(record);
}

TEST(ChatLogFileTest, LinesReadIntoMessages) {
    struct Case {
        std::string line;
        UniDate date;
        const char* author;
        int direction;
        const char* body;
    };
    const Case cases[] = {
        {"2016-03-01 10:04:05\tAnn\tOUTGOING\tHello", dateOf(2016, 3, 1, 10, 4, 5), "Ann", 1,
         "Hello"},
        {"2016-03-01 10:04:05\t  Bob \tincoming\t  hi there  ", dateOf(2016, 3, 1, 10, 4, 5), "Bob",
         0, "hi there"},
        // Empty pieces of the date are skipped, missing ones are 0; pieces
        // after the fourth column are ignored.
        {"2016--3-1  1:2\tCy\tsideways\tx\textra", dateOf(2016, 3, 1, 1, 2, 0), "Cy", -1, "x"},
        {"2016-03-01 10:04:05\tA\\tB\toutgoing\tone\\ntwo \\\\ \\q", dateOf(2016, 3, 1, 10, 4, 5),
         "A\tB", 1, "one\ntwo \\ \\q"},
        {"\t\t\t", dateOf(0, 0, 0, 0, 0, 0), "", -1, ""},
        // The text ends at a NUL, and no blank stays before it.
        {std::string("2016-03-01 10:04:05\tAnn \0x\tincoming\thi \0rest", 44),
         dateOf(2016, 3, 1, 10, 4, 5), "Ann", 0, "hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UniRef<ChatMsg> message = UniRef<ChatMsg>::adopt(ChatLogFile::parseLine(c.line));
        ASSERT_NE(message.get(), nullptr);
        EXPECT_EQ(message->getDate().compare(c.date), 0);
        EXPECT_EQ(message->getDate().getMillisecond(), 0);
        EXPECT_STREQ(message->getAuthor().c_str(), c.author);
        EXPECT_EQ(message->getDirection(), c.direction);
        EXPECT_STREQ(message->getBody().c_str(), c.body);
    }
    for (const char* corrupt : {"2016-03-01 10:04:05\tAnn\toutgoing", "no tabs at all", ""}) {
        EXPECT_EQ(ChatLogFile::parseLine(corrupt), nullptr) << corrupt;
    }
}

TEST(ChatLogFileTest, MessagesWriteAsLinesWithEscapes) {
    struct Case {
        int direction;
        const char* author;
        const char* body;
        const char* line;
    };
    const Case cases[] = {
        {1, "Ann", "Hello", "2016-03-01 10:04:05\tAnn\toutgoing\tHello\n"},
        {0, "Bob", "", "2016-03-01 10:04:05\tBob\tincoming\t\n"},
        {7, "", "x", "2016-03-01 10:04:05\t\t\tx\n"},
        {0, "Eve\tAdmin", "a\nb\r\\", "2016-03-01 10:04:05\tEve\\tAdmin\tincoming\ta\\nb\\r\\\\\n"},
    };
    for (const Case& c : cases) {
        UniRef<ChatMsg> message = UniRef<ChatMsg>::adopt(messageOf(c.author, c.direction, c.body));
        std::string line;
        ChatLogFile::appendLine(line, *message);
        EXPECT_EQ(line, c.line);
        UniRef<ChatMsg> again =
            UniRef<ChatMsg>::adopt(ChatLogFile::parseLine(line.substr(0, line.size() - 1)));
        ASSERT_NE(again.get(), nullptr);
        EXPECT_STREQ(again->getAuthor().c_str(), c.author);
        EXPECT_STREQ(again->getBody().c_str(), c.body);
        EXPECT_EQ(again->getDirection(), c.direction == 0 || c.direction == 1 ? c.direction : -1);
    }
}

TEST(ChatMsgTest, FieldsByNameAndIndex) {
    UniRef<ChatMsg> message = UniRef<ChatMsg>::adopt(messageOf("Ann", 1, "Hello"));
    EXPECT_EQ(message->getFieldCount(), 4);
    struct Case {
        const char* name;
        int index;
        bool exact;
        const char* value;
    };
    const Case cases[] = {
        {"date", 0, true, "1 Mar 2016 10:04:05 GMT"},
        {"author", 1, true, "Ann"},
        {"msg_direction", 2, true, "outgoing"},
        {"msg_body", 3, true, "Hello"},
        {"dateOfMessage", 0, false, "1 Mar 2016 10:04:05 GMT"},
        {"msg_bodyText", 3, false, "Hello"},
        {"body", -1, false, ""},
        {"", -1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message->getFieldIndex(UniStr(c.name)), c.index);
        EXPECT_EQ(message->hasField(UniStr(c.name)), c.exact);
        EXPECT_STREQ(message->getValue(UniStr(c.name)).c_str(), c.value);
    }
    EXPECT_TRUE(message->getValue(4).isEmpty());
    EXPECT_TRUE(message->getFieldName(0).isEmpty());
    EXPECT_FALSE(message->setValue(UniStr("author"), UniStr("Mallory")));
    EXPECT_STREQ(message->getAuthor().c_str(), "Ann");

    UniRef<ChatMsg> other = UniRef<ChatMsg>::adopt(messageOf("ann", 0, "hello", 6));
    EXPECT_LT(message->compareField(0, other.get()), 0);
    EXPECT_EQ(message->compareField(1, other.get()), 0);
    EXPECT_EQ(message->compareField(2, other.get()), 1);
    EXPECT_EQ(message->compareField(3, other.get()), 0);
    EXPECT_EQ(message->compareField(9, other.get()), 0);

    message->setKey(7);
    UniRef<ChatMsg> copy = UniRef<ChatMsg>::adopt(static_cast<ChatMsg*>(message->clone()));
    EXPECT_FALSE(copy->hasKey());
    EXPECT_EQ(copy->getDate().compare(message->getDate()), 0);
    EXPECT_EQ(copy->getAuthor(), message->getAuthor());
    EXPECT_EQ(copy->getDirection(), 1);
    EXPECT_EQ(copy->getBody(), message->getBody());
}

TEST(ChatLoggerTest, LoadSkipsCorruptLinesAndKeepsTheFile) {
    ChatFixture f;
    const std::string text = lineOf("Ann", "OUTGOING", "Hello") + "\n" +
                             "2016-03-01 10:04:06\tonly\tthree\n" +
                             lineOf("Bob", "incoming", "Hi") + "\r\n";
    f.write(text);
    LogCapture log(ChatLogger::LOGGER_NAME, UniLogger::LEVEL_WARN);
    UniRef<ChatLogger> chat = f.open();
    EXPECT_TRUE(f.recording->hasTextChat);
    ASSERT_EQ(chat->getCount(), 2);
    EXPECT_STREQ(messageAt(*chat, 0)->getAuthor().c_str(), "Ann");
    EXPECT_EQ(messageAt(*chat, 0)->getDirection(), 1);
    EXPECT_STREQ(messageAt(*chat, 1)->getBody().c_str(), "Hi");
    EXPECT_EQ(log.total(), 1);
    EXPECT_TRUE(
        log.has("Chat log file is corrupted at line 3: \"2016-03-01 10:04:06\tonly\tthree\""));
    chat = nullptr;
    // Nothing was written: the file stays as it was, corrupt line and all.
    EXPECT_EQ(f.file(), text);
    EXPECT_EQ(f.recording->saves, 0);
}

TEST(ChatLoggerTest, MissingFileLoadsNothing) {
    ChatFixture f;
    UniRef<ChatLogger> chat = f.open();
    EXPECT_EQ(chat->getCount(), 0);
    EXPECT_FALSE(chat->load());
    struct stat info;
    EXPECT_NE(stat(f.path.c_str(), &info), 0);
}

TEST(ChatLoggerTest, AppendsGoToTheFileAsItIs) {
    struct Case {
        const char* name;
        std::string before;
        std::string kept;
    };
    const std::string two = lineOf("Ann", "outgoing", "one") + lineOf("Bob", "incoming", "two");
    const Case cases[] = {
        {"whole lines", two, two},
        // A last line cut by a crash is ended before the next message.
        {"cut last line", two + "2016-03-01 10:04:07\tAnn\toutg",
         two + "2016-03-01 10:04:07\tAnn\toutg\n"},
        {"no file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        if (!c.before.empty()) f.write(c.before);
        UniRef<ChatLogger> chat = f.open();
        EXPECT_TRUE(chat->add(UniRef<ChatMsg>::adopt(messageOf("Cy", 0, "three", 8)).get()));
        EXPECT_EQ(f.file(), c.kept + lineOf("Cy", "incoming", "three", 8));
        EXPECT_EQ(f.recording->saves, 1);
        EXPECT_TRUE(chat->add(UniRef<ChatMsg>::adopt(messageOf("Ann", 1, "four", 9)).get()));
        EXPECT_EQ(f.file(), c.kept + lineOf("Cy", "incoming", "three", 8) +
                                lineOf("Ann", "outgoing", "four", 9));
        EXPECT_EQ(f.recording->saves, 1);
    }
}

TEST(ChatLoggerTest, RewritesLeaveNoOlderBytes) {
    ChatFixture f;
    f.write(lineOf("Ann", "outgoing", "a rather long first message that gets shorter") +
            lineOf("Bob", "incoming", "second"));
    struct stat before;
    ASSERT_EQ(stat(f.path.c_str(), &before), 0);
    UniRef<ChatLogger> chat = f.open();
    UniRef<ChatMsg> shorter = UniRef<ChatMsg>::adopt(messageOf("Ann", 1, "short"));
    UniRecord* old = chat->getAt(0);
    ASSERT_TRUE(chat->replace(old, shorter.get()));
    old->release();
    EXPECT_EQ(shorter->key(), 0);
    const std::string expected =
        lineOf("Ann", "outgoing", "short") + lineOf("Bob", "incoming", "second");
    EXPECT_EQ(f.file(), expected);
    // A new file took the old one's place; no temporary file stays beside it.
    struct stat after;
    ASSERT_EQ(stat(f.path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(f.folder.names().size(), 1u);
    // Appends after the rewrite reach the new file.
    chat->add(UniRef<ChatMsg>::adopt(messageOf("Cy", 0, "third", 7)).get());
    EXPECT_EQ(f.file(), expected + lineOf("Cy", "incoming", "third", 7));
}

TEST(ChatLoggerTest, TheThousandAndFirstMessageDropsTheOldest) {
    ChatFixture f;
    UniRef<ChatLogger> chat = f.open();
    for (int i = 0; i <= ChatLogger::MAXIMUM; ++i) {
        const std::string body = "message " + std::to_string(i);
        ASSERT_TRUE(chat->add(UniRef<ChatMsg>::adopt(messageOf("Ann", 1, body.c_str())).get()));
    }
    ASSERT_EQ(chat->getCount(), ChatLogger::MAXIMUM);
    EXPECT_STREQ(messageAt(*chat, 0)->getBody().c_str(), "message 1");
    EXPECT_STREQ(messageAt(*chat, ChatLogger::MAXIMUM - 1)->getBody().c_str(), "message 1000");
    // Appends keep every line until the release cuts the file to the table.
    std::vector<std::string> lines = test_files::readLines(f.path);
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(lines.back() + "\n", lineOf("Ann", "outgoing", "message 1000"));
    chat = nullptr;
    lines = test_files::readLines(f.path);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front() + "\n", lineOf("Ann", "outgoing", "message 1"));

    // A longer file loads its newest messages only.
    std::string longer;
    for (int i = 0; i < 1005; ++i) longer += lineOf("Bob", "incoming", std::to_string(i).c_str());
    f.write(longer);
    chat = f.open();
    ASSERT_EQ(chat->getCount(), ChatLogger::MAXIMUM);
    EXPECT_STREQ(messageAt(*chat, 0)->getBody().c_str(), "5");
}

TEST(ChatLoggerTest, BatchesRewriteWhenTheyClose) {
    ChatFixture f;
    const std::string first = lineOf("Ann", "outgoing", "kept");
    f.write(first);
    UniRef<ChatLogger> chat = f.open();
    chat->changeUpdateCount(true);
    chat->changeUpdateCount(true);
    UniRef<ChatMsg> second = UniRef<ChatMsg>::adopt(messageOf("Bob", 0, "added", 6));
    chat->add(second.get());
    chat->add(UniRef<ChatMsg>::adopt(messageOf("Cy", 0, "removed", 7)).get());
    UniRecord* last = chat->getAt(2);
    EXPECT_TRUE(chat->remove(last));
    last->release();
    EXPECT_EQ(f.file(), first);
    EXPECT_EQ(chat->changeUpdateCount(false), 1);
    EXPECT_EQ(f.file(), first);
    EXPECT_EQ(chat->changeUpdateCount(false), 0);
    EXPECT_EQ(f.file(), first + lineOf("Bob", "incoming", "added", 6));
    // A batch that changed nothing writes nothing; removals outside a batch
    // wait for the next rewrite.
    EXPECT_TRUE(chat->remove(second.get()));
    chat->changeUpdateCount(true);
    chat->changeUpdateCount(false);
    EXPECT_EQ(f.file(), first + lineOf("Bob", "incoming", "added", 6));
    EXPECT_TRUE(chat->removeAll());
    EXPECT_EQ(chat->getCount(), 0);
    chat = nullptr;
    // The release rewrites what the table holds (nothing).
    EXPECT_EQ(f.file(), "");
}

TEST(ChatLoggerTest, ReleaseGivesTheRecordingDescriptionAndEndDate) {
    struct Case {
        const char* name;
        const char* description;
        std::vector<const char*> bodies;
        const char* expected;
    };
    const Case cases[] = {
        {"no message", "", {}, "Chat"},
        {"long body", "", {"Hello, this is a long message", "later"}, "ChatHello, this is a..."},
        {"short body", "", {"Hi"}, "ChatHi..."},
        // Sixteen characters, not bytes: no character is split.
        {"two-byte characters",
         "",
         {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6"
          "\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6"},
         "Chat\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3"
         "\xb6"
         "\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4..."},
        {"own description", "Board call", {"Hello"}, "Board call"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture f;
        f.recording->setDescription(UniStr(c.description));
        UniRef<ChatLogger> chat = f.open();
        for (const char* body : c.bodies) {
            chat->add(UniRef<ChatMsg>::adopt(messageOf("Ann", 1, body)).get());
        }
        chat = nullptr;
        EXPECT_STREQ(f.recording->getDescription().c_str(), c.expected);
        if (!c.bodies.empty()) {
            // The rewrite at release saved the metadata with it.
            EXPECT_STREQ(f.recording->savedDescription.c_str(), c.expected);
        }
    }
}

TEST(ChatLoggerTest, ReleaseSetsAMissingEndDateOnly) {
    ChatFixture f;
    UniDate start(true);
    f.open()->add(UniRef<ChatMsg>::adopt(messageOf("Ann", 1, "Hello")).get());
    const UniDate end = f.recording->getEndDate();
    ASSERT_TRUE(end.isValid());
    EXPECT_GE(end.compare(UniDate(start)), 0);
    EXPECT_LE(end.compare(UniDate(true)), 0);
    EXPECT_EQ(f.recording->savedEndDate.compare(end), 0);

    ChatFixture g;
    g.recording->setEndDate(dateOf(2016, 3, 1, 11, 0, 0));
    g.open();
    EXPECT_EQ(g.recording->getEndDate().compare(dateOf(2016, 3, 1, 11, 0, 0)), 0);
}

TEST(ChatLoggerTest, EscapedMessagesForgeNoLines) {
    ChatFixture f;
    const char* body = "hi\n2016-03-01 10:04:05\tMallory\toutgoing\tforged";
    f.open()->add(UniRef<ChatMsg>::adopt(messageOf("Ann\tB", 1, body)).get());
    EXPECT_EQ(test_files::readLines(f.path).size(), 1u);
    UniRef<ChatLogger> chat = f.open();
    ASSERT_EQ(chat->getCount(), 1);
    EXPECT_STREQ(messageAt(*chat, 0)->getAuthor().c_str(), "Ann\tB");
    EXPECT_STREQ(messageAt(*chat, 0)->getBody().c_str(), body);
}

TEST(ChatLoggerTest, UnwritableFileKeepsTheMessageAndTriesAgain) {
    ChatFixture f;
    const std::string folder = f.folder / "rec";
    UniRef<MemoryChatRecording> recording =
        UniRef<MemoryChatRecording>::adopt(new MemoryChatRecording(folder + "/chat.txt"));
    LogCapture log(ChatLogger::LOGGER_NAME, UniLogger::LEVEL_ERROR);
    UniRef<ChatLogger> chat = UniRef<ChatLogger>::adopt(new ChatLogger(recording.get()));
    EXPECT_TRUE(chat->add(UniRef<ChatMsg>::adopt(messageOf("Ann", 1, "lost")).get()));
    EXPECT_EQ(chat->getCount(), 1);
    EXPECT_EQ(log.count("trying to open (write) chat history file \"" + folder + "/chat.txt\"."),
              1);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    chat->add(UniRef<ChatMsg>::adopt(messageOf("Ann", 1, "kept", 6)).get());
    EXPECT_EQ(test_files::readFile(folder + "/chat.txt"), lineOf("Ann", "outgoing", "kept", 6));
    chat = nullptr;
    EXPECT_EQ(test_files::readFile(folder + "/chat.txt"),
              lineOf("Ann", "outgoing", "lost") + lineOf("Ann", "outgoing", "kept", 6));
}

}  // namespace
