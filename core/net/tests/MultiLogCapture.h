#pragma once

#include <string>
#include <vector>

#include "../../base/tests/CapturingAppender.h"
#include "base/UniLogger.h"

// Every line the named loggers write at the level or above while it lives;
// the loggers are switched off again when it ends.
class MultiLogCapture {
public:
    explicit MultiLogCapture(const std::vector<const char*>& names,
                             int level = UniLogger::LEVEL_DEBUG) {
        for (const char* name : names) {
            UniLogger* logger = UniLogger::getLogger(name);
            logger->setLevel(level);
            logger->addAppender(appender_);
            loggers_.push_back(logger);
        }
    }
    ~MultiLogCapture() {
        for (UniLogger* logger : loggers_) {
            logger->removeAppender(appender_);
            logger->setLevel(UniLogger::LEVEL_OFF);
        }
        appender_->release();
    }
    MultiLogCapture(const MultiLogCapture&) = delete;
    MultiLogCapture& operator=(const MultiLogCapture&) = delete;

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
    // Whether some line holds the text.
    bool contains(const std::string& wanted) const {
        for (const CapturingAppender::Line& line : appender_->lines()) {
            if (line.text.find(wanted) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::vector<UniLogger*> loggers_;
    CapturingAppender* appender_ = new CapturingAppender;
};
