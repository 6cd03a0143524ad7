// The chat log of a recording against plain C++.
//
// Rewrite: ChatLogger::saveAll of 1,000 messages (the table's most) into the
// recording's chat file: each message's line built (date text, escaped author
// and body, direction text), written to a temporary file beside the file,
// synced and renamed over it, the folder synced; against fprintf of the same
// lines into a temporary file, synced and renamed in the same way. Goal: at
// most twice the plain write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SyncedRewrite.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/time/UniDate.h"
#include "chat/log/ChatLogger.h"
#include "chat/log/ChatMsg.h"
#include "chat/log/ChatRecording.h"

namespace {

constexpr int kMessages = ChatLogger::MAXIMUM;

// A folder under /tmp for the benchmark's files, removed at exit.
const std::string& folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/uni-chatlog-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        std::string p(made);
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return p;
    }();
    return path;
}

class BenchRecording : public ChatRecording {
public:
    explicit BenchRecording(std::string path) : path_(std::move(path)) {}
    UniStr getChatFilePath() override { return UniStr(path_.c_str()); }
    void setHasTextChat() override {}
    UniStr getDescription() override { return UniStr("bench"); }
    void setDescription(const UniStr&) override {}
    UniDate getEndDate() override { return UniDate(2026, 12, 19, 12, 0, 0, 0, -1, 0, 0); }
    void setEndDate(const UniDate&) override {}
    bool saveMetadata() override { return true; }

private:
    std::string path_;
};

struct PlainMessage {
    int date[6];
    std::string author;
    int direction;
    std::string body;
};

PlainMessage plainMessage(int i) {
    PlainMessage m{{2026, 12, 19, 10 + i / 3600 % 10, i / 60 % 60, i % 60},
                   i % 2 == 0 ? "Ann Example" : "Bob Example",
                   i % 2,
                   "Message number " + std::to_string(i) +
                       ": the slides for the next point are up, can everybody see them?"};
    return m;
}

void BM_ChatLogRewrite(benchmark::State& state) {
    const std::string path = folder() + "/chat.txt";
    std::remove(path.c_str());
    UniRef<BenchRecording> recording = UniRef<BenchRecording>::adopt(new BenchRecording(path));
    UniRef<ChatLogger> chat = UniRef<ChatLogger>::adopt(new ChatLogger(recording.get()));
    chat->changeUpdateCount(true);
    for (int i = 0; i < kMessages; ++i) {
        const PlainMessage m = plainMessage(i);
        UniRef<ChatMsg> message = UniRef<ChatMsg>::adopt(
            new ChatMsg(UniDate(m.date[0], m.date[1], m.date[2], m.date[3], m.date[4], m.date[5], 0,
                                -1, 0, UniDate::LAYOUT_RFC1123),
                        UniStr(m.author.c_str()), m.direction, UniStr(m.body.c_str())));
        chat->add(message.get());
    }
    chat->changeUpdateCount(false);
    if (chat->getCount() != kMessages) state.SkipWithError("messages were lost");
    for (auto _ : state) {
        if (!chat->saveAll()) {
            state.SkipWithError("the rewrite failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

bool writePlainChat(const std::string& path, const std::vector<PlainMessage>& messages,
                    int folderFd) {
    return rewriteSynced(path, folderFd, [&](FILE* file) {
        for (const PlainMessage& m : messages) {
            std::fprintf(file, "%d-%02d-%02d %02d:%02d:%02d\t%s\t%s\t%s\n", m.date[0], m.date[1],
                         m.date[2], m.date[3], m.date[4], m.date[5], m.author.c_str(),
                         m.direction == 0 ? "incoming" : "outgoing", m.body.c_str());
        }
    });
}

void BM_FprintfRenameChat(benchmark::State& state) {
    const std::string path = folder() + "/plain-chat.txt";
    std::vector<PlainMessage> messages;
    for (int i = 0; i < kMessages; ++i) messages.push_back(plainMessage(i));
    const int folderFd = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        if (!writePlainChat(path, messages, folderFd)) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    close(folderFd);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

BENCHMARK(BM_FprintfRenameChat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatLogRewrite)->Unit(benchmark::kMillisecond);
