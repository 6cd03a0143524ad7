#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/UniAppender.h"
#include "base/UniLogger.h"
#include "base/UniLoggingEvent.h"

// Keeps the lines of one logger, opened to the given level, while alive.
class QueueLogCapture {
public:
    QueueLogCapture(const char* category, int level) : logger_(UniLogger::getLogger(category)) {
        level_ = logger_->getLevel();
        logger_->setLevel(level);
        logger_->addAppender(appender_);
    }
    ~QueueLogCapture() {
        logger_->removeAppender(appender_);
        logger_->setLevel(level_);
        appender_->release();
    }
    QueueLogCapture(const QueueLogCapture&) = delete;
    QueueLogCapture& operator=(const QueueLogCapture&) = delete;

    UniLogger* logger() const { return logger_; }
    // Lines that contain `wanted`.
    int count(const std::string& wanted) const { return appender_->count(wanted, -2); }
    // Lines of one level that contain `wanted`.
    int count(const std::string& wanted, int level) const {
        return appender_->count(wanted, level);
    }
    int total() const { return appender_->count("", -2); }

private:
    class Appender : public UniAppender {
    public:
        void write(const UniLoggingEvent& event, const char* line) override {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back({event.level, line});
        }
        int count(const std::string& wanted, int level) {
            std::lock_guard<std::mutex> guard(mutex_);
            int found = 0;
            for (const auto& [lineLevel, text] : lines_) {
                if ((level == -2 || level == lineLevel) && text.find(wanted) != std::string::npos) {
                    ++found;
                }
            }
            return found;
        }

    private:
        std::mutex mutex_;
        std::vector<std::pair<int, std::string>> lines_;
    };

    UniLogger* logger_;
    int level_;
    Appender* appender_ = new Appender();
};
