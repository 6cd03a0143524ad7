#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/object/UniRef.h"
#include "chat/log/ChatLogFile.h"
#include "chat/log/ChatLogger.h"
#include "chat/log/ChatMsg.h"
#include "support/MemoryChatRecording.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

// Two call threads add to one chat log at once: every message reaches the
// table and the file once, whole, in each thread's order, and the file's
// lines are the table's.
TEST(ChatLoggerThreads, AppendsFromTwoThreads) {
    constexpr int kPerThread = 300;
    ScratchFolder folder;
    UniRef<MemoryChatRecording> recording =
        UniRef<MemoryChatRecording>::adopt(new MemoryChatRecording(folder / "chat.txt"));
    UniRef<ChatLogger> chat = UniRef<ChatLogger>::adopt(new ChatLogger(recording.get()));
    std::vector<std::thread> threads;
    for (const char* author : {"Ann", "Bob"}) {
        threads.emplace_back([&chat, author] {
            for (int i = 0; i < kPerThread; ++i) {
                UniRef<ChatMsg> message = UniRef<ChatMsg>::adopt(new ChatMsg(
                    UniDate(true), UniStr(author), 1, UniStr(std::to_string(i).c_str())));
                chat->add(message.get());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(chat->getCount(), 2 * kPerThread);

    const std::vector<std::string> lines = test_files::readLines(folder / "chat.txt");
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kPerThread));
    int next[2] = {0, 0};
    for (size_t i = 0; i < lines.size(); ++i) {
        UniRef<ChatMsg> read = UniRef<ChatMsg>::adopt(ChatLogFile::parseLine(lines[i]));
        ASSERT_NE(read.get(), nullptr) << lines[i];
        UniRecord* held = chat->getAt(static_cast<int>(i));
        const ChatMsg* inTable = static_cast<ChatMsg*>(held);
        EXPECT_EQ(read->getAuthor(), inTable->getAuthor());
        EXPECT_EQ(read->getBody(), inTable->getBody());
        held->release();
        int& expected = next[read->getAuthor().equals("Bob") ? 1 : 0];
        EXPECT_STREQ(read->getBody().c_str(), std::to_string(expected).c_str());
        ++expected;
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

}  // namespace
