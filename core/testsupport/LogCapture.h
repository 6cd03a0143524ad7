#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"

// Test appender that keeps every line it receives, with its level and
// category. Without a pattern the lines are the bare messages; with one they
// are laid out as a file appender would write them.
class CapturingAppender : public UniAppender {
public:
    // For count(): lines of every level.
    static constexpr int ANY_LEVEL = -2;

    struct Line {
        int level;
        std::string category;
        std::string text;
    };

    CapturingAppender() = default;
    explicit CapturingAppender(const char* pattern) : UniAppender(pattern) {}

    void write(const UniLoggingEvent& event, const char* line) override {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back({event.level, event.category != nullptr ? event.category : "", line});
    }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // The texts alone, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const Line& line : lines()) all.push_back(line.text);
        return all;
    }

    size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    // Lines (of one level, or of any) that contain `wanted`; "" matches all.
    int count(const std::string& wanted, int level = ANY_LEVEL) const {
        int found = 0;
        for (const Line& line : lines()) {
            if ((level == ANY_LEVEL || level == line.level) &&
                line.text.find(wanted) != std::string::npos) {
                ++found;
            }
        }
        return found;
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
    static constexpr int ANY_LEVEL = CapturingAppender::ANY_LEVEL;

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
        return appender_->count(wanted, level);
    }
    bool has(const std::string& wanted) const { return count(wanted) > 0; }
    bool contains(const std::string& wanted) const { return has(wanted); }
    int total() const { return static_cast<int>(appender_->count()); }

    std::vector<std::string> lines() const { return appender_->texts(); }
    // The lines with their levels and categories.
    std::vector<CapturingAppender::Line> entries() const { return appender_->lines(); }
    // The lines, each ended by a newline.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) {
            all += line;
            all += '\n';
        }
        return all;
    }

private:
    std::vector<std::pair<UniLogger*, int>> loggers_;
    CapturingAppender* appender_ = new CapturingAppender;
};

// A logger of the test's own, outside the registry, that passes every level
// (unless told otherwise) to a capturing appender: for classes that take the
// logger they write to.
class CapturingLogger {
public:
    static constexpr int ANY_LEVEL = CapturingAppender::ANY_LEVEL;

    explicit CapturingLogger(const char* category = "test.capture",
                             int level = UniLogger::LEVEL_DEBUG, const char* pattern = nullptr)
        : logger_(category),
          appender_(pattern != nullptr ? new CapturingAppender(pattern) : new CapturingAppender()) {
        logger_.setLevel(level);
        logger_.addAppender(appender_);
    }
    // The logger drops its own reference when it goes.
    ~CapturingLogger() { appender_->release(); }
    CapturingLogger(const CapturingLogger&) = delete;
    CapturingLogger& operator=(const CapturingLogger&) = delete;

    UniLogger* logger() { return &logger_; }
    UniLogger* operator->() { return &logger_; }
    CapturingAppender* appender() const { return appender_; }

    std::vector<std::string> lines() const { return appender_->texts(); }
    std::vector<CapturingAppender::Line> entries() const { return appender_->lines(); }
    int count(const std::string& wanted, int level = ANY_LEVEL) const {
        return appender_->count(wanted, level);
    }
    bool has(const std::string& wanted) const { return count(wanted) > 0; }
    int total() const { return static_cast<int>(appender_->count()); }

private:
    UniLogger logger_;
    CapturingAppender* appender_;
};
