#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SharedTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "base/logging/UniAppender.h"
#include "base/time/MillisecondClock.h"

// Helpers of the statistics and measurement tests.
namespace stats_test {

// A clock that only moves when the test moves it; safe to read from any thread.
class FakeClock : public MillisecondClock {
public:
    explicit FakeClock(uint32_t start = 100000) : now_(start) {}
    uint32_t nowMs() const override { return now_.load(); }
    void set(uint32_t ms) { now_.store(ms); }
    void advance(uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<uint32_t> now_;
};

using shared_test::LineCapture;

using shared_test::readFile;
using shared_test::splitLines;

// Polls until done() holds or the deadline passes (far beyond what a loaded
// machine needs; the wait ends as soon as the condition holds).
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace stats_test

namespace stats_test {

// The rows and cells that Python's csv module reads from a measurement file
// (through csv_cells.py beside the tests). ok is false when python3 or the
// script failed, with its output in error.
struct PythonCsv {
    bool ok = false;
    std::string error;
    std::vector<std::vector<std::string>> rows;
};

inline std::string decodeHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline PythonCsv readCsvWithPython(const std::string& path) {
    PythonCsv result;
    const std::string script = UNI_TEST_SOURCE_DIR "/csv_cells.py";
    const std::string command = "python3 '" + script + "' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        result.error = "cannot run python3";
        return result;
    }
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) {
        result.error = "python3 failed (" + std::to_string(status) + "): " + output;
        return result;
    }
    for (const std::string& line : splitLines(output)) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        std::string token;
        while (in >> token) cells.push_back(token == "-" ? std::string() : decodeHex(token));
        result.rows.push_back(cells);
    }
    result.ok = true;
    return result;
}

}  // namespace stats_test
