#pragma once

// The times of the file cameras' frames and of the far pictures that show
// them, for the glass-to-glass latency (bench/video_latency_bench.cpp): with
// --frame-times FILE every frame a side's file camera hands on is written as
// "capture <side> <n> <us>" and every picture a side's decoder thread
// publishes with a readable frame number as "shown <side> <n> <us>" (the side
// that shows it, the number the far camera drew), in microseconds of the
// monotonic clock. A number shows in several pictures when the encoder takes
// a camera frame twice; its first showing is the one that counts.
// Lines go straight to the file, and are kept in memory (up to some 8 MB)
// for the call's own report; keep() records in memory only (the self-call's
// audio-video offset). Any thread may write.

#include <chrono>
#include <string>
#include <vector>

namespace callprobe {

class ProbeFrameTimes {
public:
    // Starts writing into the file (made or emptied); false with the reason
    // when it cannot be opened.
    static bool open(const std::string& path, std::string* why);
    // Records in memory only, without a file.
    static void keep();
    // The lines recorded so far, as the file holds them.
    static std::string kept();
    // Writes the rest and closes the file, forgets what memory kept; nothing
    // is recorded after it.
    static void close();
    static bool enabled();
    static void captured(const std::string& side, int number,
                         std::chrono::steady_clock::time_point when);
    static void shown(const std::string& side, int number,
                      std::chrono::steady_clock::time_point when);
};

// One picture's glass-to-glass latency: a side showed the far camera's frame
// number this long after the far camera handed that frame on.
struct FrameLatency {
    std::string side;  // the side that showed it
    int number = -1;
    long long shownUs = 0;
    double ms = 0.0;
};

// The latencies a frame-times file's text gives, in the order shown: each
// frame a far camera handed on counts once, at its first showing, against
// that camera's last capture of its number before it (the file cameras loop
// their numbers). Showings before fromUs, and lines that do not read, are
// left out.
std::vector<FrameLatency> glassToGlass(const std::string& text, long long fromUs = 0);

}  // namespace callprobe
