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
#include "base/UniAppender.h"
#include "base/UniLogger.h"

// Helpers of the configuration tests: a private scratch folder and a logger
// whose lines the test can count.
namespace config_test {

// A fresh folder under the system's temporary folder, removed with its files
// (one level deep, as the tests make them) when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/uniconfig.XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() { removeTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Names in the folder, "." and ".." left out.
    std::vector<std::string> list() const { return namesIn(path_); }

private:
    static std::vector<std::string> namesIn(const std::string& path) {
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        if (!dir) return names;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return names;
    }

    static void removeTree(const std::string& path) {
        if (path.empty()) return;
        for (const std::string& name : namesIn(path)) {
            const std::string child = path + "/" + name;
            struct stat status;
            if (lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                chmod(child.c_str(), 0700);
                removeTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        rmdir(path.c_str());
    }

    std::string path_;
};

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
