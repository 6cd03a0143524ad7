#pragma once

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"

// Helpers that several groups of logging tests share.
namespace shared_test {

// Keeps every line it is handed; without a pattern the lines are the bare
// messages.
class LineCapture : public UniAppender {
public:
    LineCapture() = default;
    explicit LineCapture(const char* pattern) : UniAppender(pattern) {}

    void write(const UniLoggingEvent& /*event*/, const char* line) override {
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

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text split at '\n'; a final line without one still counts.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace shared_test
