#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "SharedTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"

// Helpers of the configuration tests: a private scratch folder and a logger
// whose lines the test can count.
namespace config_test {

inline bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

using shared_test::readFile;

// Keeps every line with its level.
class CapturingAppender : public UniAppender {
public:
    struct Line {
        int level;
        std::string text;
    };

    void write(const UniLoggingEvent& event, const char* line) override {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back({event.level, line});
    }

    // Lines of that level whose text contains part.
    int count(int level, const std::string& part) const {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (const Line& line : lines_) {
            if (line.level == level && line.text.find(part) != std::string::npos) ++n;
        }
        return n;
    }

    int countAtLevel(int level) const { return count(level, ""); }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// A logger of its own (not from the registry) that passes every level to a
// capturing appender.
class CapturingLogger {
public:
    CapturingLogger() : logger_("test.config") {
        appender_ = new CapturingAppender();
        logger_.setLevel(UniLogger::LEVEL_DEBUG);
        logger_.addAppender(appender_);
    }
    ~CapturingLogger() { appender_->release(); }
    CapturingLogger(const CapturingLogger&) = delete;
    CapturingLogger& operator=(const CapturingLogger&) = delete;

    UniLogger* logger() { return &logger_; }
    const CapturingAppender& lines() const { return *appender_; }

private:
    UniLogger logger_;
    CapturingAppender* appender_;
};

}  // namespace config_test
