#pragma once

// Text lines that fakes and listeners record from any thread, in arrival
// order, for a test to read, count or wait for while more arrive.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/WaitFor.h"

class TraceLines {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // The lines so far, the record left empty.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(lines_, {});
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    bool contains(const std::string& line) const {
        for (const std::string& each : lines())
            if (each == line) return true;
        return false;
    }
    // Lines that begin with prefix.
    int count(const std::string& prefix) const {
        int found = 0;
        for (const std::string& line : lines()) found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }
    // Until times lines begin with prefix; false after timeoutMs.
    bool waitFor(const std::string& prefix, int times = 1, int timeoutMs = 10000) const {
        return test_wait::waitFor([&] { return count(prefix) >= times; }, timeoutMs);
    }
    // Until this very line is there; false after timeoutMs.
    bool waitForLine(const std::string& line, int timeoutMs = 5000) const {
        return test_wait::waitFor([&] { return contains(line); }, timeoutMs);
    }
    // One line each, for failure messages.
    std::string dump() const {
        std::string text;
        for (const std::string& line : lines()) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
