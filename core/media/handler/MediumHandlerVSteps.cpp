// The video handler's encoding resolution and frame rate: the step table's
// row at the lower step limit, the frame-rate rules, the processor load and
// the far end's format requests as the encoder applies them.
#include <algorithm>
#include <cmath>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPULoadMon.h"
#include "base/time/MillisecondClock.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH264.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumHandlerV.h"
#include "media/handler/MediumVideoLines.h"

namespace {

constexpr double kHighEndMaxFps = 60.0000024000001;
constexpr double kMaxFps = 30.000000300000004;
constexpr double kPresentationBaseFps = 10.0;
constexpr double kNsPerSecond = 1e9;

constexpr int kHandlerStepRows = MediumVideoSteps::kStepCount;
// The format lists of the codecs without a step table.
constexpr int kHandlerLastCifRow = 4;

int listFormat(int type, int row) {
    if (type == Capability::TYPE_H261) return CapabilityVideo::VF_CIF;
    return row <= kHandlerLastCifRow ? CapabilityVideo::VF_CIF : CapabilityVideo::VF_CIF4;
}

int stepMbs(int pixels) {
    return (pixels + 15) / 16;
}

bool usesStepTable(int type) {
    return type == Capability::TYPE_H264 || type == Capability::TYPE_VP8;
}

}  // namespace

// ---- the table -------------------------------------------------------------------------------

MediumVideoSteps::Bounds MediumHandlerV::stepBounds() const {
    MediumVideoSteps::Bounds bounds;
    bounds.outputVideoFormat = outputVideoFormat_;
    bounds.maxWidth = maxWidth_;
    bounds.maxHeight = maxHeight_;
    bounds.formatLimitActive = activeRequest_.sequence >= 0;
    bounds.formatLimitWidth = activeRequest_.width;
    bounds.formatLimitHeight = activeRequest_.height;
    bounds.highEndVideo = getOwner()->isHighEndVideoEnabled();
    bounds.encoderMaxWidth = encoderMaxWidth_;
    bounds.encoderMaxHeight = encoderMaxHeight_;
    return bounds;
}

void MediumHandlerV::updateEncodingTable(int cameraWidth, int cameraHeight, double pixelRatio) {
    steps_.updateH264EncodingTable(cameraWidth, cameraHeight, pixelRatio, stepBounds());
}

void MediumHandlerV::setCameraResolution(int width, int height, double pixelRatio) {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    updateEncodingTable(width, height, pixelRatio);
    applyEncodingStepLocked();
}

void MediumHandlerV::getCameraResolution(int* width, int* height) {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    *width = steps_.cameraKnown() ? steps_.cameraWidth() : -1;
    *height = steps_.cameraKnown() ? steps_.cameraHeight() : -1;
}

void MediumHandlerV::configureSteps(const CapabilityVideo& capability) {
    steps_.setCpuStepLimit(MediumVideoSteps::kMaxStep);
    if (isPresentation_) {
        steps_.setBitrateStepLimit(MediumVideoSteps::kMaxStep);
    } else {
        const int value = capability.getMaxBitRate();
        const int rate = value < 0 ? -1 : value * 100;
        const int encoderRate = encoderBitrate_.load();
        int step = MediumVideoSteps::kMaxStep;
        if (encoderRate > 0) {
            step = steps_.stepForBitrate(rate > 0 ? std::min(encoderRate, rate) : encoderRate);
        } else if (rate >= 0) {
            const int cap = rampCap(rampCount_.load());
            step = steps_.stepForBitrate(cap > 0 ? std::min(rate, cap) : rate);
        }
        steps_.setBitrateStepLimit(std::min(step, MediumVideoSteps::kMaxStep));
    }
    getLogger()->debug("%s: Step limiter bitrate = %d.", name(), steps_.bitrateStepLimit());
    if (!isPresentation_) propagateStepLimits();
    if (isPresentation_) {
        maxFrameRate_ = MediumVideoSteps::presentationFrameRate(steps_.effectiveStep());
        return;
    }

    int cameraWidth = -1;
    int cameraHeight = -1;
    double pixelRatio = 1.0;
    int nsPerFrame = 0;
    int pixelFormat = 0;
    if (lines_ && lines_->getCurrentVideoCaptureFormat(&cameraWidth, &cameraHeight, &pixelRatio,
                                                       &nsPerFrame, &pixelFormat)) {
        if (nsPerFrame > 0) {
            const double cameraFps = kNsPerSecond / nsPerFrame;
            maxFrameRate_ = std::min(maxFrameRate_, cameraFps);
            sample("webcam.framerate", cameraFps);
        }
    } else {
        cameraWidth = cameraHeight = -1;
    }
    sample("webcam.width", cameraWidth);
    sample("webcam.height", cameraHeight);
    if (!(pixelRatio > 0.0)) pixelRatio = 1.0;
    updateEncodingTable(cameraWidth, cameraHeight, pixelRatio);

    const int start = std::clamp(std::min(steps_.bitrateStepLimit(), steps_.cpuStepLimit()) - 1, 0,
                                 kHandlerStepRows - 1);
    const int type = capability.getType();
    MediumVideoSteps::Size size{maxWidth_, maxHeight_};
    int chosenStep = start + 1;
    bool found = false;
    for (int i = start; i >= 0 && !found; --i) {
        MediumVideoSteps::Size row;
        if (usesStepTable(type)) {
            row = steps_.row(i);
            found = static_cast<int64_t>(row.width) * row.height <=
                    static_cast<int64_t>(maxWidth_) * maxHeight_;
        } else {
            const int format = listFormat(type, i);
            row = {CapabilityVideo::videoFormatWidth(format),
                   CapabilityVideo::videoFormatHeight(format)};
            found = row.width <= maxWidth_ && row.height <= maxHeight_;
        }
        if (found) {
            size = row;
            chosenStep = i + 1;
        }
    }
    getLogger()->info("%s: Maximum encoding resolution is %dx%d.", name(), maxWidth_, maxHeight_);
    getLogger()->info("%s: Starting encoding resolution is %dx%d (step %d).", name(), size.width,
                      size.height, chosenStep);
    encodingWidth_ = size.width;
    encodingHeight_ = size.height;
    maxFrameRate_ =
        std::min(maxFrameRate_, getOwner()->isHighEndVideoEnabled() ? kHighEndMaxFps : kMaxFps);
}

// ---- the step's row --------------------------------------------------------------------------

void MediumHandlerV::applyEncodingStep() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    applyEncodingStepLocked();
}

void MediumHandlerV::applyEncodingStepLocked() {
    const UniRef<Capability> capability = getOutputCapability();
    auto* video = dynamic_cast<CapabilityVideo*>(capability.get());
    if (!video) {
        getLogger()->warn("%s: Capability not found, cannot change encoding resolution.", name());
        return;
    }
    const int step = steps_.effectiveStep();
    getLogger()->debug(
        "%s: MaxStepLimiter from Bitrate: %d - MaxStepLimiter from CpuOverhead: %d - STEP: %d",
        name(), steps_.bitrateStepLimit(), steps_.cpuStepLimit(), step);
    const int type = video->getType();
    const bool overloaded = cpuLoad_.overloaded();
    std::optional<MediumVideoSteps::Size> size;
    bool customMode = false;
    if (usesStepTable(type) && steps_.cameraKnown()) {
        customMode = true;
        if (const auto row = steps_.chooseCustomRow(encodingWidth_, encodingHeight_, overloaded)) {
            size = row->size;
        }
    } else if (usesStepTable(type) || type == Capability::TYPE_H263 ||
               type == Capability::TYPE_H261) {
        const bool wideChoice =
            usesStepTable(type) && MediumVideoSteps::isWideFormat(video->getChosenVideoFormat());
        if (!wideChoice) {
            const int current = video->getChosenVideoFormat();
            const int people = getOwner()->getPeopleVideoFormats();
            auto usable = [&](int format) {
                return (format & people) != 0 && video->isVideoFormatSupported(format) &&
                       format <= outputVideoFormat_;
            };
            const int startRow = std::clamp(step - 1, 0, kHandlerStepRows - 1);
            int candidate = 0;
            for (int i = startRow; i >= 0 && candidate == 0; --i) {
                const int format = listFormat(type, i);
                if (!overloaded) {
                    if (usable(format)) {
                        candidate = format;
                    } else {
                        getLogger()->debug(
                            "%s: Capability video %s not supported in changing "
                            "resolution.",
                            name(), CapabilityVideo::videoFormatName(format));
                    }
                } else if (usable(format) && format != current) {
                    candidate = format;
                    steps_.setCpuStepLimit(i + 1);
                    getLogger()->debug(
                        "%s: CPU OVERHEAD: Changing max step video resolution: NEW STEP: %d",
                        name(), i + 1);
                } else {
                    getLogger()->debug("%s: Capability video %s not %s in scaling resolution.",
                                       name(), CapabilityVideo::videoFormatName(format),
                                       usable(format) ? "different" : "supported");
                }
            }
            if ((candidate == 0 || candidate == current) && step <= 10) {
                int refined = 0;
                for (int i = std::max(startRow + 1, 0); i < kHandlerStepRows; ++i) {
                    const int format = listFormat(type, i);
                    if (format >= current) break;
                    if ((format & people) != 0 && video->isVideoFormatSupported(format)) {
                        refined = format;
                    } else {
                        getLogger()->debug(
                            "%s: Capability video %s not supported in scaling resolution "
                            "[refinement].",
                            name(), CapabilityVideo::videoFormatName(format));
                    }
                }
                if (refined != 0) candidate = refined;
            }
            if (candidate != 0 && candidate != current) {
                getLogger()->info("%s: Switching %s resolution to %s.", name(),
                                  CapabilityVideo::videoFormatName(current),
                                  CapabilityVideo::videoFormatName(candidate));
                video->setChosenVideoFormat(candidate);
                size = MediumVideoSteps::Size{CapabilityVideo::videoFormatWidth(candidate),
                                              CapabilityVideo::videoFormatHeight(candidate)};
            }
        }
    }

    if (size && (size->width <= 0 || size->height <= 0)) {
        getLogger()->error("%s: Cannot change resolution to %dx%d.", name(), size->width,
                           size->height);
        size.reset();
    }
    if (size) {
        if (lines_) {
            lines_->setLineOutputSize(getLineIndex(), size->width, size->height, isPresentation_);
        }
        const UniRef<VideoEncoder> encoder = encoderRef();
        if (!encoder) {
            getLogger()->warn("%s: No encoder. Cannot change encoder resolution to %dx%d", name(),
                              size->width, size->height);
        } else if (type == Capability::TYPE_H261) {
            getLogger()->warn(
                "%s: Cannot change encoder resolution to %dx%d, due to H.261 encoder limitations.",
                name(), size->width, size->height);
        } else if (encoder->setFrameSize(size->width, size->height)) {
            getLogger()->info("%s: Changed encoder resolution to %dx%d", name(), size->width,
                              size->height);
            encodingWidth_ = size->width;
            encodingHeight_ = size->height;
        } else {
            getLogger()->error("%s: Encoder rejected resolution change to %dx%d", name(),
                               size->width, size->height);
        }
    } else if (customMode) {
        getLogger()->debug("%s: Encoding resolution has not changed (custom=%dx%d, cap=%s).",
                           name(), encodingWidth_, encodingHeight_,
                           CapabilityVideo::videoFormatName(video->getChosenVideoFormat()));
    } else {
        getLogger()->debug("%s: Encoding resolution has not changed (%s).", name(),
                           CapabilityVideo::videoFormatName(video->getChosenVideoFormat()));
    }
    propagateStepLimits();
}

// ---- the people video and its presentation --------------------------------------------------

UniRef<MediumHandlerV> MediumHandlerV::peopleHandler() const {
    const auto handler = UniRef<MediumHandler>::adopt(getOwner()->getMediumHandlerV());
    UniRef<MediumHandlerV> people(dynamic_cast<MediumHandlerV*>(handler.get()));
    return people.get() == this ? UniRef<MediumHandlerV>() : people;
}

UniRef<MediumHandlerV> MediumHandlerV::presentationHandler() const {
    const auto handler = UniRef<MediumHandler>::adopt(getOwner()->getMediumHandlerH239());
    UniRef<MediumHandlerV> presentation(dynamic_cast<MediumHandlerV*>(handler.get()));
    return presentation.get() == this ? UniRef<MediumHandlerV>() : presentation;
}

bool MediumHandlerV::presentationSending() const {
    if (isPresentation_) return false;
    const UniRef<MediumHandlerV> presentation = presentationHandler();
    return presentation && (presentation->getDirection() & TlcMedium::DIR_TX) != 0 &&
           presentation->encoderMacroblockRate() > 0.0;
}

double MediumHandlerV::encoderMacroblockRate() {
    if ((getDirection() & TlcMedium::DIR_TX) == 0) return 0.0;
    const UniRef<VideoEncoder> encoder = encoderRef();
    if (!encoder || !encoderRunning_.load()) return 0.0;
    return static_cast<double>(stepMbs(encoder->getWidth()) * stepMbs(encoder->getHeight())) *
           encoder->getEncoderFrameRate();
}

void MediumHandlerV::propagateStepLimits() {
    if (isPresentation_) return;
    if (const UniRef<MediumHandlerV> presentation = presentationHandler()) {
        presentation->copyStepLimits(steps_.bitrateStepLimit(), steps_.cpuStepLimit());
    }
}

void MediumHandlerV::copyStepLimits(int bitrateStep, int cpuStep) {
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> format(formatMutex_);
        changed = steps_.setBitrateStepLimit(bitrateStep);
        changed = steps_.setCpuStepLimit(cpuStep) || changed;
    }
    if (changed) applyFrameRate(true);
}

// ---- frame rates ------------------------------------------------------------------------------

double MediumHandlerV::computeFrameRate(bool checkPresenting) {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return computeFrameRateLocked(checkPresenting);
}

double MediumHandlerV::computeFrameRateLocked(bool checkPresenting) {
    if (isPresentation_) {
        const int step = steps_.effectiveStep();
        double rate = MediumVideoSteps::presentationFrameRate(step);
        const UniRef<VideoEncoder> encoder = encoderRef();
        if (encoder &&
            encoder->codecQuery(VideoEncoder::QUERY_LOW_FRAME_RATE, step, maxFrameRate_, rate)) {
            rate = MediumVideoSteps::presentationFrameRate(step, true);
        }
        return std::min(rate, maxFrameRate_);
    }
    if (maxFrameRate_ > kPresentingPeopleFps && checkPresenting && presentationSending()) {
        getLogger()->info("%s: Presenting, limiting primary framerate from %.2f to %.2f", name(),
                          maxFrameRate_, kPresentingPeopleFps);
        return kPresentingPeopleFps;
    }
    return maxFrameRate_;
}

double MediumHandlerV::applyFrameRate(bool checkPresenting) {
    const UniRef<VideoEncoder> encoder = encoderRef();
    if (!encoder) return 0.0;
    const double rate = computeFrameRate(checkPresenting);
    if (rate > 0.0) {
        getLogger()->info("%s: Setting framerate %.2f", name(), rate);
        encoder->setFrameRate(rate);
        if (isPresentation_ && lines_) lines_->setScreenGrabbingFrameRate(rate);
    }
    return rate;
}

// ---- the processor load ----------------------------------------------------------------------

void MediumHandlerV::onEvent(EvEvent* event) {
    if (!event || !event->getDescriptor() ||
        event->getDescriptor()->getId() != CPULoadMonEvDesc::kId) {
        return;
    }
    if (hasExclusiveControl() || !isTransmitting()) return;
    const auto* load = static_cast<const int32_t*>(event->getParamData(0));
    if (!load) return;
    sample("cpu.load", *load);
    tickMemoryTracker();

    const UniRef<VideoEncoder> encoder = encoderRef();
    MediumVideoCpuLoad::Event input;
    input.load = *load;
    // The monitor's rules hold their own adaptation delay; the call's
    // setting moves the call's age against it.
    input.callElapsedMs = getOwner()->getCallDurationMs() + MediumVideoCpuLoad::kAdaptationDelayMs -
                          getOwner()->getCpuAdaptationDelayMs();
    input.presentationSending = presentationSending();
    input.hasEncoder = static_cast<bool>(encoder);
    input.encoderLevel = encoder ? encoder->getMvSearchRange() : 0;
    input.maxEncoderLevel = maxEncoderLevel_.load();
    MediumVideoCpuLoad::Decision decision;
    {
        std::lock_guard<std::recursive_mutex> format(formatMutex_);
        input.cpuStepLimit = steps_.cpuStepLimit();
        input.bitrateStepLimit = steps_.bitrateStepLimit();
        decision = cpuLoad_.onLoad(input);
        if (decision.cpuStepLimit) {
            steps_.setCpuStepLimit(*decision.cpuStepLimit);
            applyEncodingStepLocked();
        }
    }
    if (encoder && decision.encoderLevel) encoder->setMvSearchRange(*decision.encoderLevel);
}

int MediumHandlerV::getBitrateStepLimit() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return steps_.bitrateStepLimit();
}

int MediumHandlerV::getCpuStepLimit() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return steps_.cpuStepLimit();
}

int MediumHandlerV::getEncodingWidth() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return encodingWidth_;
}

int MediumHandlerV::getEncodingHeight() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return encodingHeight_;
}

int MediumHandlerV::getMaxWidth() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return maxWidth_;
}

int MediumHandlerV::getMaxHeight() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return maxHeight_;
}

double MediumHandlerV::getMaxFrameRate() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return maxFrameRate_;
}

int MediumHandlerV::getOutputVideoFormat() {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return outputVideoFormat_;
}

MediumVideoSteps::Size MediumHandlerV::getStepRow(int index) {
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    return steps_.row(index);
}

// ---- format requests, applied by the encoder's thread ------------------------------------------

void MediumHandlerV::applyPendingVideoFormat(bool rampComputed, double rampRate) {
    const UniRef<VideoEncoder> encoder = encoderRef();
    std::lock_guard<std::recursive_mutex> format(formatMutex_);
    const uint32_t now = getClock()->nowMs();
    const bool due = pendingRequest_.sequence >= 0 && steps_.cameraKnown() &&
                     now - vrfoAppliedMs_ >= kFormatRequestIntervalMs;
    if (!due) {
        if (rampComputed && !isPresentation_ && encoder && rampRate > 0.0) {
            encoder->setFrameRate(rampRate);
        }
        return;
    }
    const UniRef<Capability> capability = getOutputCapability();
    vrfoAppliedMs_ = now;
    const double keptRate = activeRequest_.frameRate;
    activeRequest_ = pendingRequest_;
    if (activeRequest_.frameRate < 0.0) activeRequest_.frameRate = keptRate;
    pendingRequest_ = FormatRequest();
    updateEncodingTable(steps_.cameraWidth(), steps_.cameraHeight(), 1.0);

    double rate = isPresentation_                       ? kPresentationBaseFps
                  : getOwner()->isHighEndVideoEnabled() ? kHighEndMaxFps
                                                        : kMaxFps;
    if (const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(capability.get())) {
        const MediumVideoSteps::Size top = steps_.row(kHandlerStepRows - 1);
        const int area = stepMbs(top.width) * stepMbs(top.height);
        const double limit = area > 0 ? static_cast<double>(h264->getMaxMBPS()) / area : 0.0;
        if (limit > 0.0) rate = std::min(rate, limit);
    }
    if (activeRequest_.frameRate > 0.0) rate = std::min(rate, activeRequest_.frameRate);
    maxFrameRate_ = rate;
    getLogger()->info("%s: Setting %3.2f fps.", name(), rate);
    if (encoder) {
        encoder->setFrameRate(std::min(computeFrameRateLocked(true), maxFrameRate_));
        applyEncodingStepLocked();
    }
}
