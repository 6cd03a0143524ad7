#pragma once

#include <cstdint>
#include <vector>

#include "devicemodel/VideoFormat.h"

class UniLogger;

// The camera's usable capture formats: a short, ordered list in which each
// entry is one size at one chosen frame rate (60 Hz, 30 Hz or, failing both,
// the device's own fastest rate) in the pixel format the video path handles
// best; and the choice of the entry nearest a wanted size and rate.
//
// Rules only: the media manager keeps one list under its mutex, scans it
// from the camera it opens and hands out copies (an entry's address would not
// outlive the next scan).
//
// Scan, per device format in device order (targets T0 60 Hz, T1 30 Hz, T2 the
// format's fastest rate, tried only when neither T0 nor T1 was within 5 %):
//   the nearest duration d the format reaches; more than 5 % off: next target;
//   else the first same-size entry E decides:
//     E at this rate      -> replace by a better pixel format or a closer d, else skip
//     E at another rate   -> T0/T1: a fallback E is replaced, a standard one
//                            leaves the search to the next same-size entry;
//                            T2: kept when standard or faster, else replaced
//     no such entry       -> add.
// Sort: descending width, then height, then rate, then pixel-format rank.
class VideoCaptureFormats {
public:
    static constexpr int32_t kTarget60HzNs = 16666666;
    static constexpr int32_t kTarget30HzNs = 33333333;
    static constexpr int32_t kSlowestFallbackNs = 66666666;  // 15 fps
    static constexpr int kRateTolerancePercent = 5;
    static constexpr int kMaxMjpgWidth = 3840;
    static constexpr int kMaxMjpgHeight = 2176;
    static constexpr double kAutoSelectMinRate = 14.0;
    static constexpr double kAspectThreshold = 1.5;
    // Pixel formats the scan takes (I420, YUY2, UYVY, HDYC, YV12, NV12, MJPG)
    // and those the fallback takes (also RGB15, RGB16, RGB24, RGB32).
    static constexpr int kScanFormats = 0x33d0;
    static constexpr int kFallbackFormats = 0x23df;

    // Preference of a pixel format, higher is better: I420 10, YV12 9,
    // YUY2 8, UYVY 7, HDYC 6, RGB32 5, RGB24 4, RGB16 3, RGB15 2, MJPG 1,
    // every other code 0.
    static int pixelFormatRank(int pixelFormat);
    // 1e9 / duration Hz; -1 for a duration of 0 or less.
    static double rateOf(int32_t durationNs);
    // MJPG larger than the decoders take.
    static bool isUndecodable(const VideoFormat& format);

    // Rebuilds the list from the device's formats; description names the
    // device in the log lines.
    void scan(const std::vector<VideoFormat>& device, const char* description, UniLogger* logger);
    // Sorts any list as the scan does (logs each pass at DEBUG when given a logger).
    static void sort(std::vector<VideoFormat>& formats, UniLogger* logger);
    // The entry nearest the wanted size and rate (by area distance, then
    // pixel format, then rate; then, unless highEnd, a same-width entry of a
    // wider shape for a wide request), as a copy; false when none.
    bool autoSelect(int width, int height, double fps, bool highEnd, VideoFormat* best,
                    UniLogger* logger) const;
    // One info line per entry.
    void list(UniLogger* logger) const;

    const std::vector<VideoFormat>& entries() const { return entries_; }
    int count() const { return static_cast<int>(entries_.size()); }
    void clear() { entries_.clear(); }

private:
    // The passes of a format's scan: the two standard targets, then the fall-back.
    static constexpr int kFallbackPass = 2;
    // What the entries of the same size decide for a candidate.
    struct SameSize {
        int replace = -1;  // the entry it replaces; -1: added
        bool skip = false;
        bool duplicate = false;  // skipped as an entry of its rate is there
        double foundRate = 0;    // skipped for the entry of this rate
        char reason[160] = "";   // why it replaces, for the log
    };

    void scanFormat(const VideoFormat& format, int index, UniLogger* logger);
    static bool passTarget(const VideoFormat& format, int pass, bool nothingTried, int index,
                           UniLogger* logger, int32_t* target);
    SameSize sameSizeDecision(const VideoFormat& format, int32_t d, int32_t target, bool isFallback,
                              UniLogger* logger) const;
    static void logSkip(int32_t d, int32_t target, bool isFallback, const SameSize& decision,
                        UniLogger* logger);
    void add(const VideoFormat& format, int32_t d, int32_t target, bool isFallback,
             const SameSize& decision, UniLogger* logger);
    void fallback(const std::vector<VideoFormat>& device, UniLogger* logger);

    std::vector<VideoFormat> entries_;
};
