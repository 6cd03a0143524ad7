// The video handler's receive side and its requests to the far end: the
// packets, fast updates and the video-format request protocol both ways.
#include <algorithm>

#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumHandlerV.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketsQRTP.h"
#include "rtp/session/RtpSession.h"

VRFOHandler* MediumHandlerV::vrfoHandler() const {
    const UniRef<RtpSession> session = getMedium()->getSession();
    // The session lives as long as the medium, which outlives the handler.
    return session ? session->getVrfoHandler() : nullptr;
}

void MediumHandlerV::onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) {
    // On hold nothing received counts: no event, no recording, no picture.
    if (getOwner()->isOnHold()) return;
    MediumHandler::onRtpPacket(session, packet, arrivalMs);
    // Frames wait for their playout delay anyway: the session may hold a gap
    // for most of it (until the playout time of the packet after the gap,
    // less the time to decode), so that packets the network reordered arrive
    // in time and complete their frame instead of losing it.
    const int reorderWait = reorderWaitFor(packetsQ_->getPlayoutDelay());
    if (session && session->getReorderWaitMs() != reorderWait)
        session->setReorderWaitMs(reorderWait);
    lastRxPayloadType_.store(packet.getPayloadType());
    bool postponed;
    {
        std::lock_guard<std::recursive_mutex> guard(postponedMutex_);
        postponed = postponed_.payloadType != kNoPostponedRequest;
    }
    if (postponed) sendPostponedVideoFormatRequest();
    const MediumVideoFrameAssembly::Outcome outcome = assembly_.onPacket(packet, *packetsQ_);
    // The session holds a gap until the playout time of the packet after it.
    uint32_t anchorWallMs = 0;
    uint32_t anchorRtpTime = 0;
    if (session && packetsQ_->getAnchor(anchorWallMs, anchorRtpTime))
        session->setPlayoutAnchor(anchorWallMs, anchorRtpTime);
    if (outcome.fastUpdate) requestFastUpdate();
    assembly_.sample(MeasureRepo::getInstance(), getLineIndex(), *packetsQ_);
}

UniRef<Capability> MediumHandlerV::getCurrentRxCapability() {
    TlcMedium* medium = getMedium();
    return UniRef<Capability>::adopt(medium ? medium->getCurrentRxCapability() : nullptr);
}

void MediumHandlerV::requestFastUpdate() {
    getLogger()->info("%s: REQUESTED FAST UPDATE.", name());
    getMedium()->requestFastUpdate();
}

// ---- format requests to the far end -------------------------------------------------------------

bool MediumHandlerV::requestVideoFormat(int width, int height, int rateNumerator,
                                        int rateDenominator) {
    VRFOHandler* vrfo = vrfoHandler();
    if (!vrfo || !vrfo->isEnabled()) return false;
    std::lock_guard<std::recursive_mutex> guard(postponedMutex_);
    postponed_ = PostponedRequest();
    VRFOHandler::VideoFormat format;
    format.payloadType = lastRxPayloadType_.load();
    format.width = std::min(width, kMaxRequestWidth);
    format.height = std::min(height, kMaxRequestHeight);
    format.frameRateNumerator = rateNumerator;
    format.frameRateDenominator = rateDenominator;
    getLogger()->info("%s: REQUESTING VIDEO FORMAT %s", name(),
                      VRFOHandler::describeFormat(format).c_str());
    bool answer = true;
    if (format.payloadType >= 0) {
        if (vrfo->requestFormat(format, 1) >= 0) return true;
        // Not sent: held for the next packet, and the caller learns it.
        answer = false;
    }
    getLogger()->debug("%s: Postponing request %s", name(),
                       VRFOHandler::describeFormat(format).c_str());
    postponed_.payloadType = format.payloadType;
    postponed_.width = format.width;
    postponed_.height = format.height;
    postponed_.rateNumerator = rateNumerator;
    postponed_.rateDenominator = rateDenominator;
    return answer;
}

void MediumHandlerV::sendPostponedVideoFormatRequest() {
    std::lock_guard<std::recursive_mutex> guard(postponedMutex_);
    if (postponed_.payloadType == kNoPostponedRequest) return;
    const PostponedRequest request = postponed_;
    VRFOHandler::VideoFormat format;
    format.payloadType = request.payloadType;
    format.width = request.width;
    format.height = request.height;
    format.frameRateNumerator = request.rateNumerator;
    format.frameRateDenominator = request.rateDenominator;
    getLogger()->debug("%s: Sending postponed request %s", name(),
                       VRFOHandler::describeFormat(format).c_str());
    requestVideoFormat(request.width, request.height, request.rateNumerator,
                       request.rateDenominator);
}

int MediumHandlerV::getPostponedRequestPayloadType() {
    std::lock_guard<std::recursive_mutex> guard(postponedMutex_);
    return postponed_.payloadType;
}

// ---- format requests of the far end ------------------------------------------------------------

void MediumHandlerV::onVideoFormatRequest(int sequenceNumber, int payloadType, int width,
                                          int height, uint8_t temporal, int frameRateNumerator,
                                          int frameRateDenominator) {
    const double fps = frameRateNumerator > 0 && frameRateDenominator > 0
                           ? static_cast<double>(frameRateNumerator) / frameRateDenominator
                           : -1.0;
    getLogger()->info("RECEIVED VIDEO FORMAT REQUEST sn=%d pt=%d %dx%d %s %f fps", sequenceNumber,
                      payloadType, width, height, temporal ? "Temporal" : "Spatial", fps);
    int match = kMatchSize;
    if (width == 0 && height == 0) {
        match = kMatchPaused;
        if (!encoderMuted_.exchange(true)) setEncoderBitrate(requestedBitrate_.load());
    } else if (width > 0 && height > 0) {
        if (encoderMuted_.exchange(false)) setEncoderBitrate(requestedBitrate_.load());
        std::lock_guard<std::recursive_mutex> format(formatMutex_);
        pendingRequest_.sequence = sequenceNumber;
        pendingRequest_.width = width;
        pendingRequest_.height = height;
        pendingRequest_.frameRate = fps;
    }
    if (VRFOHandler* vrfo = vrfoHandler()) vrfo->sendResponse(sequenceNumber, payloadType, match);
}

void MediumHandlerV::onVideoFormatResponse(int sequenceNumber, int payloadType, int match) {
    getLogger()->info("RECEIVED VIDEO FORMAT RESPONSE sn=%d pt=%d match=0x%x", sequenceNumber,
                      payloadType, match);
}

void MediumHandlerV::onVideoFormatResendRequest(int sequenceNumber, int payloadType) {
    getLogger()->info("RECEIVED VIDEO RESEND REQUEST sn=%d pt=%d", sequenceNumber, payloadType);
    if (VRFOHandler* vrfo = vrfoHandler()) vrfo->resendLastRequest();
}
