#include "media/handler/MediumVideoSteps.h"

#include <algorithm>
#include <cmath>

#include "base/logging/UniLogger.h"
#include "capability/CapabilityVideo.h"

namespace {

using Size = MediumVideoSteps::Size;

constexpr int kStepRows = MediumVideoSteps::kStepCount;

constexpr Size kWideRows[kStepRows] = {
    {432, 240},  {432, 240},  {432, 240},   {432, 240},   {624, 352},   {960, 540},
    {1280, 720}, {1440, 816}, {1920, 1080}, {2560, 1440}, {3840, 2160},
};
// The 4:3 rows by format: CIF for the first five steps, CIF4 above.
constexpr int kXcifLastCifRow = 4;

// The shapes that converting the negotiated maximum aims at.
constexpr double kShape4x3 = 4.0 / 3.0;
constexpr double kShape16x9 = 16.0 / 9.0;
// A camera below this width / height counts as 4:3.
constexpr double kWideCameraRatio = 1.5;
// A camera within this distance of 16:9 counts as 16:9.
constexpr double kWideRatioTolerance = 0.1;

// Bit-rate bounds of the steps (at most the bound gives the step).
constexpr int kNoStepBitrate = 50000;
constexpr struct {
    int maxBitrate;
    int step;
} kBitrateSteps[] = {
    {256000, 4}, {320000, 5}, {512000, 6}, {768000, 7}, {1024000, 8}, {1800000, 9}, {2999999, 10},
};

Size xcifRow(int index) {
    const int format =
        index <= kXcifLastCifRow ? CapabilityVideo::VF_CIF : CapabilityVideo::VF_CIF4;
    return {CapabilityVideo::videoFormatWidth(format), CapabilityVideo::videoFormatHeight(format)};
}

int macroblocks(int pixels) {
    return (pixels + 15) / 16;
}

int macroblockArea(Size size) {
    return macroblocks(size.width) * macroblocks(size.height);
}

bool exceeds(Size size, Size bound) {
    return size.width > bound.width || size.height > bound.height;
}

// Heights near the 16:9 sizes keep their exact height; the encoder codes the
// partial macroblock row.
int rowHeight(int height) {
    if (height >= 353 && height <= 368) return 360;
    if (height >= 537 && height <= 544) return 540;
    if (height >= 1073 && height <= 1088) return 1080;
    return height / 16 * 16;
}

const char* tableName(bool wide) {
    return wide ? "wide" : "xCIF";
}

}  // namespace

MediumVideoSteps::MediumVideoSteps(UniLogger* logger, const char* prefix, bool presentation)
    : logger_(logger),
      prefix_(prefix),
      bitrateStepLimit_(presentation ? 10 : 0),
      cpuStepLimit_(presentation ? 10 : 0) {}

double MediumVideoSteps::cameraRatio(double pixelRatio) const {
    return cameraWidth_ * pixelRatio / cameraHeight_;
}

void MediumVideoSteps::updateH264EncodingTable(int cameraWidth, int cameraHeight, double pixelRatio,
                                               const Bounds& bounds) {
    const char* prefix = prefix_.c_str();
    logger_->info("%s: Updating H.264 encoding table.", prefix);
    if (cameraWidth > 0 && cameraHeight > 0) {
        cameraWidth_ = cameraWidth;
        cameraHeight_ = cameraHeight;
    }
    if (bounds.outputVideoFormat == 0) {
        logger_->error(
            "%s: INTERNAL ERROR - Trying to update H.264 step table with unknown output video "
            "format.",
            prefix);
        return;
    }
    if (!cameraKnown()) {
        logger_->info("%s: No camera configured, using default table.", prefix);
        buildDefaultTable(bounds);
        logTable();
        return;
    }
    if (!(pixelRatio > 0.0) || !std::isfinite(pixelRatio)) {
        logger_->warn("%s: Pixel ratio %f is not usable, taking square pixels.", prefix,
                      pixelRatio);
        pixelRatio = 1.0;
    }

    const bool wide = !(cameraRatio(pixelRatio) < kWideCameraRatio && bounds.highEndVideo);
    logger_->info("%s: Current camera resolution is %dx%d (%s).", prefix, cameraWidth_,
                  cameraHeight_, tableName(wide));
    logger_->info("%s: Maximum negotiated resolution is %dx%d (%s).", prefix, bounds.maxWidth,
                  bounds.maxHeight, CapabilityVideo::videoFormatName(bounds.outputVideoFormat));
    if (bounds.formatLimitActive) {
        logger_->info("%s: VRFO frame size limit is %dx%d.", prefix, bounds.formatLimitWidth,
                      bounds.formatLimitHeight);
    } else {
        logger_->info("%s: No VRFO frame size limit.", prefix);
    }

    Size maximum{bounds.maxWidth, bounds.maxHeight};
    if (isWideFormat(bounds.outputVideoFormat) != wide && !bounds.formatLimitActive) {
        // Same macroblock area in the table's shape, so that a 4:3 negotiation
        // still lets a 16:9 camera send as many pixels (and the other way).
        const int area = macroblockArea(maximum);
        const int widthMbs =
            std::max(1, static_cast<int>(std::sqrt(area * (wide ? kShape16x9 : kShape4x3))));
        maximum = {16 * widthMbs, 16 * (area / widthMbs)};
        logger_->info("%s: Maximum negotiated resolution, converted to %s, is %dx%d.", prefix,
                      tableName(wide), maximum.width, maximum.height);
    }
    if (bounds.formatLimitActive && buildVrfoLimitedTable(pixelRatio, bounds)) {
        logTable();
        return;
    }
    buildCameraTable(wide, maximum);
    logTable();
}

void MediumVideoSteps::buildDefaultTable(const Bounds& bounds) {
    const Size maximum{bounds.maxWidth, bounds.maxHeight};
    Size previous = kWideRows[0];
    stepWidths_[0] = previous.width;
    stepHeights_[0] = previous.height;
    for (int i = 1; i < kStepRows; ++i) {
        Size next = kWideRows[i];
        if (exceeds(next, maximum)) {
            const bool roomLeft =
                previous.width < maximum.width && previous.height < maximum.height;
            next = roomLeft ? maximum : previous;
        }
        stepWidths_[i] = next.width;
        stepHeights_[i] = next.height;
        previous = next;
    }
}

void MediumVideoSteps::buildCameraTable(bool wide, Size maximum) {
    const Size camera{cameraWidth_ / 16 * 16, cameraHeight_};
    for (int i = 0; i < kStepRows; ++i) {
        Size size = wide ? kWideRows[i] : xcifRow(i);
        if (exceeds(size, maximum)) size = maximum;
        if (exceeds(size, camera)) size = camera;
        stepWidths_[i] = size.width;
        stepHeights_[i] = size.height;
    }
}

bool MediumVideoSteps::buildVrfoLimitedTable(double pixelRatio, const Bounds& bounds) {
    if (!cameraKnown()) return false;
    const char* prefix = prefix_.c_str();
    const double ratio = cameraRatio(pixelRatio);
    if (!(ratio > 0.0) || !std::isfinite(ratio)) return false;

    const int limitWidth = std::clamp(bounds.formatLimitWidth, 0, cameraWidth_);
    const int limitHeight = std::clamp(bounds.formatLimitHeight, 0, cameraHeight_);
    Size size = limitWidth / ratio > limitHeight
                    ? Size{static_cast<int>(limitHeight * ratio), limitHeight}
                    : Size{limitWidth, static_cast<int>(limitWidth / ratio)};

    const int negotiatedArea = macroblockArea({bounds.maxWidth, bounds.maxHeight});
    const int wantedArea = macroblockArea(size);
    if (negotiatedArea < wantedArea) {
        if (std::fabs(ratio - kShape16x9) <= kWideRatioTolerance &&
            isWideFormat(bounds.outputVideoFormat)) {
            return false;
        }
        logger_->info("%s: Negotiated frame area (%d mbs) will limit output resolution.", prefix,
                      negotiatedArea);
        if (const std::optional<Fit> fit = bestMacroblockFit(negotiatedArea, ratio)) {
            size = fit->size;
            logger_->info("%s: Best frame size is %dx%d (%d mbs).", prefix, size.width, size.height,
                          macroblockArea(size));
        }
    } else {
        logger_->info("%s: VRFO frame area (%d mbs) will limit output resolution.", prefix,
                      wantedArea);
    }

    if (bounds.encoderMaxWidth > 0 && bounds.encoderMaxHeight > 0 &&
        exceeds(size, {bounds.encoderMaxWidth, bounds.encoderMaxHeight})) {
        logger_->info("%s: Current encoder max frame size %dx%d will limit output resolution.",
                      prefix, bounds.encoderMaxWidth, bounds.encoderMaxHeight);
        const double scale = std::min(static_cast<double>(bounds.encoderMaxWidth) / size.width,
                                      static_cast<double>(bounds.encoderMaxHeight) / size.height);
        size = {static_cast<int>(size.width * scale), static_cast<int>(size.height * scale)};
    }

    // From the top row down, a row that the wide table makes smaller than the
    // size so far halves the size (keeping the shape) until it is no bigger,
    // so the lower steps stay in proportion to what the remote asked for.
    for (int i = kStepRows - 1; i >= 0; --i) {
        while (static_cast<int64_t>(size.width) * size.height > kMinHalvedArea &&
               macroblockArea(kWideRows[i]) < macroblockArea(size)) {
            const int area = std::max(size.width * size.height / 2, kMinHalvedArea);
            const int width = static_cast<int>(std::sqrt(ratio * area));
            size = {width, static_cast<int>(width / ratio)};
        }
        stepWidths_[i] = size.width / 16 * 16;
        stepHeights_[i] = rowHeight(size.height);
    }
    return true;
}

std::optional<MediumVideoSteps::Fit> MediumVideoSteps::bestMacroblockFit(int area, double ratio) {
    const double root = std::sqrt(area * ratio);
    const int widthStart = static_cast<int>(root);
    const int heightStart = static_cast<int>(root / ratio);
    std::optional<Fit> best;
    for (int widthMbs = widthStart + 1; widthMbs >= std::max(widthStart - 1, 1); --widthMbs) {
        for (int heightMbs = heightStart + 1; heightMbs >= std::max(heightStart - 2, 1);
             --heightMbs) {
            if (widthMbs * heightMbs > area) continue;
            const Fit fit = bestPixelFit(widthMbs, heightMbs, ratio);
            if (!best || fit.distance < best->distance) best = fit;
            if (fit.distance < kGoodFitDistance) break;
        }
    }
    return best;
}

MediumVideoSteps::Fit MediumVideoSteps::bestPixelFit(int widthMbs, int heightMbs, double ratio) {
    Fit best{{0, 0}, -1.0};
    for (int width = 16 * widthMbs - 15; width <= 16 * widthMbs - 1; ++width) {
        for (int height = 16 * heightMbs - 15; height <= 16 * heightMbs - 1; ++height) {
            const double distance = std::fabs(static_cast<double>(width) / height - ratio);
            if (best.distance < 0.0 || distance < best.distance) best = {{width, height}, distance};
        }
    }
    return best;
}

int MediumVideoSteps::stepForBitrate(int bitrate) const {
    int step = kMaxStep;
    if (bitrate < kNoStepBitrate) {
        step = 1;
    } else if (bitrate == kNoStepBitrate) {
        step = 0;
    } else {
        for (const auto& bound : kBitrateSteps) {
            if (bitrate <= bound.maxBitrate) {
                step = bound.step;
                break;
            }
        }
    }
    logger_->debug("%s: Bitrate is %d, maximum step is %d.", prefix_.c_str(), bitrate, step);
    return step;
}

double MediumVideoSteps::presentationFrameRate(int step, bool lowRateAnswer) {
    static constexpr double kRates[kStepRows] = {
        1.0, 3.3333333333333335, 6.666666666666667, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0,
    };
    if (lowRateAnswer && step < 3) return 5.0;
    return kRates[std::clamp(step - 1, 0, kStepRows - 1)];
}

std::optional<MediumVideoSteps::Row> MediumVideoSteps::chooseCustomRow(int currentWidth,
                                                                       int currentHeight,
                                                                       bool overloaded) {
    const int step = effectiveStep();
    if (step <= 0) return std::nullopt;
    const char* prefix = prefix_.c_str();
    std::optional<Row> chosen;
    const int start = std::min(step, kMaxStep) - 1;
    if (!overloaded) {
        const Size size = row(start);
        if (size != Size{currentWidth, currentHeight}) chosen = Row{start, size};
    } else {
        for (int i = start; i >= 0 && !chosen; --i) {
            const Size size = row(i);
            if (size.width < currentWidth && size.height < currentHeight) {
                chosen = Row{i, size};
                cpuStepLimit_ = std::min(i + 1, bitrateStepLimit_);
            } else {
                logger_->debug("%s: Capability video %dx%d not changed in scaling resolution.",
                               prefix, size.width, size.height);
            }
        }
    }
    if (chosen) {
        logger_->info("%s: Switching %dx%d resolution to %dx%d.", prefix, currentWidth,
                      currentHeight, chosen->size.width, chosen->size.height);
    }
    return chosen;
}

bool MediumVideoSteps::isWideFormat(int format) {
    switch (format) {
        case CapabilityVideo::VF_QHD:
        case CapabilityVideo::VF_HD_720:
        case CapabilityVideo::VF_HD_1080:
        case CapabilityVideo::VF_HD_1440:
        case CapabilityVideo::VF_4K_UHD:
            return true;
        default:
            return false;
    }
}

bool MediumVideoSteps::setBitrateStepLimit(int step) {
    if (step == bitrateStepLimit_) return false;
    bitrateStepLimit_ = step;
    return true;
}

bool MediumVideoSteps::setCpuStepLimit(int step) {
    if (step == cpuStepLimit_) return false;
    cpuStepLimit_ = step;
    return true;
}

int MediumVideoSteps::effectiveStep() const {
    return std::min(bitrateStepLimit_, cpuStepLimit_);
}

int MediumVideoSteps::effectiveStepIndex() const {
    const int step = effectiveStep();
    return step <= 0 ? 0 : std::clamp(step - 1, 0, kStepRows - 1);
}

MediumVideoSteps::Size MediumVideoSteps::row(int index) const {
    if (index < 0 || index >= kStepRows) return {0, 0};
    return {stepWidths_[index], stepHeights_[index]};
}

void MediumVideoSteps::logTable() const {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_INFO)) return;
    for (int i = 0; i < kStepRows; ++i) {
        logger_->info("%s: New H.264 encoding resolution #%d is %dx%d.", prefix_.c_str(), i + 1,
                      stepWidths_[i], stepHeights_[i]);
    }
}
