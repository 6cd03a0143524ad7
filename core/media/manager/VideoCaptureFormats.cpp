#include "media/manager/VideoCaptureFormats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/logging/UniLogger.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr int32_t kTargets[2] = {VideoCaptureFormats::kTarget60HzNs,
                                 VideoCaptureFormats::kTarget30HzNs};

// Percent distance of a duration from a target, in whole percent steps as
// the scan measures it.
int64_t percentOff(int64_t duration, int64_t target) {
    return std::llabs(duration - target) * 100 / target;
}

bool isStandardRate(int32_t duration) {
    return percentOff(duration, VideoCaptureFormats::kTarget60HzNs) <
               VideoCaptureFormats::kRateTolerancePercent ||
           percentOff(duration, VideoCaptureFormats::kTarget30HzNs) <
               VideoCaptureFormats::kRateTolerancePercent;
}

// The device's duration nearest the target: the target held within the
// format's range.
int32_t nearestDuration(const VideoFormat& format, int32_t target) {
    if (format.minFrameDurationNs > 0 && target < format.minFrameDurationNs)
        return format.minFrameDurationNs;
    if (format.maxFrameDurationNs > 0 && target >= format.maxFrameDurationNs)
        return format.maxFrameDurationNs;
    return target;
}

const char* indexAlignment(int index) {
    return index < 10 ? "  " : (index < 100 ? " " : "");
}

std::string sizeAlignment(const VideoFormat& format) {
    std::string blanks;
    if (format.width < 1000) blanks += ' ';
    if (format.height < 1000) blanks += ' ';
    if (format.height < 100) blanks += ' ';
    return blanks;
}

int64_t areaDistance(int width, int height, const VideoFormat& entry) {
    const int64_t dx = static_cast<int64_t>(width) - entry.width;
    return dx * dx + std::llabs(static_cast<int64_t>(height) - entry.height);
}

double aspectOf(const VideoFormat& format) {
    return format.height > 0 ? static_cast<double>(format.width) / format.height : 0.0;
}

}  // namespace

int VideoCaptureFormats::pixelFormatRank(int pixelFormat) {
    switch (pixelFormat) {
        case PIXEL_FORMAT_I420:
            return 10;
        case PIXEL_FORMAT_YV12:
            return 9;
        case PIXEL_FORMAT_YUY2:
            return 8;
        case PIXEL_FORMAT_UYVY:
            return 7;
        case PIXEL_FORMAT_HDYC:
            return 6;
        case PIXEL_FORMAT_RGB32:
            return 5;
        case PIXEL_FORMAT_RGB24:
            return 4;
        case PIXEL_FORMAT_RGB16:
            return 3;
        case PIXEL_FORMAT_RGB15:
            return 2;
        case PIXEL_FORMAT_MJPG:
            return 1;
        default:
            return 0;
    }
}

double VideoCaptureFormats::rateOf(int32_t durationNs) {
    return durationNs > 0 ? 1e9 / durationNs : -1.0;
}

bool VideoCaptureFormats::isUndecodable(const VideoFormat& format) {
    return format.pixelFormat == PIXEL_FORMAT_MJPG &&
           (format.width > kMaxMjpgWidth || format.height > kMaxMjpgHeight);
}

void VideoCaptureFormats::scan(const std::vector<VideoFormat>& device, const char* description,
                               UniLogger* logger) {
    if (logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        std::vector<VideoFormat> all = device;
        sort(all, nullptr);
        logger->debug("Listing all video capture formats of device { %s }", description);
        for (size_t i = 0; i < all.size(); ++i) {
            logger->debug("  VideoFormat[%d] %s= %s%s", static_cast<int>(i),
                          indexAlignment(static_cast<int>(i)), sizeAlignment(all[i]).c_str(),
                          all[i].toString().c_str());
        }
    }
    entries_.clear();
    logger->info("Scanning video capture formats of device { %s }", description);
    bool undecodableSaid = false;
    for (size_t i = 0; i < device.size(); ++i) {
        const VideoFormat& format = device[i];
        const int index = static_cast<int>(i);
        logger->info("  VideoFormat[%d] = %s", index, format.toString().c_str());
        if (!format.isValid()) {
            logger->warn("  Skipping invalid VideoFormat[%d]", index);
            continue;
        }
        if (isUndecodable(format)) {
            logger->warn("  Skipping undecodable VideoFormat[%d].", index);
            if (!undecodableSaid) {
                logger->warn("  Max %s decoder size=%dx%d.", pixelFormatName(PIXEL_FORMAT_MJPG),
                             kMaxMjpgWidth, kMaxMjpgHeight);
                undecodableSaid = true;
            }
            continue;
        }
        if ((format.pixelFormat & kScanFormats) == 0) {
            logger->warn("  Skipping obsolete %s VideoFormat[%d].",
                         pixelFormatName(format.pixelFormat), index);
            continue;
        }
        scanFormat(format, index, logger);
    }
    logger->info("Filtered video capture formats of device { %s }:", description);
    list(logger);
    if (entries_.empty()) {
        fallback(device, logger);
        logger->info("Fallback video capture formats of device { %s }:", description);
        list(logger);
        return;
    }
    sort(entries_, logger);
    logger->info("Sorted video capture formats of device { %s }:", description);
    list(logger);
}

// The rate a pass tries for a format: the two standard targets, then (only
// when neither was tried) the format's own fastest rate as a fall-back;
// false when the pass has nothing to try.
bool VideoCaptureFormats::passTarget(const VideoFormat& format, int pass, bool nothingTried,
                                     int index, UniLogger* logger, int32_t* target) {
    if (pass < kFallbackPass) {
        *target = kTargets[pass];
        return true;
    }
    if (!nothingTried) return false;
    *target = format.minFrameDurationNs;
    if (*target < 1) {
        logger->info("    Skipping  VideoFormat[%d] (invalid fps).", index);
        return false;
    }
    if (*target > kSlowestFallbackNs) {
        logger->info("    Skipping  VideoFormat[%d] %3.2f fps (less than 15 fps).", index,
                     rateOf(*target));
        return false;
    }
    return true;
}

// What the entries of the same size say about a candidate of duration d for
// target: add it, replace one of them, or skip it.
VideoCaptureFormats::SameSize VideoCaptureFormats::sameSizeDecision(const VideoFormat& format,
                                                                    int32_t d, int32_t target,
                                                                    bool isFallback,
                                                                    UniLogger* logger) const {
    SameSize out;
    for (size_t e = 0; e < entries_.size() && out.replace < 0 && !out.skip; ++e) {
        const VideoFormat& entry = entries_[e];
        if (entry.width != format.width || entry.height != format.height) continue;
        const int32_t j = entry.fixedFrameDurationNs;
        const double entryRate = rateOf(j);
        if (percentOff(j, target) < kRateTolerancePercent) {
            logger->debug("    Found already present %s%s.", entry.toString().c_str(),
                          isFallback ? " [fallback]" : "");
            if (pixelFormatRank(entry.pixelFormat) < pixelFormatRank(format.pixelFormat)) {
                out.replace = static_cast<int>(e);
                snprintf(out.reason, sizeof out.reason,
                         "replacing %3.2f Hz - preferred format %s vs %s", entryRate,
                         pixelFormatName(format.pixelFormat), pixelFormatName(entry.pixelFormat));
            } else if (std::llabs(static_cast<int64_t>(d) - target) <
                       std::llabs(static_cast<int64_t>(j) - target)) {
                out.replace = static_cast<int>(e);
                snprintf(out.reason, sizeof out.reason,
                         "replacing %3.2f Hz - better ns error %d vs %d", entryRate,
                         static_cast<int>(std::llabs(static_cast<int64_t>(d) - target)),
                         static_cast<int>(std::llabs(static_cast<int64_t>(j) - target)));
            } else {
                out.skip = true;
                out.duplicate = true;
            }
            continue;
        }
        logger->debug("    Found same area format %s.", entry.toString().c_str());
        const bool standard = isStandardRate(j);
        if (!isFallback) {
            if (!standard) {
                out.replace = static_cast<int>(e);
                snprintf(out.reason, sizeof out.reason, "replacing %3.2f Hz - fallback not needed",
                         entryRate);
            }
            // A standard entry of another rate: the next same-size entry decides.
            continue;
        }
        if (standard || j <= target) {
            out.skip = true;
            out.foundRate = entryRate;
        } else {
            out.replace = static_cast<int>(e);
            snprintf(out.reason, sizeof out.reason, "replacing %3.2f Hz - better fps fallback",
                     entryRate);
        }
    }
    return out;
}

void VideoCaptureFormats::logSkip(int32_t d, int32_t target, bool isFallback,
                                  const SameSize& decision, UniLogger* logger) {
    std::string line = "    Skipping  ";
    char part[64];
    snprintf(part, sizeof part, "%3.2f Hz ", rateOf(d));
    line += part;
    if (isFallback) line += "[fallback] ";
    if (decision.duplicate) {
        snprintf(part, sizeof part, "(duplicate of %3.2f Hz).", rateOf(target));
    } else {
        snprintf(part, sizeof part, "(found %3.2f Hz).", decision.foundRate);
    }
    line += part;
    logger->infoText(line.c_str());
}

void VideoCaptureFormats::add(const VideoFormat& format, int32_t d, int32_t target, bool isFallback,
                              const SameSize& decision, UniLogger* logger) {
    VideoFormat chosen = format;
    chosen.fixedFrameDurationNs = d;
    const int64_t e0 = (static_cast<int64_t>(target) / 100) * 100;
    const int64_t errorE0 = ((static_cast<int64_t>(d) / 100) * 100 - e0) * 100 / e0;
    const char* reason = decision.reason;
    if (errorE0 != 0) {
        logger->info("    Adding ~%5.2f Hz (%5.2f Hz, %+3.2f %%%s%s).",
                     1e9 / static_cast<double>(e0), rateOf(d), static_cast<double>(errorE0),
                     reason[0] != '\0' ? ", " : "", reason);
    } else {
        std::string suffix = isFallback ? " [fallback]" : "";
        if (reason[0] != '\0') suffix += std::string(" (") + reason + ")";
        logger->info("    Adding %5.2f Hz%s.", 1e9 / static_cast<double>(e0), suffix.c_str());
    }
    if (decision.replace >= 0) {
        entries_[static_cast<size_t>(decision.replace)] = chosen;
    } else {
        entries_.push_back(chosen);
    }
}

void VideoCaptureFormats::scanFormat(const VideoFormat& format, int index, UniLogger* logger) {
    bool nothingTried = true;
    for (int pass = 0; pass <= kFallbackPass; ++pass) {
        const bool isFallback = pass == kFallbackPass;
        int32_t target = 0;
        if (!passTarget(format, pass, nothingTried, index, logger, &target)) break;
        const int32_t d = nearestDuration(format, target);
        const double error = (static_cast<double>(d) - target) * 100.0 / target;
        if (std::fabs(error) > kRateTolerancePercent) {
            if (isFallback) {
                logger->debug("    * Fallback: ignoring %3.2f Hz.", rateOf(d));
                break;
            }
            logger->debug("    * %3.2f Hz: ignoring %3.2f Hz.", rateOf(target), rateOf(d));
            continue;
        }
        if (isFallback) {
            logger->debug("    * Fallback: trying %3.2f Hz.", rateOf(d));
        } else {
            logger->debug("    * %3.2f Hz: trying %3.2f Hz.", rateOf(target), rateOf(d));
        }
        nothingTried = false;
        const SameSize decision = sameSizeDecision(format, d, target, isFallback, logger);
        if (decision.skip) {
            logSkip(d, target, isFallback, decision, logger);
        } else {
            add(format, d, target, isFallback, decision, logger);
        }
    }
}

void VideoCaptureFormats::fallback(const std::vector<VideoFormat>& device, UniLogger* logger) {
    logger->warn("No usable formats found. Falling back to highest resolution available.");
    int best = -1;
    int64_t bestArea = 0;
    for (size_t i = 0; i < device.size(); ++i) {
        const VideoFormat& format = device[i];
        if (!format.isValid() || (format.pixelFormat & kFallbackFormats) == 0 ||
            isUndecodable(format))
            continue;
        const int64_t area = static_cast<int64_t>(format.width) * format.height;
        logger->debug("  VideoFormat [%d]: %s area=%lld\n", static_cast<int>(i),
                      format.toString().c_str(), static_cast<long long>(area));
        const VideoFormat* current = best >= 0 ? &device[static_cast<size_t>(best)] : nullptr;
        if (current == nullptr ||
            (area > bestArea && format.minFrameDurationNs < current->minFrameDurationNs &&
             pixelFormatRank(format.pixelFormat) > pixelFormatRank(current->pixelFormat))) {
            best = static_cast<int>(i);
            bestArea = area;
            logger->debug("  New best VideoFormat[%d]: %s area=%lld\n", best,
                          format.toString().c_str(), static_cast<long long>(area));
        }
    }
    if (best < 0) return;
    VideoFormat chosen = device[static_cast<size_t>(best)];
    logger->warn("  Adding VideoFormat[%d]: %s area=%lld\n", best, chosen.toString().c_str(),
                 static_cast<long long>(bestArea));
    if (chosen.minFrameDurationNs > 0) {
        chosen.fixedFrameDurationNs = chosen.minFrameDurationNs;
    } else if (chosen.fixedFrameDurationNs <= 0 && chosen.maxFrameDurationNs > 0) {
        chosen.fixedFrameDurationNs = chosen.maxFrameDurationNs;
    }
    entries_.push_back(chosen);
}

void VideoCaptureFormats::sort(std::vector<VideoFormat>& formats, UniLogger* logger) {
    const bool say = logger != nullptr && logger->isEnabledFor(UniLogger::LEVEL_DEBUG);
    // Stable passes, least significant key first: the last pass's key leads.
    if (say) logger->debug("Sorting video capture formats by %s ...", "format");
    std::stable_sort(formats.begin(), formats.end(),
                     [](const VideoFormat& a, const VideoFormat& b) {
                         return pixelFormatRank(a.pixelFormat) > pixelFormatRank(b.pixelFormat);
                     });
    if (say) logger->debug("Sorting video capture formats by %s ...", "fps");
    std::stable_sort(formats.begin(), formats.end(),
                     [](const VideoFormat& a, const VideoFormat& b) {
                         return rateOf(a.fixedFrameDurationNs) > rateOf(b.fixedFrameDurationNs);
                     });
    if (say) logger->debug("Sorting video capture formats by %s ...", "height");
    std::stable_sort(
        formats.begin(), formats.end(),
        [](const VideoFormat& a, const VideoFormat& b) { return a.height > b.height; });
    if (say) logger->debug("Sorting video capture formats by %s ...", "width");
    std::stable_sort(formats.begin(), formats.end(),
                     [](const VideoFormat& a, const VideoFormat& b) { return a.width > b.width; });
}

bool VideoCaptureFormats::autoSelect(int width, int height, double fps, bool highEnd,
                                     VideoFormat* best, UniLogger* logger) const {
    if (entries_.empty()) {
        logger->warn("autoSelectBestCameraVideoFormat(): no video formats found.");
        return false;
    }
    const VideoFormat* chosen = nullptr;
    int64_t chosenDistance = 0;
    for (int pass = 0; pass < 2 && chosen == nullptr; ++pass) {
        logger->debug("Searching VideoFormat best matching %dx%d %.2fHz.", width, height, fps);
        for (const VideoFormat& entry : entries_) {
            if (pass == 0 && (entry.minFrameDurationNs <= 0 ||
                              rateOf(entry.minFrameDurationNs) < kAutoSelectMinRate)) {
                logger->debug("Skipping (less than 14 fps): %s", entry.toString().c_str());
                continue;
            }
            const int64_t distance = areaDistance(width, height, entry);
            if (chosen == nullptr) {
                chosen = &entry;
                chosenDistance = distance;
                continue;
            }
            if (distance < chosenDistance) {
                chosen = &entry;
                chosenDistance = distance;
                logger->debug("Partial best matching area is: %s", entry.toString().c_str());
            } else if (distance == chosenDistance) {
                const int rank = pixelFormatRank(entry.pixelFormat);
                const int chosenRank = pixelFormatRank(chosen->pixelFormat);
                if (rank > chosenRank) {
                    chosen = &entry;
                    logger->debug("Partial best matching format is: %s", entry.toString().c_str());
                } else if (rank == chosenRank) {
                    logger->debug("Partial best matching framerate is: %s",
                                  entry.toString().c_str());
                    if (std::fabs(fps - rateOf(entry.fixedFrameDurationNs)) <
                        std::fabs(fps - rateOf(chosen->fixedFrameDurationNs))) {
                        chosen = &entry;
                    }
                }
            }
        }
        if (chosen == nullptr) logger->debug("No formats better than 14 fps found, retrying...");
    }
    if (chosen == nullptr) {
        logger->error("Cannot find a valid VideoFormat.");
        return false;
    }
    if (!highEnd && height > 0) {
        const double wanted = static_cast<double>(width) / height;
        const double current = aspectOf(*chosen);
        logger->info("Best aspect ratio is %2.4f, current format is %2.4f.", wanted, current);
        if (wanted > kAspectThreshold && current < kAspectThreshold) {
            const VideoFormat* alternative = nullptr;
            for (const VideoFormat& entry : entries_) {
                if (&entry == chosen || entry.width != chosen->width ||
                    entry.fixedFrameDurationNs != chosen->fixedFrameDurationNs ||
                    entry.pixelFormat != chosen->pixelFormat) {
                    continue;
                }
                const double ratio = aspectOf(entry);
                if (alternative == nullptr ||
                    std::fabs(ratio - wanted) < std::fabs(ratio - aspectOf(*alternative))) {
                    alternative = &entry;
                    logger->debug("Partial best matching aspect ratio is: %s",
                                  entry.toString().c_str());
                }
            }
            if (alternative != nullptr) {
                if (std::fabs(current - wanted) <= std::fabs(aspectOf(*alternative) - wanted)) {
                    logger->info("Discarding alternative aspect ratio: %s",
                                 alternative->toString().c_str());
                } else {
                    logger->info("Best matching aspect ratio is: %s",
                                 alternative->toString().c_str());
                    chosen = alternative;
                }
            }
        }
    }
    logger->info("Best VideoFormat matching %dx%d %.2fHz is: %s", width, height, fps,
                 chosen->toString().c_str());
    *best = *chosen;
    return true;
}

void VideoCaptureFormats::list(UniLogger* logger) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const VideoFormat& entry = entries_[i];
        logger->info("  VideoFormat[%d] %s= %s%dx%d %5.2fHz %s", static_cast<int>(i),
                     indexAlignment(static_cast<int>(i)), sizeAlignment(entry).c_str(), entry.width,
                     entry.height, rateOf(entry.fixedFrameDurationNs),
                     pixelFormatName(entry.pixelFormat));
    }
}
