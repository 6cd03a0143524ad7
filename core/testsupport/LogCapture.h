#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"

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

// Keeps the lines that the named loggers write while it lives, with each
// logger opened to the given level; the loggers get their levels back when it
// ends.
class LogCapture {
public:
    static constexpr int ANY_LEVEL = -2;

    LogCapture(const char* category, int level) : LogCapture({category}, level) {}
    explicit LogCapture(std::initializer_list<const char*> categories,
                        int level = UniLogger::LEVEL_DEBUG) {
        for (const char* category : categories) {
            UniLogger* logger = UniLogger::getLogger(category);
            loggers_.push_back({logger, logger->getLevel()});
            logger->setLevel(level);
            logger->addAppender(appender_);
        }
    }
    ~LogCapture() {
        for (const auto& [logger, level] : loggers_) {
            logger->removeAppender(appender_);
            logger->setLevel(level);
        }
        appender_->release();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The first logger captured.
    UniLogger* logger() const { return loggers_.front().first; }

    // Lines (of one level, or of any) that contain `wanted`.
    int count(const std::string& wanted, int level = ANY_LEVEL) const {
        int found = 0;
        for (const CapturingAppender::Line& line : appender_->lines()) {
            if ((level == ANY_LEVEL || level == line.level) &&
                line.text.find(wanted) != std::string::npos) {
                ++found;
            }
        }
        return found;
    }
    bool has(const std::string& wanted) const { return count(wanted) > 0; }
    bool contains(const std::string& wanted) const { return has(wanted); }
    int total() const { return static_cast<int>(appender_->count()); }

    std::vector<std::string> lines() const {
        std::vector<std::string> texts;
        for (const CapturingAppender::Line& line : appender_->lines()) texts.push_back(line.text);
        return texts;
    }
    // The lines, each ended by a newline.
    std::string text() const {
        std::string all;
        for (const CapturingAppender::Line& line : appender_->lines()) {
            all += line.text;
            all += '\n';
        }
        return all;
    }

private:
    std::vector<std::pair<UniLogger*, int>> loggers_;
    CapturingAppender* appender_ = new CapturingAppender;
};
