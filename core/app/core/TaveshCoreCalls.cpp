// The core object's call operations, its call and line state and its
// devices, media and local camera: each per-line operation takes the line's
// call handler through line_reference (LineReference.h) and forwards; only
// makeCall (CoreCallDispatch decides), dropCall and the transfers decide
// something of their own.

#include "app/core/CoreCallDispatch.h"
#include "app/core/LineReference.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCallTypes.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallControls.h"
#include "calls/endpoint/EndpointHandler.h"
#include "devicemodel/CameraControls.h"
#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaManager.h"

namespace {

// The transfer operations need a connected call.
constexpr TlcCallState kTransferState = TlcCallState::CONNECTED;

// The direction bits of a medium's state.
constexpr int kMediumStateBits = 0x3;

// The protocol values the facade names: 1 SIP, 16 emulated.
constexpr int kProtocolValueSip = 1;
constexpr int kProtocolValueEmu = 16;

}  // namespace

const char* TaveshCore::getAppDropReasonName(int reason) {
    switch (reason) {
        case 0:
            return "APP_DROP_REASON_UNDEFINED";
        case 1:
            return "APP_DROP_REASON_BUSY";
        case 2:
            return "APP_DROP_REASON_REJECT";
        default:
            return "?";
    }
}

// ---- call operations ----------------------------------------------------------------------------

int TaveshCore::makeCall(int line, const UniStr& destination, bool useConfiguredDisplayName,
                         const UniStr& displayName, const UniStr& calledDisplayName,
                         const UniStr& context, const int32_t* limits) {
    logger_->info("New outgoing call to: \"%s\"", destination.c_str());
    const UniRef<EndpointHandler> sip = getEndpointHandler();
    const CfgParams values = getCfgParams();
    CoreCallDispatch::Facts facts;
    facts.destination = destination;
    facts.outboundCallsEnabled = values.enableOutboundCalls;
    facts.operatorNumber = getOperatorNumber();
    facts.sipExists = static_cast<bool>(sip);
    facts.sipStatus = sip ? sip->getApplicationStatus() : 0;
    facts.useSip = values.UseSIP;
    facts.sipUseRegistrar = values.SIP_useRegistrar;
    // No emulated endpoint is built on this platform.
    facts.emuExists = false;
    facts.carrierServerMode = isCarrierServerMode();
    const CoreCallDispatch::Decision decision = CoreCallDispatch::decide(facts, logger_);
    if (decision.recoverRegistration)
        postCoreEventText(EndpointHandler::CORE_EVENT_RECOVER_REGISTRATION, "");
    if (decision.result != CoreCallDispatch::RESULT_PLACE) return decision.result;
    const UniStr caller = useConfiguredDisplayName ? values.SIP_displayName : displayName;
    return sip->makeCall(line, decision.dialString, caller, calledDisplayName, context, limits);
}

bool TaveshCore::dropCall(int line, int reason) {
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    bool dropped = false;
    if (const UniRef<CallHandler> transfer = line_reference::transferHandler(lines.get(), line)) {
        logger_->info("Dropping transferring call on line %d, appReason=%s.", line,
                      getAppDropReasonName(reason));
        dropped = transfer->dropCall(reason);
    }
    if (const UniRef<CallHandler> primary = line_reference::primaryHandler(lines.get(), line)) {
        logger_->info("Dropping primary call on line %d, appReason=%s.", line,
                      getAppDropReasonName(reason));
        dropped = primary->dropCall(reason);
    }
    return dropped;
}

bool TaveshCore::answerCall(int line) {
    logger_->info("Answering call on line %d.", line);
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [](CallHandler& handler) { return handler.answer(true); });
}

bool TaveshCore::setCallOnHold(int line, bool on) {
    logger_->info("Setting hold on line %d to %s.", line, on ? "on" : "off");
    if (const UniRef<MediaManager> media = getMediaManager()) media->setLineOnHold(line, on);
    mediaHost_.setLineLocalHold(line, on);
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [on](CallHandler& handler) { return handler.setHold(on); });
}

bool TaveshCore::isCallOnHold(int line) const {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [](CallHandler& handler) { return handler.isLocalHold(); });
}

void TaveshCore::transferCall(int line, const UniStr& destination) {
    logger_->info("Transferring call on line %d to \"%s\".", line, destination.c_str());
    const bool found = line_reference::withTlcCall(
        getLinesManager().get(), line, false, [&](CallHandler&, TlcCall& call) {
            const TlcCallState state = call.getState();
            if (state == kTransferState) {
                call.transfer(destination, nullptr);
            } else {
                logger_->error(
                    "The call on line %d is in the %s state while transferring to \"%s\".", line,
                    callStateName(state), destination.c_str());
            }
            return true;
        });
    if (!found)
        logger_->error("No call found on line %d while transferring to \"%s\".", line,
                       destination.c_str());
}

void TaveshCore::transferCallToLine(int line, int otherLine) {
    logger_->info("Transferring call on line %d to line \"%d\".", line, otherLine);
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    // The other line's call first: it is the one the transfer needs.
    const bool targetFound = line_reference::withTlcCall(
        lines.get(), otherLine, false, [&](CallHandler&, TlcCall& target) {
            const bool found = line_reference::withTlcCall(
                lines.get(), line, false, [&](CallHandler&, TlcCall& call) {
                    const TlcCallState state = call.getState();
                    if (state == kTransferState) {
                        call.transfer(UniStr(), &target);
                    } else {
                        logger_->error(
                            "The call on line %d is in the %s state while transferring to line "
                            "%d.",
                            line, callStateName(state), otherLine);
                    }
                    return true;
                });
            if (!found)
                logger_->error("No call found on line %d while transferring to line %d.", line,
                               otherLine);
            return true;
        });
    if (!targetFound)
        logger_->error("No call found on line %d while transferring from line %d.", otherLine,
                       line);
}

bool TaveshCore::sendDTMF(int line, const UniStr& digits, int mode) {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [&](CallHandler& handler) { return handler.getControls().sendDtmf(digits.c_str(), mode); });
}

bool TaveshCore::sendFECC(int line, int action, bool active) {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [&](CallHandler& handler) { return handler.getControls().sendFeccAction(action, active); });
}

bool TaveshCore::sendZIVOZoneDTMF(int line, int mode, double x, double y) {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [&](CallHandler& handler) { return handler.getControls().sendDtmfForZoneAt(mode, x, y); });
}

bool TaveshCore::getZIVOZoneAt(int line, UniStr& name, double x, double y) {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [&](CallHandler& handler) { return handler.getControls().getZoneTooltipAt(name, x, y); });
}

bool TaveshCore::processDebugString(int line, const UniStr& command) {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [&](CallHandler& handler) { return handler.getControls().processDebugString(command); });
}

bool TaveshCore::isCallStatisticsEnabled(int line) const {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, false,
        [](CallHandler& handler) { return static_cast<bool>(handler.getGuiStatsMonitor()); });
}

bool TaveshCore::setCallRateDL(int rate) {
    const UniRef<EndpointHandler> sip = getEndpointHandler();
    return !sip || sip->setCallRateDL(rate);
}

bool TaveshCore::setCallRateUL(int rate) {
    const UniRef<EndpointHandler> sip = getEndpointHandler();
    return !sip || sip->setCallRateUL(rate);
}

// ---- call and line state ------------------------------------------------------------------------

int TaveshCore::getCallDuration(int line) const {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, 0,
        [](CallHandler& handler) { return static_cast<int>(handler.getCallDuration()); });
}

UniStr TaveshCore::getCalledId(int line) const {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, UniStr(),
        [](CallHandler& handler) { return handler.getCalledId(); });
}

UniStr TaveshCore::getRemoteProductId(int line) const {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, UniStr(),
        [](CallHandler& handler) { return handler.getRemoteProductId(); });
}

UniStr TaveshCore::getRemoteVersionId(int line) const {
    return line_reference::withCallHandler(
        getLinesManager().get(), line, UniStr(),
        [](CallHandler& handler) { return handler.getRemoteVersionId(); });
}

namespace {

// The medium's direction bits (receiving 1, sending 2), not its life state
// (valid or idle, which read 0 for a medium that flows both ways).
int mediumState(const LinesManager* lines, int line, int type) {
    return line_reference::withMediumHandler(lines, line, type, 0, [](MediumHandler& handler) {
        return handler.getMedium() != nullptr ? (handler.getDirection() & kMediumStateBits) : 0;
    });
}

}  // namespace

int TaveshCore::getAudioMediumState(int line) const {
    return mediumState(getLinesManager().get(), line, TlcMedium::AUDIO);
}

int TaveshCore::getVideoMediumState(int line) const {
    return mediumState(getLinesManager().get(), line, TlcMedium::VIDEO);
}

int TaveshCore::getH239MediumState(int line) const {
    return mediumState(getLinesManager().get(), line, TlcMedium::VIDEO_H239);
}

int TaveshCore::getH224MediumState(int line) const {
    return mediumState(getLinesManager().get(), line, TlcMedium::H224);
}

int TaveshCore::getCallProtocol(int line) const {
    return line_reference::withTlcCall(getLinesManager().get(), line, 0,
                                       [](CallHandler&, TlcCall& call) {
                                           const TlcEndpoint* endpoint = call.getEndpoint();
                                           if (endpoint == nullptr) return 0;
                                           switch (endpoint->getProtocolKind()) {
                                               case TlcEndpoint::PROTOCOL_SIP:
                                                   return kProtocolValueSip;
                                               case TlcEndpoint::PROTOCOL_EMU:
                                                   return kProtocolValueEmu;
                                               default:
                                                   return 0;
                                           }
                                       });
}

int TaveshCore::getCallProtocols() const {
    int protocols = 0;
    const int count = getNumLines();
    for (int line = 0; line < count; ++line) protocols |= getCallProtocol(line);
    return protocols;
}

UniStr TaveshCore::getOperatorNumber() const {
    // The configuration store keeps no operator number yet: while outbound
    // calls are disabled nothing but an empty dial string matches it.
    return UniStr();
}

// ---- devices, media and the local camera --------------------------------------------------------

int TaveshCore::setMicMuted(bool on) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->muteMic(on) ? 1 : 0;
}

int TaveshCore::setSpeakerMuted(bool on) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->muteSpeaker(on) ? 1 : 0;
}

bool TaveshCore::isMicMuted() const {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->isMicMuted();
}

bool TaveshCore::isSpeakerMuted() const {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->isPlaybackMuted();
}

bool TaveshCore::setCameraPrivacyMode(bool on) {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->setCameraPrivacyMode(on);
}

bool TaveshCore::isCameraPrivacyMode() const {
    const UniRef<MediaManager> media = getMediaManager();
    return media && media->isCameraPrivacyMode();
}

void TaveshCore::enableMicSignalPowerNotification(bool enabled, int intervalMs) {
    if (const UniRef<MediaManager> media = getMediaManager())
        media->enableMicSignalPowerNotification(enabled, intervalMs);
}

namespace {

// The local camera's pan-tilt-zoom interface, or none.
UniRef<PTZInterface> localPtz(const UniRef<MediaManager>& media) {
    if (!media) return UniRef<PTZInterface>();
    const UniRef<CapturerVideo> camera = media->getCapturerVideo();
    return camera ? camera->getPTZInterface() : UniRef<PTZInterface>();
}

}  // namespace

int TaveshCore::moveLocalCamera(int direction, bool start) {
    const UniRef<PTZInterface> ptz = localPtz(getMediaManager());
    if (!ptz) return 0;
    if (!start) {
        ptz->stopAll();
        return 0;
    }
    switch (direction) {
        case FeccControl::LEFT:
            ptz->movePan(-1);
            break;
        case FeccControl::RIGHT:
            ptz->movePan(1);
            break;
        case FeccControl::DOWN:
            ptz->moveTilt(-1);
            break;
        case FeccControl::UP:
            ptz->moveTilt(1);
            break;
        case FeccControl::ZOOM_IN:
            ptz->moveZoom(1);
            break;
        case FeccControl::ZOOM_OUT:
            ptz->moveZoom(-1);
            break;
        case FeccControl::FOCUS_IN:
            ptz->moveFocus(1);
            break;
        case FeccControl::FOCUS_OUT:
            ptz->moveFocus(-1);
            break;
        default:
            break;
    }
    return 0;
}

bool TaveshCore::changeLocalPTZControl(bool byDevice) {
    // No camera back-end of this platform has a pan-tilt-zoom controller of
    // its own, so the core keeps the flag and tells the facade.
    localPTZControlByDevice_.store(byDevice);
    if (application_ != nullptr) application_->onPTZLocalControlStatus(byDevice ? 1 : 0);
    return true;
}

bool TaveshCore::toggleLocalPTZControl() {
    return changeLocalPTZControl(!localPTZControlByDevice_.load());
}

void TaveshCore::setCurrentBestVideoCaptureSize(int line) {
    setLineOutputSizeFromParams(line, getCfgParams());
}

void TaveshCore::setLineOutputSizeFromParams(int line, const CfgParams& values) {
    const int width = values.getMaxVideoWidth();
    const int height = values.getMaxVideoHeight();
    if (width <= 0 || height <= 0) return;
    if (const UniRef<MediaManager> media = getMediaManager())
        media->setLineOutputSize(line, width, height, false);
}
