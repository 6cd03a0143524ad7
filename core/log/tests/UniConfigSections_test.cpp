#include "log/config/UniConfigSections.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/stream/ReaderMem.h"
#include "base/stream/Writer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

using test_files::readFile;
using test_files::writeFile;

namespace {

// The INI example: pairs before any header, a value holding '=', a comment,
// an empty header, a repeated header in another case and a repeated key.
const char* const kExample = "x=1\n[a]\nk = v = w\n#c=1\n[ ]\ny=2\n[A]\nk=9\n";

// Hands out fewer bytes than its size announces, then reports the end.
class ShortReader : public Reader {
public:
    explicit ShortReader(std::string bytes, long claimedSize)
        : bytes_(std::move(bytes)), claimedSize_(claimedSize) {}
    long getSize() override { return claimedSize_; }
    int readBytes(void* buffer, int size) override {
        const int n = std::min(size, static_cast<int>(bytes_.size() - position_));
        if (n <= 0) return setLastError(END_OF_FILE);
        std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += static_cast<size_t>(n);
        return n;
    }

private:
    std::string bytes_;
    size_t position_ = 0;
    long claimedSize_;
};

// Accepts only the first few bytes of every write.
class StingyWriter : public Writer {
public:
    int writeBytes(const void* /*data*/, int size) override { return size > 3 ? 3 : size; }
};

}  // namespace

TEST(UniConfigSections, ExampleCaseInsensitive) {
    CapturingLogger log;
    UniConfigSections ini(false, log.logger(), false, 1);
    EXPECT_TRUE(ini.parse(UniStr(kExample)));
    ASSERT_EQ(ini.getSectionCount(), 1);
    EXPECT_STREQ(ini.getSectionName(0).c_str(), "a");
    EXPECT_EQ(ini.getSectionKeyCountC("a"), 1);
    EXPECT_STREQ(ini.getStringCCC("A", "K", "").c_str(), "v = w");

    EXPECT_EQ(log.count("found an empty sectionName", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("found a duplicated sectionName; values will be inserted in the "
                        "existing section [filename = \"\"; sectioName = \"A\"]",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(log.count("skipping a duplicated key [filename = \"\"; sectionName = \"A\"; "
                        "key = \"k\"]",
                        UniLogger::LEVEL_WARN),
              1);
    EXPECT_EQ(log.count("", UniLogger::LEVEL_WARN), 3);
}

TEST(UniConfigSections, ExampleCaseSensitive) {
    UniConfigSections ini(false, nullptr, true, 1);
    ini.parse(UniStr(kExample));
    ASSERT_EQ(ini.getSectionCount(), 2);
    EXPECT_STREQ(ini.getSectionName(1).c_str(), "A");
    EXPECT_STREQ(ini.getStringCCC("a", "k", "").c_str(), "v = w");
    EXPECT_STREQ(ini.getStringCCC("A", "k", "").c_str(), "9");
    EXPECT_FALSE(ini.hasKeyC(UniStr("a"), "K"));
}

TEST(UniConfigSections, LineRules) {
    CapturingLogger log;
    UniConfigSections ini(false, log.logger(), true, 0);
    ini.parse(
        UniStr("[s]\r\n  spaced  =  v  \r\ntab=v\t\n=nokey\n[a] ; x\nno equals\n;k=1\n"
               "eq=a=b\n"));
    EXPECT_EQ(ini.getSectionCount(), 1);
    EXPECT_STREQ(ini.getStringCCC("s", "spaced", "").c_str(), "v");
    EXPECT_STREQ(ini.getStringCCC("s", "tab", "").c_str(), "v\t");
    EXPECT_STREQ(ini.getStringCCC("s", "eq", "").c_str(), "a=b");
    EXPECT_EQ(ini.getSectionKeyCountC("s"), 3);
    EXPECT_EQ(log.count("skipping an empty key", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("", UniLogger::LEVEL_WARN), 1);
}

TEST(UniConfigSections, TextFormAndAccessors) {
    UniConfigSections ini(false, nullptr, true, 1);
    EXPECT_STREQ(ini.toString().c_str(), "");
    ini.setIntCC("s", "a", 1);
    EXPECT_STREQ(ini.toString().c_str(), "[s]\r\na = 1\r\n\r\n");
    EXPECT_STREQ(ini.getSectionTextC("s", false).c_str(), "a = 1\r\n");
    EXPECT_STREQ(ini.getSectionTextC("missing", true).c_str(), "");

    ini.parse(UniStr("[empty]\n"));
    EXPECT_EQ(ini.getSectionKeyCountC("empty"), 0);
    EXPECT_EQ(ini.getSectionKeyCountC("missing"), -1);
    EXPECT_STREQ(ini.toString().c_str(), "[s]\r\na = 1\r\n\r\n[empty]\r\n\r\n");

    ini.setBoolCC("t", "on", true);  // a missing section is created at the end
    EXPECT_STREQ(ini.getSectionName(2).c_str(), "t");
    EXPECT_STREQ(ini.getStringCCC("t", "on", "").c_str(), "1");
    EXPECT_TRUE(ini.getBoolCC("t", "on", false));
    EXPECT_EQ(ini.getIntCC("nowhere", "k", 7), 7);  // creates nothing
    EXPECT_DOUBLE_EQ(ini.getDoubleCC("nowhere", "k", 1.5), 1.5);
    EXPECT_EQ(ini.getSectionCount(), 3);
    EXPECT_STREQ(ini.getSectionName(3).c_str(), "");

    UniStr key("x");
    UniStr value("y");
    ini.getEntryAtC("nowhere", 0, key, value);
    EXPECT_TRUE(key.isEmpty() && value.isEmpty());
    ini.getEntryAtC("s", 0, key, value);
    EXPECT_STREQ(key.c_str(), "a");
    EXPECT_STREQ(ini.getKeyAtC("s", 0).c_str(), "a");
    EXPECT_TRUE(ini.hasValueC(UniStr("s"), "1"));
}

TEST(UniConfigSections, GetSectionIsAnOwnedCopy) {
    UniConfigSections ini(false, nullptr, false, 0);
    ini.setStringCCC("s", "a", "1");
    ini.setStringCCC("s", "b", "2");
    EXPECT_EQ(ini.getSectionC("missing"), nullptr);
    UniConfig::Entries* copy = ini.getSectionC("S");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->size(), 2);
    EXPECT_STREQ(copy->getValueAt(1)->c_str(), "2");
    EXPECT_FALSE(copy->isKeysCaseSensitive());
    ini.removeSectionC("s");
    EXPECT_STREQ(copy->getKeyAt(0)->c_str(), "a");  // still valid
    delete copy;
    EXPECT_EQ(ini.getSectionCount(), 0);
}

TEST(UniConfigSections, RemoveKeySectionAndClear) {
    UniConfigSections ini(true, nullptr, true, 0);
    ini.parse(UniStr("[a]\nk=1\nj=2\n[b]\nk=3\n"));
    ini.removeKeyC(UniStr("a"), "k");
    ini.removeKeyC(UniStr("zzz"), "k");
    EXPECT_EQ(ini.getSectionKeyCountC("a"), 1);
    ini.removeSectionC("a");
    EXPECT_EQ(ini.getSectionCount(), 1);
    EXPECT_STREQ(ini.getSectionName(0).c_str(), "b");
    ini.clear();
    EXPECT_EQ(ini.getSectionCount(), 0);
}

TEST(UniConfigSections, ReadersAndWriters) {
    UniConfigSections ini(false, nullptr, true, 0);
    ini.parse(UniStr("[keep]\nk=1\n"));

    // An empty source empties the object without an error code.
    ReaderMem* empty = new ReaderMem();
    EXPECT_FALSE(ini.readFrom(empty));
    empty->release();
    EXPECT_EQ(ini.getSectionCount(), 0);
    EXPECT_EQ(ini.getLastError(), 0);

    const std::string text = "[m]\nk=v\n";
    ReaderMem* mem = new ReaderMem(text.data(), static_cast<long>(text.size()));
    EXPECT_TRUE(ini.readFrom(mem));
    mem->release();
    EXPECT_STREQ(ini.getStringCCC("m", "k", "").c_str(), "v");

    // A source that stops short is not applied.
    ShortReader* shortReader = new ShortReader("[x]\ny=1\n", 100);
    EXPECT_FALSE(ini.readFrom(shortReader));
    shortReader->release();
    EXPECT_EQ(ini.getLastError(), UniConfig::ERROR_READ);
    EXPECT_EQ(ini.getSectionCount(), 1);
    EXPECT_STREQ(ini.getStringCCC("m", "k", "").c_str(), "v");

    StingyWriter* writer = new StingyWriter();
    EXPECT_FALSE(ini.writeTo(writer));
    writer->release();
    EXPECT_EQ(ini.getLastError(), UniConfig::ERROR_WRITE);
}

TEST(UniConfigSections, FileRoundTrip) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder.file("app.ini");
    {
        UniConfigSections ini(false, UniStr(file.c_str()), nullptr, true, 1);
        EXPECT_EQ(ini.getLastError(), UniConfig::ERROR_READ);  // not there yet
        ini.setStringCCC("audio", "device", "default");
        ini.setIntCC("audio", "volume", 80);
        ini.setBoolCC("video", "mirror", false);
        ASSERT_TRUE(ini.save());
    }
    EXPECT_EQ(readFile(file),
              "[audio]\r\ndevice = default\r\nvolume = 80\r\n\r\n[video]\r\nmirror = 0\r\n\r\n");
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"app.ini"});

    UniConfigSections loaded(false, UniStr(file.c_str()), nullptr, true, 1);
    EXPECT_EQ(loaded.getLastError(), 0);
    EXPECT_EQ(loaded.getSectionCount(), 2);
    EXPECT_EQ(loaded.getIntCC("audio", "volume", 0), 80);
    EXPECT_FALSE(loaded.getBoolCC("video", "mirror", true));
    EXPECT_STREQ(loaded.toString().c_str(), readFile(file).c_str());
}

TEST(UniConfigSections, FailuresKeepSectionsAndFiles) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    CapturingLogger log;

    UniConfigSections unnamed(false, log.logger(), true, 0);
    unnamed.setStringCCC("s", "k", "v");
    EXPECT_FALSE(unnamed.reload());
    EXPECT_EQ(unnamed.getLastError(), UniConfig::ERROR_UNSUPPORTED);
    EXPECT_EQ(unnamed.getSectionCount(), 1);
    EXPECT_FALSE(unnamed.save());

    // A path that exists but cannot be read keeps the sections.
    const std::string dir = folder.file("dir.ini");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    UniConfigSections ini(false, UniStr(dir.c_str()), log.logger(), true, 0);
    ini.setStringCCC("s", "k", "v");
    EXPECT_FALSE(ini.reload());
    EXPECT_EQ(ini.getSectionCount(), 1);
    // ...and saving over it fails without leaving a temporary file behind.
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(ini.getLastError(), UniConfig::ERROR_WRITE);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"dir.ini"});
    EXPECT_GE(log.count("UniConfigSections::", UniLogger::LEVEL_ERROR), 3);
}

// Several threads change and read one thread-safe object at once; every
// operation holds the object's lock, so no change is lost or torn.
TEST(UniConfigSectionsThreads, ConcurrentChangesAreAllKept) {
    UniConfigSections ini(true, nullptr, true, 0);
    constexpr int kThreads = 4;
    constexpr int kKeys = 100;
    std::atomic<bool> readsMatched{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ini, &readsMatched, t] {
            const std::string section = "s" + std::to_string(t);
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = "k" + std::to_string(i);
                ini.setIntCC(section.c_str(), key.c_str(), i);
                if (ini.getIntCC(section.c_str(), key.c_str(), -1) != i) readsMatched = false;
                if (i % 10 == 0) {
                    ini.parse(UniStr("[shared]\nfrom = x\n"));
                    (void)ini.toString();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(readsMatched);
    EXPECT_EQ(ini.getSectionCount(), kThreads + 1);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(ini.getSectionKeyCountC(("s" + std::to_string(t)).c_str()), kKeys);
    }
    EXPECT_EQ(ini.getSectionKeyCountC("shared"), 1);
}
