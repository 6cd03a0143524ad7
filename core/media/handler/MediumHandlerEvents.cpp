// Reception and transmission of a medium as the call sees them: the
// direction and the first received packet turn into the medium's call
// events, and received packets go to the recording.
#include "base/logging/UniLogger.h"
#include "capability/Capability.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtp.h"

namespace {

using Owner = MediumHandlerOwner;

// The events by medium type:
//
//   medium       RX start        RX end              TX start  TX end
//   AUDIO        AUDIO_RX        AUDIO_RX_END        AUDIO_TX  AUDIO_TX_END
//   VIDEO        VIDEO_RX        VIDEO_RX_END        (video)   VIDEO_TX_END
//   VIDEO_H239   VIDEO_H239_RX   VIDEO_H239_RX_END   (video)   VIDEO_H239_TX_END
//   H224         DATA_RX         DATA_RX_END         DATA_TX   DATA_TX_END
constexpr MediumCallEvents kAudioEvents{call_event::AUDIO_RX, call_event::AUDIO_RX_END,
                                        call_event::AUDIO_TX, call_event::AUDIO_TX_END};
constexpr MediumCallEvents kVideoEvents{call_event::VIDEO_RX, call_event::VIDEO_RX_END, 0,
                                        call_event::VIDEO_TX_END};
constexpr MediumCallEvents kPresentationEvents{
    call_event::VIDEO_H239_RX, call_event::VIDEO_H239_RX_END, 0, call_event::VIDEO_H239_TX_END};
constexpr MediumCallEvents kDataEvents{call_event::DATA_RX, call_event::DATA_RX_END,
                                       call_event::DATA_TX, call_event::DATA_TX_END};
constexpr MediumCallEvents kNoEvents{0, 0, 0, 0};

// The statistics sample that names the codec received.
const char* rxCodecSampleName(const Capability& capability) {
    switch (capability.getClass()) {
        case Capability::CLASS_AUDIO:
            return "audio.rx.codec";
        case Capability::CLASS_VIDEO:
            return "video.rx.codec";
        default:
            return nullptr;
    }
}

}  // namespace

MediumCallEvents MediumCallEvents::of(int mediumType) {
    switch (mediumType) {
        case TlcMedium::AUDIO:
            return kAudioEvents;
        case TlcMedium::VIDEO:
            return kVideoEvents;
        case TlcMedium::VIDEO_H239:
            return kPresentationEvents;
        case TlcMedium::H224:
            return kDataEvents;
        default:
            return kNoEvents;
    }
}

void MediumHandler::postEvent(int event) {
    if (event != 0) getOwner()->postCallEvent(lineIndex_, event, 0);
}

void MediumHandler::onDirectionChanged(int direction) {
    const bool rx = (direction & TlcMedium::DIR_RX) != 0;
    const bool tx = (direction & TlcMedium::DIR_TX) != 0;
    if (receiving_.load() && !rx) {
        receivePending_.store(false);
        stopFecReception();
    } else if (!receiving_.load() && rx) {
        receivePending_.store(true);
    }
    if (tx != transmitting_.load()) getOwner()->distributeOutputBitrate();
    const bool presentation = mediumType_ == TlcMedium::VIDEO_H239;
    if (tx || !presentation) updateTransmitEvents(direction);
    const bool encoderMay = !presentation || getOwner()->isPresentationTokenOwned();
    // Asked first: starting or stopping the encoder waits for its thread.
    const bool run = getOwner()->isCallConnected() && encoderMay &&
                     (medium_->getDirection() & TlcMedium::DIR_TX) != 0;
    setEncoderRunning(run);
}

void MediumHandler::updateTransmitEvents(int direction) {
    const MediumCallEvents events = MediumCallEvents::of(mediumType_);
    bool tx = (direction & TlcMedium::DIR_TX) != 0;
    if (tx) {
        std::lock_guard<std::mutex> guard(capabilityMutex_);
        tx = static_cast<bool>(outputCapability_);
    }
    if (!(direction & TlcMedium::DIR_RX) && receiving_.exchange(false)) postEvent(events.rxEnd);
    if (transmitting_.exchange(tx) == tx) return;
    postEvent(tx ? events.txStart : events.txEnd);
}

void MediumHandler::onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) {
    const int payloadType = packet.getPayloadType();
    if (payloadType != lastRxPayloadType_) {
        UniRef<Capability> capability =
            UniRef<Capability>::adopt(medium_->getCurrentRxCapability());
        onInputCapabilityChanged(capability.get());
        if (capability && measureRepo_->isEnabled()) {
            if (const char* sample = rxCodecSampleName(*capability)) {
                measureRepo_->pushText(sample, capability->getName().c_str());
            }
        }
        lastRxPayloadType_ = payloadType;
    }
    if (receivePending_.exchange(false) && !receiving_.exchange(true)) {
        postEvent(MediumCallEvents::of(mediumType_).rxStart);
    }
    const uint32_t tag = inputCodecTag_.load();
    if (tag == MediumCodecTag::NONE) return;
    UniRef<PacketQRVWriterV3> recorder = UniRef<PacketQRVWriterV3>::adopt(getInputRecorder());
    if (!recorder) return;
    // The owner is asked before the write, not held across it.
    const auto durationMs = static_cast<uint32_t>(getOwner()->getCallDurationMs());
    recorder->writeRecord(packet.getData(), static_cast<unsigned>(packet.getLength()), tag,
                          durationMs);
}
