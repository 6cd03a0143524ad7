#pragma once

#include <cstdint>
#include <optional>

#include "base/text/UniStr.h"

class UniLogger;

// The encoding steps of a video handler: a table of eleven resolutions (row n
// is step n + 1 in the log), the two limits that pick a step, one from the
// encoder bit rate and one from the processor load, and the rules that build
// the table and choose a row from it. The video handler owns one and holds its
// format mutex around every call: nothing here locks, runs a thread, touches
// an encoder or asks the clock. The handler feeds in what it knows (camera
// size, negotiated maximum, the remote's format request, the encoder's frame
// size limit) and applies the row it is handed.
//
// The tables, widths x heights:
//
//   row      1-4       5        6        7        8         9         10        11
//   wide   432x240  624x352  960x540  1280x720 1440x816 1920x1080 2560x1440 3840x2160
//   xCIF   CIF (352x288) in rows 1-5, CIF4 (704x576) in rows 6-11
//
// A 16:9 camera always uses the wide table; a narrower one (ratio below 1.5)
// the 4:3 "xCIF" table when high-end video is on.
class MediumVideoSteps {
public:
    static constexpr int kStepCount = 11;
    static constexpr int kMinStep = 1;
    static constexpr int kMaxStep = kStepCount;
    // Halving a format request's size stops at this many pixels.
    static constexpr int kMinHalvedArea = 65536;
    // A fitted size within this distance of the wanted ratio ends the search
    // of the heights for its width.
    static constexpr double kGoodFitDistance = 0.01;

    // What the table is built against besides the camera.
    struct Bounds {
        int outputVideoFormat = 0;  // the negotiated format bit; 0: none yet
        int maxWidth = 0;           // the negotiated maximum size
        int maxHeight = 0;
        bool formatLimitActive = false;  // a remote format request is in force
        int formatLimitWidth = -1;
        int formatLimitHeight = -1;
        bool highEndVideo = false;
        int encoderMaxWidth = 0;  // the encoder's largest frame; 0: no encoder
        int encoderMaxHeight = 0;
    };

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };

    // A pixel size found for a macroblock size, and how far its width /
    // height lies from the wanted ratio.
    struct Fit {
        Size size;
        double distance = 0.0;
    };

    // A row chosen for encoding.
    struct Row {
        int index = 0;  // 0 to 10; its step is index + 1
        Size size;
        bool operator==(const Row&) const = default;
    };

    // Lines go to logger, each starting with prefix (the handler's
    // description). The presentation starts with both limits at 10, people
    // video at 0 (no step until the encoder is configured).
    MediumVideoSteps(UniLogger* logger, const char* prefix, bool presentation);

    // Rebuilds the table. A camera size with both values above 0 becomes the
    // camera size; any other leaves the one known before. Without a
    // negotiated format the table stays as it is (an internal error). Without
    // a camera the wide rows up to the negotiated maximum; with one, the
    // table of the camera's shape inside the negotiated maximum (converted to
    // the table's shape at the same area) and the camera, or the table of a
    // remote format request.
    void updateH264EncodingTable(int cameraWidth, int cameraHeight, double pixelRatio,
                                 const Bounds& bounds);
    // The table of a remote format request: the largest size of the camera's
    // shape inside the camera and the request, fitted into the negotiated
    // area and the encoder's frame, halved down the rows where the wide table
    // is smaller. False, leaving the table, when a 16:9 camera on a 16:9
    // negotiated format is limited by the negotiated area (the ordinary table
    // serves it). Needs a known camera.
    bool buildVrfoLimitedTable(double pixelRatio, const Bounds& bounds);

    // The size of the given width / height ratio nearest to filling `area` macroblocks
    // without exceeding it; none when no size fits.
    static std::optional<Fit> bestMacroblockFit(int area, double ratio);
    // Of the pixel sizes that are exactly widthMbs x heightMbs macroblocks
    // but not a whole multiple of 16 on either side, the one whose ratio is
    // nearest to `ratio` (the first of equal distance, widths ascending, then
    // heights).
    static Fit bestPixelFit(int widthMbs, int heightMbs, double ratio);

    // The highest step a bit rate allows: below 50000 bit/s 1, exactly 50000
    // 0, up to 256000 4, 320000 5, 512000 6, 768000 7, 1024000 8, 1800000 9,
    // 2999999 10, above 11. Steps 2 and 3 never come from the bit rate.
    int stepForBitrate(int bitrate) const;

    // The frame rate of the presentation at a step: 1, 3.33, 6.67 and from
    // step 4 on 10 fps; a step of 0 or less counts as 1. When the encoder
    // asks for its low rate (lowRateAnswer), steps below 3 send 5 fps.
    static double presentationFrameRate(int step, bool lowRateAnswer = false);

    // Custom-mode row choice at the current encoding size. Normally the row
    // of the effective step when its size differs. Overloaded: walking down
    // from that row, the first row smaller in both sides; the CPU limit then
    // becomes that row's step. None at an effective step of 0 or less.
    std::optional<Row> chooseCustomRow(int currentWidth, int currentHeight, bool overloaded);

    // 16:9 formats: QHD, HD-720, HD-1080, HD-1440, 4K-UHD; the rest count 4:3.
    static bool isWideFormat(int format);

    int bitrateStepLimit() const { return bitrateStepLimit_; }
    int cpuStepLimit() const { return cpuStepLimit_; }
    // True when the limit changed.
    bool setBitrateStepLimit(int step);
    bool setCpuStepLimit(int step);
    // The lower limit.
    int effectiveStep() const;
    // The table row of the effective step: clamp(step - 1, 0, 10), 0 when
    // the step is 0 or less.
    int effectiveStepIndex() const;

    bool cameraKnown() const { return cameraWidth_ > 0 && cameraHeight_ > 0; }
    int cameraWidth() const { return cameraWidth_; }
    int cameraHeight() const { return cameraHeight_; }
    // Row 0 to 10; a row outside gives 0 x 0.
    Size row(int index) const;

private:
    // The camera's width over height, with its pixel ratio.
    double cameraRatio(double pixelRatio) const;
    void buildDefaultTable(const Bounds& bounds);
    void buildCameraTable(bool wide, Size maximum);
    void logTable() const;

    UniLogger* logger_;
    UniStr prefix_;
    int32_t cameraWidth_ = -1;
    int32_t cameraHeight_ = -1;
    int32_t bitrateStepLimit_;
    int32_t cpuStepLimit_;
    int32_t stepWidths_[kStepCount] = {};
    int32_t stepHeights_[kStepCount] = {};
};
