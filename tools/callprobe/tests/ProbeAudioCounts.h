// The audio report's packet figures as callprobe prints them for one side:
// "RTP sent S (dropped D) + R resent on NACKs, received N".
#pragma once

#include <regex>
#include <string>

namespace callprobe_test {

struct AudioCounts {
    bool found = false;
    int sent = 0;
    int dropped = 0;
    int resent = 0;
    int received = 0;
};

// The first report line of side in output; found false when there is none.
inline AudioCounts audioCountsOf(const std::string& output, const std::string& side) {
    const std::regex line(side +
                          " +codec [^\n]*RTP sent ([0-9]+) \\(dropped ([0-9]+)\\) "
                          "\\+ ([0-9]+) resent on NACKs, received ([0-9]+)");
    std::smatch match;
    AudioCounts counts;
    if (!std::regex_search(output, match, line)) return counts;
    counts.found = true;
    counts.sent = std::stoi(match[1]);
    counts.dropped = std::stoi(match[2]);
    counts.resent = std::stoi(match[3]);
    counts.received = std::stoi(match[4]);
    return counts;
}

}  // namespace callprobe_test
