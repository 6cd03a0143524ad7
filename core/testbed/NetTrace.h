#pragma once

// A network trace: the fate of each packet in turn, replayed by the
// network emulator (UdpLossRelay) in place of its drawn delays and losses.
//
// The file is text, one packet a line, in the order the packets reach the
// relay:
//
//   # Lines that start with '#' are comments; blank lines are skipped.
//   12.5       <- this packet leaves 12.5 ms after it came (0 to 60000 ms)
//   lost       <- this packet is dropped
//
// A delay is a plain decimal number of milliseconds (no sign, no exponent).
// Each direction of a relay replays the trace from its first packet, and
// starts over when it has run out. Packets overtake each other wherever a
// packet's delay exceeds the next one's by more than the gap between them.
// The traces shipped with the tests (core/testsupport/data) come with the
// script that made them (scripts/gen-net-traces.py) and their sources.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netem {

struct TraceStep {
    bool lost = false;
    int64_t delayUs = 0;  // when not lost
};

struct NetTrace {
    static constexpr size_t kMaxSteps = 1000000;
    static constexpr size_t kMaxLineLength = 256;
    static constexpr double kMaxDelayMs = 60000.0;

    std::vector<TraceStep> steps;

    // The share of the steps that are lost, 0 .. 1.
    double lossRate() const;
    // The longest delay of the trace, in microseconds.
    int64_t longestDelayUs() const;
};

// Reads the trace of `text` (the whole file); false with why set ("line 7:
// ...") when a line is neither a comment, blank, a delay in range nor
// "lost", a line is longer than kMaxLineLength, or there are no packets or
// more than kMaxSteps.
bool parseNetTrace(const std::string& text, NetTrace& trace, std::string& why);
// The same from a file; false with why set when it cannot be read.
bool loadNetTrace(const std::string& path, NetTrace& trace, std::string& why);

}  // namespace netem
