#include "media/handler/MediumHandlerH224.h"

#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/H224ClientID.h"
#include "callcontrol/mediacontrol/H224Cme.h"
#include "callcontrol/mediacontrol/H224Handler.h"
#include "callcontrol/mediacontrol/H281Message.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtp.h"

namespace {

bool sendAll(MediumHandlerH224& handler, const std::vector<uint8_t>& message, int clientId) {
    return handler.sendData(message.data(), static_cast<int>(message.size()), clientId);
}

}  // namespace

MediumHandlerH224::MediumHandlerH224(H224Handler* h224Handler, TlcMedium* medium,
                                     MediumHandlerOwner* owner, const char* loggerName,
                                     MillisecondClock* clock)
    : MediumHandler(medium, owner, loggerName, clock), h224Handler_(h224Handler) {}

int MediumHandlerH224::getCapabilityClass(int) const {
    return Capability::TYPE_H224;
}

void MediumHandlerH224::onInputCapabilityChanged(const Capability* capability) {
    MediumHandler::onInputCapabilityChanged(capability);
    inputCapabilityType_ = capability ? capability->getType() : 0;
}

bool MediumHandlerH224::sendData(const uint8_t* data, int length, int clientId) {
    if (!(getDirection() & TlcMedium::DIR_TX)) {
        getLogger()->error("%s: Cannot send H.224 data, TX direction forbidden.", name());
        return false;
    }
    int payloadType = H224Handler::DEFAULT_PAYLOAD_TYPE;
    int clockRate = Capability::defaultClockRate(Capability::TYPE_H224);
    if (UniRef<Capability> output = getOutputCapability()) {
        if (output->getPayloadType() >= 0) payloadType = output->getPayloadType();
        clockRate = output->getClockRate() != -1 ? output->getClockRate()
                                                 : Capability::defaultClockRate(output->getType());
    }
    if (clockRate < 0) clockRate = H224Handler::DEFAULT_CLOCK_RATE;

    std::lock_guard<std::mutex> guard(dataMutex_);
    unsigned char buffer[H224Handler::SEND_PACKET_CAPACITY];
    std::memset(buffer, 0, sizeof(buffer));
    PacketRtp packet(buffer, sizeof(buffer));
    if (!h224Handler_->sendClientData(H224ClientID::standard(clientId), clockRate, payloadType,
                                      data, length, packet)) {
        return false;
    }
    return sendRtp(packet) == 0;
}

bool MediumHandlerH224::sendClientList() {
    const bool list = sendAll(*this, H224Cme::ownClientListMessage(), H224ClientID::CLIENT_CME);
    const bool extra =
        sendAll(*this, H224Cme::ownExtraCapabilitiesMessage(), H224ClientID::CLIENT_CME);
    return list && extra;
}

bool MediumHandlerH224::sendClientListRequest() {
    return sendAll(*this, H224Cme::clientListCommand(), H224ClientID::CLIENT_CME);
}

bool MediumHandlerH224::sendClientData(const H281Message& message) {
    return sendData(message.getBytes(), message.getLength(), H224ClientID::CLIENT_H281);
}

void MediumHandlerH224::onDirectionChanged(int direction) {
    MediumHandler::onDirectionChanged(direction);
    if (direction & TlcMedium::DIR_TX) {
        getLogger()->info("%s: [H224] Sending H.224 Client List on channel dir changed (%s).",
                          name(), TlcMedium::directionName(direction));
        sendClientList();
    }
    if (direction & TlcMedium::DIR_RX) {
        getLogger()->info("%s: [H224] Requesting H.224 Client List on channel dir changed (%s).",
                          name(), TlcMedium::directionName(direction));
        sendClientListRequest();
    }
}

void MediumHandlerH224::onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) {
    if (getOwner()->isOnHold()) return;
    MediumHandler::onRtpPacket(session, packet, arrivalMs);
    const unsigned char* payload = packet.getPayload();
    const int length = packet.getPayloadLength();
    if (!payload || length < 0 || !h224Handler_->onRtpPayload(payload, length)) {
        getLogger()->error("%s: Invalid H.224 segment.", name());
    }
}
