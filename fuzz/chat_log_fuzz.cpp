// Fuzz target of a recording's chat file: the input is the file, read
// through ChatLogger::load. An odd first byte also rewrites the file from the
// table and reads it again.
// What must hold: the table holds the newest (at most 1000) of the lines
// that have at least 4 TAB-separated columns, empty and shorter lines
// skipped; every message written as a line and read again is the same
// message and the same line; a rewrite reads back as the same table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "chat/log/ChatLogFile.h"
#include "chat/log/ChatLogger.h"
#include "chat/log/ChatMsg.h"
#include "chat/log/ChatRecording.h"
#include "datastore/text/TabLineText.h"

namespace {

constexpr size_t kMaxInput = ChatLogger::MAX_LINE_BYTES - 1;

class FuzzRecording : public ChatRecording {
public:
    explicit FuzzRecording(std::string path) : path_(std::move(path)) {}
    UniStr getChatFilePath() override { return UniStr(path_.c_str()); }
    void setHasTextChat() override {}
    UniStr getDescription() override { return UniStr("fuzz"); }
    void setDescription(const UniStr&) override {}
    UniDate getEndDate() override { return UniDate(2020, 1, 1, 0, 0, 0, 0, -1, 0, 0); }
    void setEndDate(const UniDate&) override {}
    bool saveMetadata() override { return true; }

private:
    std::string path_;
};

// The lines as the file reader hands them over: split at LF, CRs before it
// removed.
std::vector<std::string_view> fileLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::string lineOf(const ChatMsg& message) {
    std::string line;
    ChatLogFile::appendLine(line, message);
    return line;
}

std::vector<std::string> tableLines(ChatLogger& chat) {
    std::vector<std::string> lines;
    for (int i = 0; i < chat.getCount(); ++i) {
        UniRecord* record = chat.getAt(i);
        lines.push_back(lineOf(*static_cast<ChatMsg*>(record)));
        record->release();
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    static fuzz_support::ScratchFolder* folder = [] {
        UniLogger::getLogger(ChatLogger::LOGGER_NAME)->setLevel(UniLogger::LEVEL_FATAL);
        return new fuzz_support::ScratchFolder();
    }();
    const std::string path = folder->path() + "chat.txt";
    const std::string text = fuzz_support::asText(data + 1, size - 1);
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), file) == text.size());
        std::fclose(file);
    }

    std::vector<std::string> expected;
    std::vector<std::string_view> columns;
    for (std::string_view line : fileLines(text)) {
        if (line.empty()) continue;
        TabLineText::split(line, columns);
        if (columns.size() < ChatLogFile::MIN_COLUMNS) continue;
        UniRef<ChatMsg> message = UniRef<ChatMsg>::adopt(ChatLogFile::parseLine(line));
        FUZZ_CHECK(message.get() != nullptr);
        const std::string written = lineOf(*message);
        UniRef<ChatMsg> again = UniRef<ChatMsg>::adopt(
            ChatLogFile::parseLine(std::string_view(written).substr(0, written.size() - 1)));
        FUZZ_CHECK(again.get() != nullptr);
        FUZZ_CHECK(lineOf(*again) == written);
        FUZZ_CHECK(again->getDate().compare(message->getDate()) == 0);
        FUZZ_CHECK(again->getAuthor().view() == message->getAuthor().view());
        FUZZ_CHECK(again->getDirection() == message->getDirection());
        FUZZ_CHECK(again->getBody().view() == message->getBody().view());
        expected.push_back(written);
    }
    if (expected.size() > static_cast<size_t>(ChatLogger::MAXIMUM)) {
        expected.erase(expected.begin(), expected.end() - ChatLogger::MAXIMUM);
    }

    UniRef<FuzzRecording> recording = UniRef<FuzzRecording>::adopt(new FuzzRecording(path));
    UniRef<ChatLogger> chat = UniRef<ChatLogger>::adopt(new ChatLogger(recording.get()));
    FUZZ_CHECK(tableLines(*chat) == expected);
    if (data[0] % 2 == 1) {
        FUZZ_CHECK(chat->saveAll());
        FUZZ_CHECK(chat->load());
        FUZZ_CHECK(tableLines(*chat) == expected);
    }
    return 0;
}
