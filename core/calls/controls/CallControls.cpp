#include "calls/controls/CallControls.h"

#include <cstring>
#include <string>

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/ZIVOHandler.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallControlsHost.h"
#include "capability/ZIVOZone.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerH224.h"

namespace {

template <class T>
UniRef<T> adoptHandler(MediumHandler* handler) {
    return UniRef<T>::adopt(static_cast<T*>(handler));
}

}  // namespace

CallControls::CallControls(CallControlsHost& handler, TlcRetryTimerFactory* timers)
    : handler_(handler), logger_(handler.getControlsLogger()) {
    fecc_ = std::make_unique<FeccControl>(
        logger_, [this] { return tag(); }, handler.lineIndex(),
        [this](const H281Message& message) {
            const UniRef<MediumHandlerH224> h224 =
                adoptHandler<MediumHandlerH224>(handler_.getMediumHandlerH224());
            return h224 && h224->sendClientData(message);
        },
        timers);
}

CallControls::~CallControls() {
    // The zone handler belongs to the call, which may outlive this handler.
    if (zones_ && zones_->getListener() == this) zones_->setListener(nullptr);
    fecc_.reset();
}

void CallControls::attachZones(TlcCall* call) {
    if (call == nullptr || zones_) return;
    zones_ = call->getZIVOHandler();
    if (zones_) zones_->setListener(this);
}

UniStr CallControls::tag() const {
    return handler_.getTag();
}

bool CallControls::isSipCall() const {
    return handler_.protocolKind() == TlcEndpoint::PROTOCOL_SIP;
}

int CallControls::rfc2833PayloadType() {
    const UniRef<MediumHandlerA> audio = adoptHandler<MediumHandlerA>(handler_.getMediumHandlerA());
    return audio ? audio->getRfc2833PayloadType() : -1;
}

// ---- DTMF -------------------------------------------------------------------------------

bool CallControls::sendDtmf(const char* text, int mode) {
    if (text == nullptr || *text == '\0') return false;
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return false;
    switch (mode) {
        case DTMF_IN_BAND:
            return sendDtmfInband(text);
        case DTMF_OUT_OF_BAND:
            return sendDtmfOutOfBand(text);
        case DTMF_AUTO:
            if (isSipCall())
                return rfc2833PayloadType() >= 0 ? sendDtmfOutOfBand(text) : sendDtmfInband(text);
            logger_->warn("%s: Unknown endpoint type. Sending in-band DTMF tone.", tag().c_str());
            return sendDtmfInband(text);
        default:
            return false;
    }
}

bool CallControls::sendDtmfInband(const char* text) {
    logger_->info("%s: Sending in-band dtmf tone: \"%s\"", tag().c_str(), text);
    const UniRef<MediumHandlerA> audio = adoptHandler<MediumHandlerA>(handler_.getMediumHandlerA());
    const int accepted = audio ? audio->sendInBandDtmf(text) : 0;
    const int length = static_cast<int>(std::strlen(text));
    if (accepted == length) return true;
    logger_->error("Failed sending in-band dtmf tone: \"%s\" (accepted: %d failed: %d)", text,
                   accepted, length - accepted);
    return false;
}

// Every key goes as one telephone event of DTMF_DURATION_MS, in the order of
// the text: the telephone-event handler plays queued keys one after the
// other, each in full and followed by its end packets, which part them on the
// wire. The send succeeds when at least one key was queued; a key the handler
// refuses is logged by it.
bool CallControls::sendDtmfOutOfBand(const char* text) {
    logger_->info("%s: Sending out-of-band dtmf tone: \"%s\"", tag().c_str(), text);
    int sent = 0;
    const UniRef<TlcCall> call = handler_.getTlcCall();
    RFC2833Handler* events = handler_.getRfc2833Handler();
    if (call && isSipCall() && events != nullptr && rfc2833PayloadType() >= 0) {
        for (const char* c = text; *c != '\0'; ++c) {
            if (events->sendTone(*c, DTMF_DURATION_MS) == 0) ++sent;
        }
    }
    if (sent > 0) return true;
    logger_->error("%s: Failed sending out-of-band dtmf tone: \"%s\"", tag().c_str(), text);
    return false;
}

bool CallControls::sendDtmfForZoneAt(int mode, double x, double y) {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return false;
    const UniRef<ZIVOHandler> zones = call->getZIVOHandler();
    if (!zones) return false;
    const UniRef<ZIVOZone> zone = UniRef<ZIVOZone>::adopt(zones->getZoneAt(x, y));
    if (!zone) return false;
    logger_->info("%s: Sending DTMF for ZIVO Zone: %s", tag().c_str(), zone->toString().c_str());
    const char key[2] = {zone->getKey(), '\0'};
    return sendDtmf(key, mode);
}

bool CallControls::getZoneTooltipAt(UniStr& text, double x, double y) {
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return false;
    const UniRef<ZIVOHandler> zones = call->getZIVOHandler();
    if (!zones) return false;
    const UniRef<ZIVOZone> zone = UniRef<ZIVOZone>::adopt(zones->getZoneAt(x, y));
    if (!zone) return false;
    text = zone->getTooltip();
    return true;
}

RFC2833Handler* CallControls::getRFC2833Handler() const {
    RFC2833Handler* events = handler_.getRfc2833Handler();
    if (events != nullptr) events->addRef();
    return events;
}

void CallControls::setZoneSink(CallZoneSink* sink) {
    zoneSink_.store(sink);
}

// ---- the listeners ----------------------------------------------------------------------

void CallControls::onUserInput(const char* text, int mode) {
    logger_->info("%s: [RFC2833] Received user input %s %s.", tag().c_str(), text ? text : "",
                  RFC2833Handler::inputModeName(mode));
}

void CallControls::onH281Message(H281Message* message) {
    fecc_->onH281Message(message);
}

void CallControls::onClientList(int count) {
    logger_->info("%s: [H224] Received H.224 Client List: %d client%s.", tag().c_str(), count,
                  count == 1 ? "" : "s");
}

void CallControls::onClientListCommand() {
    logger_->info("%s: [H224] Sending H.224 Client List on remote request.", tag().c_str());
    const UniRef<MediumHandlerH224> h224 =
        adoptHandler<MediumHandlerH224>(handler_.getMediumHandlerH224());
    if (h224) h224->sendClientList();
}

void CallControls::onOpenLink(const UniStrAbstract& link) {
    if (!handler_.isPrimary()) return;
    if (CallZoneSink* sink = zoneSink_.load()) sink->onZoneLink(handler_.lineIndex(), UniStr(link));
}

void CallControls::onZoneChanged(int id) {
    if (!handler_.isPrimary()) return;
    const UniRef<TlcCall> call = handler_.getTlcCall();
    if (!call) return;
    const UniRef<ZIVOHandler> zones = call->getZIVOHandler();
    if (!zones) return;
    const UniRef<ZIVOZone> zone = UniRef<ZIVOZone>::adopt(zones->getZone(id));
    if (!zone) return;
    logger_->info("%s: ZIVO Changed Zone: %s", tag().c_str(), zone->toString().c_str());
    if (CallZoneSink* sink = zoneSink_.load())
        sink->onZoneChanged(handler_.lineIndex(), id, zone->isEnabled(), zone->getX1(),
                            zone->getY1(), zone->getX2() - zone->getX1(),
                            zone->getY2() - zone->getY1());
}

void CallControls::onZoneDeleted(int id) {
    if (!handler_.isPrimary()) return;
    if (CallZoneSink* sink = zoneSink_.load()) sink->onZoneDeleted(handler_.lineIndex(), id);
}
