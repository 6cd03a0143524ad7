#include "ProbeFrameTimes.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace callprobe {

namespace {

std::mutex& timesMutex() {
    static std::mutex mutex;
    return mutex;
}
FILE* timesFile = nullptr;           // under timesMutex()
std::string timesKept;               // under timesMutex()
std::atomic<bool> timesOpen{false};  // a quick look before the lock

// What the memory keeps at most (some 20 minutes of a two-sided call).
constexpr size_t kMaxKeptBytes = 8u << 20;

void writeTime(const char* kind, const std::string& side, int number,
               std::chrono::steady_clock::time_point when) {
    if (!timesOpen.load(std::memory_order_acquire) || number < 0) return;
    const long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, "%s %s %d %lld\n", kind, side.c_str(), number, us);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof line) return;
    std::lock_guard<std::mutex> guard(timesMutex());
    if (timesFile != nullptr) std::fputs(line, timesFile);
    if (timesKept.size() + static_cast<size_t>(length) <= kMaxKeptBytes)
        timesKept.append(line, static_cast<size_t>(length));
}

}  // namespace

bool ProbeFrameTimes::open(const std::string& path, std::string* why) {
    std::lock_guard<std::mutex> guard(timesMutex());
    if (timesFile != nullptr) std::fclose(timesFile);
    timesFile = std::fopen(path.c_str(), "w");
    if (timesFile == nullptr) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        timesOpen.store(false);
        return false;
    }
    timesKept.clear();
    timesOpen.store(true, std::memory_order_release);
    return true;
}

void ProbeFrameTimes::keep() {
    std::lock_guard<std::mutex> guard(timesMutex());
    timesKept.clear();
    timesOpen.store(true, std::memory_order_release);
}

std::string ProbeFrameTimes::kept() {
    std::lock_guard<std::mutex> guard(timesMutex());
    return timesKept;
}

void ProbeFrameTimes::close() {
    std::lock_guard<std::mutex> guard(timesMutex());
    timesOpen.store(false);
    if (timesFile != nullptr) std::fclose(timesFile);
    timesFile = nullptr;
    timesKept.clear();
}

bool ProbeFrameTimes::enabled() {
    return timesOpen.load(std::memory_order_acquire);
}

void ProbeFrameTimes::captured(const std::string& side, int number,
                               std::chrono::steady_clock::time_point when) {
    writeTime("capture", side, number, when);
}

void ProbeFrameTimes::shown(const std::string& side, int number,
                            std::chrono::steady_clock::time_point when) {
    writeTime("shown", side, number, when);
}

std::vector<FrameLatency> glassToGlass(const std::string& text, long long fromUs) {
    struct Line {
        bool capture;
        std::string side;
        int number;
        long long us;
    };
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream fields(row);
        std::string kind;
        Line line{};
        if (!(fields >> kind >> line.side >> line.number >> line.us)) continue;
        if ((kind != "capture" && kind != "shown") || line.number < 0) continue;
        line.capture = kind == "capture";
        lines.push_back(line);
    }
    // Writers on several threads may have written close events out of order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.us < b.us; });
    // Per side and number, the last capture so far; and the captures
    // already counted (side, time).
    std::map<std::pair<std::string, int>, long long> lastCapture;
    std::set<std::pair<std::string, long long>> counted;
    std::vector<FrameLatency> latencies;
    for (const Line& l : lines) {
        if (l.capture) {
            lastCapture[{l.side, l.number}] = l.us;
            continue;
        }
        // The far camera: the latest capture of the number by any other side.
        const std::string* farSide = nullptr;
        long long captured = -1;
        for (const auto& [key, us] : lastCapture) {
            if (key.second == l.number && key.first != l.side && us > captured) {
                captured = us;
                farSide = &key.first;
            }
        }
        if (farSide == nullptr || l.us < fromUs) continue;
        if (!counted.insert({*farSide, captured}).second) continue;
        latencies.push_back({l.side, l.number, l.us, (l.us - captured) / 1000.0});
    }
    return latencies;
}

}  // namespace callprobe
