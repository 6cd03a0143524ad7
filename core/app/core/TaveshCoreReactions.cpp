// The core's own reactions to the reports of its calls and of its endpoint
// handlers, before they reach the facade: the media manager, the call
// summary, the screensaver, local camera control, the calls overlay and a
// connection reset asked for during a call; the conference manager and the
// chat service follow the carrier registration.

#include <mutex>

#include "app/core/CoreRegistrationReaction.h"
#include "app/core/LineReference.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "conference/ConferenceManager.h"
#include "datastore/callslog/CallSummary.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "media/engine/EngineVideo.h"
#include "media/handler/CallEvents.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"

namespace {

constexpr const char* kConnectionResetReason = "#TCS_CONNECTION_RESET#";
// The overlay's sampling period when the facade gives none.
constexpr int kOverlaySamplePeriodMs = 1000;

}  // namespace

void TaveshCore::notifyCallEvent(int line, TlcCall* /*call*/, int event, int detail) {
    if (shutdown_.isShuttingDown()) return;
    if (const UniRef<MediaManager> media = getMediaManager())
        media->onLineCallStateChanged(line, event == call_event::STATE_CONNECTED, event);
    onCallEvent(line, event, detail);
}

void TaveshCore::onCallEvent(int line, int event, int detail) {
    if (shutdown_.isShuttingDown()) return;
    tellConferenceCamCallEvent(line, event, detail);
    networkWatch_.onCallEvent(line, event);
    const UniRef<CallSummary> summary = getCallSummary();
    if (event == call_event::STATE_DIALTONE || event == call_event::STATE_INCOMING) {
        updateScreensaver(countCalls());
        changeLocalPTZControl(false);
        if (summary) summary->reset();
    } else if (event == call_event::STATE_CONNECTED) {
        // A connected call's network and media are sampled at each period.
        const int period = application_ != nullptr ? application_->getStatusOverlayPeriod() : 0;
        overlayRefresher_.setPeriodMs(period > 0 ? period : kOverlaySamplePeriodMs);
    } else if (event == call_event::STATE_TERMINATED) {
        if (!hasCalls()) {
            changeLocalPTZControl(true);
            overlayRefresher_.setPeriodMs(0);
        }
        // The ending call's line is still locked here: drawn elsewhere.
        overlayRefresher_.request();
        updateScreensaver(countCalls());
        // Taken and cleared in one step: two calls ending at once on their
        // own threads reset the connection once.
        if (startup_.takeConnectionResetPending()) performConnectionReset();
    } else if (event == call_event::STATE_DISCONNECTED) {
        updateScreensaver(countCalls());
    }
    if (summary) summary->onCallEvent(event);
    if (application_ != nullptr) application_->notifyCallEvent(line, event, detail);
}

bool TaveshCore::onCallHoldChanged(int line, bool onHold) {
    tellConferenceCamHold(line, onHold);
    if (application_ != nullptr) application_->onCallOnHold(line, onHold);
    return application_ != nullptr;
}

void TaveshCore::answerTransferRequest(int line, bool accept) {
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    const UniRef<CallHandler> primary = line_reference::primaryHandler(lines.get(), line);
    if (primary && primary->isTransferRequestPending()) {
        primary->setTransferAnswer(accept);
        return;
    }
    const UniRef<CallHandler> transfer = line_reference::transferHandler(lines.get(), line);
    if (transfer && transfer->isTransferRequestPending()) {
        transfer->setTransferAnswer(accept);
        return;
    }
    const bool none = !primary && !transfer;
    logger_->warn("%s on line %d while %s transfer request.",
                  none ? "No CallHandler found" : "CallHandler not waiting", line,
                  accept ? "accepting" : "refusing");
}

void TaveshCore::onChangeRegStatus(int state, int subState, int endpointType,
                                   const UniIPAndPort* server, const UniStr& verbose) {
    if (shutdown_.isShuttingDown()) return;
    tellConferenceCamRegistration(state, endpointType);
    const CfgParams values = getCfgParams();
    const RegistrationReaction reaction = RegistrationReaction::decide(
        state, subState, endpointType, isCarrierServerMode(), values.xmppSupported);
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    const UserSettingsParams settings = getUserSettings();
    const HttpTunnel proxy = getHttpProxyParams();
    reaction.apply(
        getConferenceManager(), chatLogin_,
        {values, settings, proxy, config != nullptr ? config->getProvisionedToken() : UniStr(),
         getProductName()});
    if (application_ != nullptr)
        application_->onEndpointEvent(state, subState, endpointType, server, verbose);
}

void TaveshCore::onMediaEncryptionChanged(int line, int mediumType, int directions, int suite,
                                          int keyExchange) {
    if (shutdown_.isShuttingDown() || application_ == nullptr) return;
    application_->onMediaEncryption(line, mediumType, directions, suite, keyExchange);
}

void TaveshCore::onConferenceMetadata(int line, bool presentation, const UniStr& text) {
    if (shutdown_.isShuttingDown() || application_ == nullptr) return;
    application_->onConferenceMetadata(line, presentation ? 1 : 0, text);
}

int TaveshCore::countCalls() const {
    // The lines' flags, read without their locks: a call ends holding its
    // line's lock, and two ending at once must not wait for each other.
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    if (lines == nullptr) return 0;
    int calls = 0;
    for (int line = 0; line < lines->getNumLines(); ++line) {
        const UniRef<LineController> controller = lines->getLineController(line);
        if (controller && controller->hasPrimaryCall()) ++calls;
    }
    return calls;
}

void TaveshCore::updateScreensaver(int calls) {
    if (shutdown_.isShuttingDown()) return;
    const bool allow = calls == 0 || !getCfgParams().disableScreensaver;
    // The handler's own state is unguarded: calls end on their own threads.
    std::lock_guard<std::mutex> guard(screensaverMutex_);
    if (parts_.deviceHandler != nullptr) parts_.deviceHandler->enableScreensaver(allow);
}

bool TaveshCore::isScreensaverAllowed() const {
    std::lock_guard<std::mutex> guard(screensaverMutex_);
    return parts_.deviceHandler == nullptr || parts_.deviceHandler->isScreensaverRestored();
}

void TaveshCore::setConnectionResetPending(bool pending) {
    startup_.setConnectionResetPending(pending);
}

bool TaveshCore::isConnectionResetPending() const {
    return startup_.isConnectionResetPending();
}

void TaveshCore::requestConnectionReset() {
    if (shutdown_.isShuttingDown()) return;
    startup_.setConnectionResetPending(true);
    // A call that ended before the flag was up took nothing: whoever takes
    // the flag now performs it.
    if (!hasCalls() && startup_.takeConnectionResetPending()) performConnectionReset();
}

void TaveshCore::performConnectionReset() {
    const UniRef<EndpointHandler> sip = getEndpointHandler();
    if (!sip) return;
    const std::shared_ptr<TlcEndpoint> endpoint = sip->getEndpoint();
    if (endpoint == nullptr) return;
    const int count = endpoint->getRegClientCount();
    logger_->info("Resetting the connection of the SIP endpoint (%d registration clients).", count);
    for (int index = 0; index < count; ++index) {
        TlcRegClient* client = endpoint->getRegClient(index);
        if (client == nullptr) continue;
        endpoint->changeRegStatus(client, RegistrationReaction::STATUS_UNREGISTERING, nullptr,
                                  UniStr(kConnectionResetReason));
        client->release();
    }
}

void TaveshCore::setCallsOverlaySource(CallsOverlaySource* source) {
    overlaySource_.store(source);
}

std::vector<CallOverlayLine> TaveshCore::readOverlayLines() {
    CallsOverlaySource* source = overlaySource_.load();
    if (source == nullptr) source = &networkWatch_;
    std::vector<CallOverlayLine> values;
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    const int count =
        getNumLines() < CallsOverlay::MAX_LINES ? getNumLines() : CallsOverlay::MAX_LINES;
    for (int line = 0; line < count; ++line) {
        const UniRef<CallHandler> handler = line_reference::primaryHandler(lines.get(), line);
        values.push_back(handler ? source->read(line, *handler) : CallOverlayLine());
    }
    return values;
}

bool TaveshCore::refreshCallsOverlay() {
    const UniRef<MediaManager> media = getMediaManager();
    if (!media || media->getEngineVideo() == nullptr || application_ == nullptr) return false;
    const std::vector<CallOverlayLine> lines = readOverlayLines();
    const bool letters = lines.size() >= 2 && overlayLetters_.load();
    CallsOverlayParams params;
    params.periodMs = application_->getStatusOverlayPeriod();
    params.alarmDelayMs = application_->getStatusOverlayAlarmDelay();
    params.mediaDurationMs = application_->getStatusOverlayMediaDuration();
    params.alarmText = application_->getStatusOverlayAlarmText();
    params.mediaPrefix = application_->getStatusOverlayMediaPrefix();
    params.noMediaText = application_->getStatusOverlayNoMediaText();
    params.alarmColor = application_->getStatusOverlayAlarmColor();
    params.mediaColor = application_->getStatusOverlayMediaColor();
    std::lock_guard<std::mutex> guard(overlayMutex_);
    return CallsOverlay::draw(*media->getEngineVideo(),
                              CallsOverlay::layout(lines, params, letters));
}
