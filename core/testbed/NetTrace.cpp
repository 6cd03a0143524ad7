/*
 * Turns the text of a packet trace into a list of steps, each a loss or a delay in whole
 * microseconds, and sums such a list up. loadNetTrace() checks the file's size and reads it whole,
 * then parseNetTrace() goes through it line by line and stops at the first bad one. Both report
 * failure through why, and the steps are complete only when they return true.
 */
#include "testbed/NetTrace.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace netem {

namespace {

constexpr char kLostWord[] = "lost";
constexpr int kDecimalPlacesMax = 3;  // microseconds
// Far more than a trace of kMaxSteps short lines needs.
constexpr size_t kMaxFileBytes = 64u << 20;

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// A plain decimal number of milliseconds ("12", "12.5", "0.125") in
// microseconds; false for anything else (signs, exponents, spaces, more
// than three decimal places, out of range).
bool parseDelayUs(const std::string& word, int64_t& delayUs) {
    // Digits are gathered as integers, so no rounding enters: "12.5" gives whole 12, fraction 5
    // and one place, the fraction is padded to 500, and the result is 12500.
    int64_t whole = 0;
    int64_t fraction = 0;
    int places = 0;
    bool digits = false;
    bool point = false;
    for (const char c : word) {
        // A second point falls through to the digit test and is refused there.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits = true;
        if (point) {
            if (++places > kDecimalPlacesMax) return false;
            fraction = fraction * 10 + (c - '0');
        } else {
            whole = whole * 10 + (c - '0');
            // Checked at each digit, so a long row of digits is refused before it can overflow.
            if (whole > static_cast<int64_t>(NetTrace::kMaxDelayMs)) return false;
        }
    }
    // A lone "." has no digit and is refused, while ".5" and "5." pass as 500 and 5000.
    if (!digits) return false;
    for (; places < kDecimalPlacesMax; ++places) fraction *= 10;
    delayUs = whole * 1000 + fraction;
    // The whole part may be exactly 60000, so "60000.5" is caught only here.
    return delayUs <= static_cast<int64_t>(NetTrace::kMaxDelayMs * 1000);
}

}  // namespace

double NetTrace::lossRate() const {
    // Avoids dividing zero by zero.
    if (steps.empty()) return 0;
    const auto lost =
        std::count_if(steps.begin(), steps.end(), [](const TraceStep& step) { return step.lost; });
    return static_cast<double>(lost) / static_cast<double>(steps.size());
}

// Lost steps are passed over; a trace that is empty or entirely lost gives 0.
int64_t NetTrace::longestDelayUs() const {
    int64_t longest = 0;
    for (const TraceStep& step : steps)
        if (!step.lost) longest = std::max(longest, step.delayUs);
    return longest;
}

bool parseNetTrace(const std::string& text, NetTrace& trace, std::string& why) {
    // Steps of an earlier trace go first. After a failure the steps read before the bad line
    // remain.
    trace.steps.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        // Measured before trimming, so comments, padding and a trailing carriage return count
        // towards the length.
        if (line.size() > NetTrace::kMaxLineLength) {
            why = where + "longer than " + std::to_string(NetTrace::kMaxLineLength) + " characters";
            return false;
        }
        const std::string word = trimmed(line);
        if (word.empty() || word[0] == '#') continue;
        // Tested after comments and blank lines are skipped, so only packets count towards the
        // limit.
        if (trace.steps.size() >= NetTrace::kMaxSteps) {
            why = where + "more than " + std::to_string(NetTrace::kMaxSteps) + " packets";
            return false;
        }
        TraceStep step;
        if (word == kLostWord) {
            step.lost = true;
        } else if (!parseDelayUs(word, step.delayUs)) {
            why = where + "neither \"lost\" nor a delay of 0 to 60000 ms: \"" + word + "\"";
            return false;
        }
        trace.steps.push_back(step);
    }
    if (trace.steps.empty()) {
        why = "no packets in the trace";
        return false;
    }
    return true;
}

bool loadNetTrace(const std::string& path, NetTrace& trace, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot read " + path;
        return false;
    }
    file.seekg(0, std::ios::end);
    // The size is taken before reading, so an oversized file is never loaded. tellg() gives -1
    // when the position cannot be had, which is refused as well.
    const std::streamoff size = file.tellg();
    if (size < 0 || size > static_cast<std::streamoff>(kMaxFileBytes)) {
        why = path + ": not a trace of at most " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    file.seekg(0, std::ios::beg);
    std::ostringstream text;
    text << file.rdbuf();
    if (!parseNetTrace(text.str(), trace, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace netem
