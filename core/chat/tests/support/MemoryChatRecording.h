#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "chat/log/ChatRecording.h"

// A recording for the chat log's tests: its chat file at a path of the
// test's choice, the other values in memory, and a count of the metadata
// saves with the description and end date each one saw.
class MemoryChatRecording : public ChatRecording {
public:
    explicit MemoryChatRecording(std::string chatPath) : chatPath_(std::move(chatPath)) {}

    UniStr getChatFilePath() override { return UniStr(chatPath_.c_str()); }
    void setHasTextChat() override { hasTextChat = true; }
    UniStr getDescription() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return description_;
    }
    void setDescription(const UniStr& description) override {
        std::lock_guard<std::mutex> guard(mutex_);
        description_ = description;
    }
    UniDate getEndDate() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return endDate_;
    }
    void setEndDate(const UniDate& date) override {
        std::lock_guard<std::mutex> guard(mutex_);
        endDate_ = date;
    }
    bool saveMetadata() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++saves;
        savedDescription = description_;
        savedEndDate = endDate_;
        return true;
    }

    std::atomic<bool> hasTextChat{false};
    std::atomic<int> saves{0};
    UniStr savedDescription;
    UniDate savedEndDate;

private:
    std::string chatPath_;
    std::mutex mutex_;
    UniStr description_;
    UniDate endDate_;
};
