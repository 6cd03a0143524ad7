#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/UniAppender.h"

// Test appender that keeps every line it receives, with its level and category.
class CapturingAppender : public UniAppender {
public:
    struct Line {
        int level;
        std::string category;
        std::string text;
    };

    void write(const UniLoggingEvent& event, const char* line) override {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back({event.level, event.category, line});
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

    size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
