/*
 * Captures what one logger category writes during a scope, so that a test can count the lines
 * holding some text. The constructor lowers the level to debug and attaches an appender that
 * stores lines under a mutex; the destructor undoes both.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"

namespace foundation_test {

// Keeps the lines of the interface's logger category while it lives (the
// platform tests stand on base/ alone, so not the core's LogCapture).
class UiLogLines {
public:
    // Initialization follows the member order, so logger_ is set before level_ reads the level to
    // restore.
    UiLogLines() : logger_(UniLogger::getLogger("PdcOSX")), level_(logger_->getLevel()) {
        logger_->setLevel(UniLogger::LEVEL_DEBUG);
        logger_->addAppender(appender_);
    }
    ~UiLogLines() {
        // Detached before it is released, so the logger does not keep writing to an appender this
        // object has given up.
        logger_->removeAppender(appender_);
        logger_->setLevel(level_);
        appender_->release();
    }
    // A copy would detach and release the same appender twice.
    UiLogLines(const UiLogLines&) = delete;
    UiLogLines& operator=(const UiLogLines&) = delete;

    std::vector<std::string> lines() const { return appender_->lines(); }
    int count(const std::string& wanted) const {
        int found = 0;
        // Adds one per matching line, however often the text occurs in it.
        for (const std::string& line : lines()) found += line.find(wanted) != std::string::npos;
        return found;
    }

private:
    class Appender : public UniAppender {
    public:
        void write(const UniLoggingEvent&, const char* line) override {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        }
        std::vector<std::string> lines() const {
            std::lock_guard<std::mutex> guard(mutex_);
            return lines_;
        }

    private:
        mutable std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    UniLogger* logger_;
    int level_;
    Appender* appender_ = new Appender;
};

}  // namespace foundation_test
