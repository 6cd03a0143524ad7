#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging/UniLogger.h"
#include "capability/CapabilityVideo.h"
#include "media/handler/MediumVideoSteps.h"
#include "testsupport/LogCapture.h"

namespace {

using Steps = MediumVideoSteps;
using Size = MediumVideoSteps::Size;
using CV = CapabilityVideo;

constexpr const char* kPrefix = "Line[0] MediumHandler_VIDEO";

// Expected tables as runs of equal rows.
std::vector<Size> runs(std::initializer_list<std::pair<int, Size>> parts) {
    std::vector<Size> rows;
    for (const auto& [count, size] : parts) rows.insert(rows.end(), count, size);
    return rows;
}

std::vector<Size> tableOf(const Steps& steps) {
    std::vector<Size> rows;
    for (int i = 0; i < Steps::kStepCount; ++i) rows.push_back(steps.row(i));
    return rows;
}

std::string text(const std::vector<Size>& rows) {
    std::string all;
    for (const Size& size : rows) {
        all += std::to_string(size.width) + "x" + std::to_string(size.height) + " ";
    }
    return all;
}

// What a negotiation of one format gives the table: that format and its size
// as the maximum.
Steps::Bounds negotiated(int format) {
    Steps::Bounds bounds;
    bounds.outputVideoFormat = format;
    bounds.maxWidth = CV::videoFormatWidth(format);
    bounds.maxHeight = CV::videoFormatHeight(format);
    return bounds;
}

const Size k240{432, 240};
const Size k352{624, 352};
const Size k540{960, 540};
const Size k720{1280, 720};
const Size kCif{352, 288};
const Size kCif4{704, 576};

// ---- the bit-rate limit ---------------------------------------------------------------

TEST(MediumVideoSteps, BitRateGivesItsHighestStepAndNeverStepTwoOrThree) {
    CapturingLogger log;
    Steps steps(log.logger(), kPrefix, false);
    const struct {
        int bitrate;
        int step;
    } rows[] = {
        {-1, 1},      {0, 1},        {49999, 1},    {50000, 0},    {50001, 4},
        {256000, 4},  {256001, 5},   {320000, 5},   {320001, 6},   {512000, 6},
        {512001, 7},  {768000, 7},   {768001, 8},   {1024000, 8},  {1024001, 9},
        {1800000, 9}, {1800001, 10}, {2999999, 10}, {3000000, 11}, {2000000000, 11},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.step, steps.stepForBitrate(row.bitrate)) << row.bitrate;
    }
    for (int bitrate = 0; bitrate <= 4000000; bitrate += 997) {
        const int step = steps.stepForBitrate(bitrate);
        EXPECT_TRUE(step != 2 && step != 3) << bitrate;
    }
    EXPECT_EQ(1, log.count(std::string(kPrefix) + ": Bitrate is 50000, maximum step is 0.",
                           UniLogger::LEVEL_DEBUG));
}

// ---- the table without a camera -------------------------------------------------------------

TEST(MediumVideoSteps, WithoutCameraTheWideRowsStopAtTheNegotiatedMaximum) {
    const struct {
        Size maximum;
        std::vector<Size> table;
    } rows[] = {
        {{640, 480}, runs({{4, k240}, {1, k352}, {6, {640, 480}}})},
        {{1000, 600}, runs({{4, k240}, {1, k352}, {1, k540}, {5, {1000, 600}}})},
        {{1920, 1080},
         runs({{4, k240}, {1, k352}, {1, k540}, {1, k720}, {1, {1440, 816}}, {3, {1920, 1080}}})},
        {{3840, 2160},
         runs({{4, k240},
               {1, k352},
               {1, k540},
               {1, k720},
               {1, {1440, 816}},
               {1, {1920, 1080}},
               {1, {2560, 1440}},
               {1, {3840, 2160}}})},
        // The first row is the first wide row whatever the maximum.
        {{352, 288}, runs({{11, k240}})},
    };
    for (const auto& row : rows) {
        CapturingLogger log;
        Steps steps(log.logger(), kPrefix, false);
        Steps::Bounds bounds = negotiated(CV::VF_VGA);
        bounds.maxWidth = row.maximum.width;
        bounds.maxHeight = row.maximum.height;
        steps.updateH264EncodingTable(-1, -1, 1.0, bounds);
        EXPECT_EQ(text(row.table), text(tableOf(steps))) << text({row.maximum});
        EXPECT_FALSE(steps.cameraKnown());
        EXPECT_EQ(1,
                  log.count("No camera configured, using default table.", UniLogger::LEVEL_INFO));
        const Size last = row.table.back();
        EXPECT_EQ(
            1, log.count(std::string(kPrefix) + ": New H.264 encoding resolution #11 is " +
                             std::to_string(last.width) + "x" + std::to_string(last.height) + ".",
                         UniLogger::LEVEL_INFO));
    }
}

TEST(MediumVideoSteps, WithoutNegotiatedFormatTheTableStays) {
    CapturingLogger log;
    Steps steps(log.logger(), kPrefix, false);
    Steps::Bounds bounds = negotiated(CV::VF_VGA);
    steps.updateH264EncodingTable(-1, -1, 1.0, bounds);
    const std::vector<Size> before = tableOf(steps);
    bounds.outputVideoFormat = 0;
    steps.updateH264EncodingTable(1280, 720, 1.0, bounds);
    EXPECT_EQ(text(before), text(tableOf(steps)));
    EXPECT_EQ(1, log.count("INTERNAL ERROR - Trying to update H.264 step table with unknown "
                           "output video format.",
                           UniLogger::LEVEL_ERROR));
    // The camera size is kept even so, for the next rebuild.
    EXPECT_EQ(1280, steps.cameraWidth());
    EXPECT_EQ(720, steps.cameraHeight());
}

// ---- the table of a camera --------------------------------------------------------------------

TEST(MediumVideoSteps, TheCamerasShapeChoosesTheTableAndTheCameraBoundsIt) {
    const struct {
        Size camera;
        double ratio;
        bool highEnd;
        int format;
        const char* table;      // the table's name in the log
        const char* converted;  // the converted maximum, "" when kept
        std::vector<Size> rows;
    } rows[] = {
        // 16:9 uses the wide table, high end or not.
        {{1280, 720},
         1.0,
         true,
         CV::VF_HD_720,
         "wide",
         "",
         runs({{4, k240}, {1, k352}, {1, k540}, {5, k720}})},
        {{1280, 720},
         1.0,
         false,
         CV::VF_HD_720,
         "wide",
         "",
         runs({{4, k240}, {1, k352}, {1, k540}, {5, k720}})},
        // The pixel ratio makes the same frames 4:3; the 16:9 maximum becomes
        // 4:3 at its 3600 macroblocks: 69 x 52.
        {{1280, 720},
         0.75,
         true,
         CV::VF_HD_720,
         "xCIF",
         "xCIF, is 1104x832.",
         runs({{5, kCif}, {6, kCif4}})},
        {{640, 480},
         1.0,
         true,
         CV::VF_HD_720,
         "xCIF",
         "xCIF, is 1104x832.",
         runs({{5, kCif}, {6, {640, 480}}})},
        {{640, 480},
         1.0,
         false,
         CV::VF_HD_720,
         "wide",
         "",
         runs({{4, k240}, {1, k352}, {6, {640, 480}}})},
        // A 4:3 maximum for a 16:9 camera: 1584 macroblocks as 53 x 29.
        {{1280, 720},
         1.0,
         false,
         CV::VF_CIF4,
         "wide",
         "wide, is 848x464.",
         runs({{4, k240}, {1, k352}, {6, {848, 464}}})},
        // The camera's width counts in whole macroblocks.
        {{1366, 768},
         1.0,
         true,
         CV::VF_HD_1080,
         "wide",
         "",
         runs({{4, k240}, {1, k352}, {1, k540}, {1, k720}, {4, {1360, 768}}})},
    };
    for (const auto& row : rows) {
        CapturingLogger log;
        Steps steps(log.logger(), kPrefix, false);
        Steps::Bounds bounds = negotiated(row.format);
        bounds.highEndVideo = row.highEnd;
        steps.updateH264EncodingTable(row.camera.width, row.camera.height, row.ratio, bounds);
        const std::string name =
            text({row.camera}) + std::to_string(row.ratio) + (row.highEnd ? " high end" : "");
        EXPECT_EQ(text(row.rows), text(tableOf(steps))) << name;
        EXPECT_EQ(1, log.count("Current camera resolution is " + std::to_string(row.camera.width) +
                               "x" + std::to_string(row.camera.height) + " (" + row.table + ")."))
            << name;
        EXPECT_EQ(
            *row.converted ? 1 : 0,
            log.count(std::string("Maximum negotiated resolution, converted to ") + row.converted))
            << name;
        EXPECT_EQ(1, log.count("No VRFO frame size limit.")) << name;
    }
}

TEST(MediumVideoSteps, AnUnusablePixelRatioCountsAsSquare) {
    for (const double ratio : {0.0, -1.0, std::nan("")}) {
        CapturingLogger log;
        Steps steps(log.logger(), kPrefix, false);
        steps.updateH264EncodingTable(640, 480, ratio, negotiated(CV::VF_HD_720));
        EXPECT_EQ(1, log.count("is not usable, taking square pixels.", UniLogger::LEVEL_WARN));
        EXPECT_EQ(text(runs({{4, k240}, {1, k352}, {6, {640, 480}}})), text(tableOf(steps)));
    }
}

// ---- the table of a remote format request -----------------------------------------------

TEST(MediumVideoSteps, AFormatRequestShapesTheTableInsideTheNegotiatedArea) {
    const struct {
        Size camera;
        Size request;
        int format;
        Size encoderMax;  // 0 x 0: no encoder
        const char* line;
        std::vector<Size> rows;
    } rows[] = {
        // 640 x 360 wanted (920 macroblocks) in CIF's 396: of the sizes 26 x 15
        // macroblocks wide and high, 409 x 230 lies nearest to 16:9 (1.77826);
        // its 390 macroblocks are not above any wide row's, so every row keeps
        // it, cut to 400 x 224.
        {k720,
         {640, 480},
         CV::VF_CIF,
         {0, 0},
         "Best frame size is 409x230 (390 mbs).",
         runs({{11, {400, 224}}})},
        // 1280 x 720 in CIF4's 1584: 830 x 467 (52 x 30); halved below the
        // fifth row to 193805 pixels: 586 x 329 -> 576 x 320; again below the
        // fourth: 413 x 232 -> 400 x 224.
        {k720,
         {1280, 720},
         CV::VF_CIF4,
         {0, 0},
         "Best frame size is 830x467 (1560 mbs).",
         runs({{4, {400, 224}}, {1, {576, 320}}, {6, {816, 464}}})},
        // The request itself is smaller than the negotiation: 960 x 540 (2040
        // macroblocks) down to the sixth row; the fifth (858) halves it to
        // 678 x 381 and then 479 x 269 (510 macroblocks) -> 464 x 256; the
        // fourth (405) to the 65536 pixels of 341 x 191 -> 336 x 176.
        {k720,
         {960, 540},
         CV::VF_HD_1080,
         {0, 0},
         "VRFO frame area (2040 mbs) will limit output resolution.",
         runs({{4, {336, 176}}, {1, {464, 256}}, {6, k540}})},
        // A request's height can limit too: 533 x 300 (646 macroblocks), halved
        // below the fifth row to 377 x 212.
        {k720,
         {1280, 300},
         CV::VF_HD_1080,
         {0, 0},
         "VRFO frame area (646 mbs) will limit output resolution.",
         runs({{4, {368, 208}}, {7, {528, 288}}})},
        // The encoder's frame keeps the shape: 800 x 450, then 565 x 317 and
        // 399 x 224 down the rows.
        {k720,
         {960, 540},
         CV::VF_HD_1080,
         {800, 600},
         "Current encoder max frame size 800x600 will limit output resolution.",
         runs({{4, {384, 224}}, {1, {560, 304}}, {6, {800, 448}}})},
        // 16:9 on 16:9 limited by the negotiation: the ordinary table.
        {k720,
         {1280, 720},
         CV::VF_QHD,
         {0, 0},
         "Current camera resolution is 1280x720 (wide).",
         runs({{4, k240}, {1, k352}, {6, k540}})},
        // The heights near 360, 540 and 1080 keep them: 640 x 360 halved to
        // 452 x 254 below the sixth row, ...
        {k720,
         {640, 480},
         CV::VF_HD_1080,
         {0, 0},
         "VRFO frame area (920 mbs) will limit output resolution.",
         runs({{4, {336, 176}}, {1, {448, 240}}, {6, {640, 360}}})},
        // ... and 1920 x 1080 to 1357 x 763 below the ninth, 959 x 539 below
        // the eighth, 478 x 268 below the sixth.
        {{1920, 1080},
         {1920, 1440},
         CV::VF_HD_1080,
         {0, 0},
         "VRFO frame area (8160 mbs) will limit output resolution.",
         runs({{4, {336, 176}},
               {1, {464, 256}},
               {2, {944, 540}},
               {1, {1344, 752}},
               {3, {1920, 1080}}})},
    };
    for (const auto& row : rows) {
        CapturingLogger log;
        Steps steps(log.logger(), kPrefix, false);
        Steps::Bounds bounds = negotiated(row.format);
        bounds.formatLimitActive = true;
        bounds.formatLimitWidth = row.request.width;
        bounds.formatLimitHeight = row.request.height;
        bounds.encoderMaxWidth = row.encoderMax.width;
        bounds.encoderMaxHeight = row.encoderMax.height;
        steps.updateH264EncodingTable(row.camera.width, row.camera.height, 1.0, bounds);
        EXPECT_EQ(text(row.rows), text(tableOf(steps))) << row.line;
        EXPECT_EQ(1, log.count(row.line, UniLogger::LEVEL_INFO)) << row.line;
        EXPECT_EQ(1, log.count("VRFO frame size limit is " + std::to_string(row.request.width) +
                               "x" + std::to_string(row.request.height) + "."));
        // No conversion of the maximum while a request holds.
        EXPECT_EQ(0, log.count("converted to"));
    }
}

TEST(MediumVideoSteps, AFormatRequestsTableNeedsACameraOfAUsableShape) {
    CapturingLogger log;
    Steps steps(log.logger(), kPrefix, false);
    Steps::Bounds bounds = negotiated(CV::VF_HD_1080);
    bounds.formatLimitActive = true;
    bounds.formatLimitWidth = 640;
    bounds.formatLimitHeight = 360;
    EXPECT_FALSE(steps.buildVrfoLimitedTable(1.0, bounds));
    steps.updateH264EncodingTable(-1, -1, 1.0, bounds);
    const std::vector<Size> before = tableOf(steps);
    steps.updateH264EncodingTable(1280, 720, 1.0, negotiated(CV::VF_HD_1080));
    const std::vector<Size> cameraTable = tableOf(steps);
    EXPECT_NE(text(before), text(cameraTable));
    EXPECT_FALSE(steps.buildVrfoLimitedTable(0.0, bounds));
    EXPECT_EQ(text(cameraTable), text(tableOf(steps)));
    EXPECT_TRUE(steps.buildVrfoLimitedTable(1.0, bounds));
    EXPECT_EQ(text(runs({{4, {336, 176}}, {1, {448, 240}}, {6, {640, 360}}})),
              text(tableOf(steps)));
}

TEST(MediumVideoSteps, ThePixelFitSkipsWholeMacroblocksAndTakesTheFirstNearest) {
    // 16 x 9 macroblocks hold 256 x 144, exactly 16:9, but whole multiples of
    // 16 are not tried: 249 x 140 (1.77857) is the nearest.
    Steps::Fit fit = Steps::bestPixelFit(16, 9, 16.0 / 9.0);
    EXPECT_EQ((Size{249, 140}), fit.size) << text({fit.size});
    // Square sizes all fit 1.0 exactly: the first (smallest) wins.
    fit = Steps::bestPixelFit(1, 1, 1.0);
    EXPECT_EQ((Size{1, 1}), fit.size) << text({fit.size});
    EXPECT_EQ(0.0, fit.distance);
}

// ---- step limits and the custom row ----------------------------------------------------------

TEST(MediumVideoSteps, TheLowerLimitIsTheStepAndItsRowIndex) {
    CapturingLogger log;
    EXPECT_EQ(0, Steps(log.logger(), kPrefix, false).effectiveStep());
    EXPECT_EQ(10, Steps(log.logger(), kPrefix, true).bitrateStepLimit());
    EXPECT_EQ(10, Steps(log.logger(), kPrefix, true).cpuStepLimit());
    const struct {
        int bitrate, cpu, step, index;
    } rows[] = {
        {0, 0, 0, 0},  {0, 11, 0, 0}, {-3, 5, -3, 0},   {1, 11, 1, 0},
        {5, 11, 5, 4}, {11, 7, 7, 6}, {11, 11, 11, 10}, {12, 12, 12, 10},
    };
    for (const auto& row : rows) {
        Steps steps(log.logger(), kPrefix, false);
        steps.setBitrateStepLimit(row.bitrate);
        steps.setCpuStepLimit(row.cpu);
        EXPECT_EQ(row.step, steps.effectiveStep()) << row.bitrate << " " << row.cpu;
        EXPECT_EQ(row.index, steps.effectiveStepIndex()) << row.bitrate << " " << row.cpu;
    }
    Steps steps(log.logger(), kPrefix, false);
    EXPECT_TRUE(steps.setBitrateStepLimit(4));
    EXPECT_FALSE(steps.setBitrateStepLimit(4));
}

TEST(MediumVideoSteps, TheCustomRowFollowsTheStepAndUnderLoadTheFirstSmallerRow) {
    // A 720p camera on a 1080p negotiation: rows 7 to 11 are all 1280 x 720.
    const struct {
        int bitrate, cpu;
        Size current;
        bool overloaded;
        std::optional<MediumVideoSteps::Row> row;
        int cpuAfter;
        int passed;  // rows walked past under load
    } rows[] = {
        // An effective step of 0 chooses nothing, loaded or not.
        {0, 0, k540, false, std::nullopt, 0, 0},
        {0, 11, k540, true, std::nullopt, 11, 0},
        {8, 11, k540, false, Steps::Row{7, k720}, 11, 0},
        {8, 11, k720, false, std::nullopt, 11, 0},
        {11, 5, k720, false, Steps::Row{4, k352}, 5, 0},
        // Under load the rows of the current size are passed: the CPU limit
        // becomes the step of the row chosen.
        {11, 10, k720, true, Steps::Row{5, k540}, 6, 4},
        {11, 6, k720, true, Steps::Row{5, k540}, 6, 0},
        {11, 5, k352, true, Steps::Row{3, k240}, 4, 1},
        {11, 4, k240, true, std::nullopt, 4, 4},
    };
    for (const auto& row : rows) {
        CapturingLogger log;
        Steps steps(log.logger(), kPrefix, false);
        steps.updateH264EncodingTable(1280, 720, 1.0, negotiated(CV::VF_HD_1080));
        steps.setBitrateStepLimit(row.bitrate);
        steps.setCpuStepLimit(row.cpu);
        const std::string name = std::to_string(row.bitrate) + "/" + std::to_string(row.cpu) +
                                 " at " + text({row.current}) + (row.overloaded ? "loaded" : "");
        const std::optional<Steps::Row> chosen =
            steps.chooseCustomRow(row.current.width, row.current.height, row.overloaded);
        EXPECT_EQ(row.row, chosen) << name;
        EXPECT_EQ(row.cpuAfter, steps.cpuStepLimit()) << name;
        EXPECT_EQ(row.passed,
                  log.count("not changed in scaling resolution.", UniLogger::LEVEL_DEBUG))
            << name;
        EXPECT_EQ(chosen ? 1 : 0, log.count("Switching " + std::to_string(row.current.width) + "x" +
                                            std::to_string(row.current.height) + " resolution to"))
            << name;
    }
}

// ---- the presentation's frame rate ------------------------------------------------------------

TEST(MediumVideoSteps, ThePresentationRateFollowsItsStep) {
    const struct {
        int step;
        double rate;
        double lowRate;  // when the encoder asks for its low rate
    } rows[] = {
        {-1, 1.0, 5.0},
        {0, 1.0, 5.0},
        {1, 1.0, 5.0},
        {2, 3.3333333333333335, 5.0},
        {3, 6.666666666666667, 6.666666666666667},
        {4, 10.0, 10.0},
        {11, 10.0, 10.0},
        {12, 10.0, 10.0},
    };
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(row.rate, Steps::presentationFrameRate(row.step)) << row.step;
        EXPECT_DOUBLE_EQ(row.lowRate, Steps::presentationFrameRate(row.step, true)) << row.step;
    }
}

}  // namespace
