#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/UniAppender.h"
#include "base/UniLogger.h"
#include "base/UniLoggingEvent.h"

// Keeps the lines of one logger, opened to the given level, while alive.
class LogCapture {
public:
    LogCapture(const char* category, int level) : logger_(UniLogger::getLogger(category)) {
        level_ = logger_->getLevel();
        logger_->setLevel(level);
        logger_->addAppender(appender_);
    }
    ~LogCapture() {
        logger_->removeAppender(appender_);
        logger_->setLevel(level_);
        appender_->release();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool has(const std::string& wanted) const { return count(wanted) > 0; }
    int count(const std::string& wanted) const { return appender_->count(wanted); }

private:
    class Appender : public UniAppender {
    public:
        void write(const UniLoggingEvent&, const char* line) override {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        }
        int count(const std::string& wanted) {
            std::lock_guard<std::mutex> guard(mutex_);
            int found = 0;
            for (const std::string& line : lines_) {
                if (line.find(wanted) != std::string::npos) ++found;
            }
            return found;
        }

    private:
        std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    UniLogger* logger_;
    int level_;
    Appender* appender_ = new Appender();
};
