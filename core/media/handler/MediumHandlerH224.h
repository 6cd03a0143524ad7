#pragma once

#include <cstdint>
#include <mutex>

#include "base/object/UniRef.h"
#include "media/handler/MediumHandler.h"

class H224Handler;
class H281Message;

// The handler of a call's H.224 data medium (far-end camera control): a thin
// adapter between the medium and the call's H224Handler. Received RTP goes
// to the H224Handler, which parses the frames and reports to the call
// handler; messages to send are framed into RTP by the same H224Handler and
// sent through the medium. When the direction gains TX it announces its
// clients (the client list, then the H.281 extra capabilities); when it has
// RX it asks for the far end's list.
//
// Without a negotiated output capability the packets take payload type 96 at
// 8000 Hz. Sends are serialised (the H224Handler frames on the caller's
// thread); received packets are dropped while the call is on hold.
class MediumHandlerH224 : public MediumHandler {
public:
    static constexpr const char* kLoggerName = "MediumHandlerH224";

    MediumHandlerH224(H224Handler* h224Handler, TlcMedium* medium, MediumHandlerOwner* owner,
                      const char* loggerName = kLoggerName, MillisecondClock* clock = nullptr);

    // Frames data as one message of the client and sends it; false without
    // TX, when the frame is refused or the send fails.
    bool sendData(const uint8_t* data, int length, int clientId);
    // Our client list, then our extra capabilities (client 0); true when both
    // went out.
    bool sendClientList();
    // Asks the far end for its client list.
    bool sendClientListRequest();
    // An H.281 camera message as client 1.
    bool sendClientData(const H281Message& message);

    int getInputCapabilityType() const { return inputCapabilityType_; }

    void onDirectionChanged(int direction) override;
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onInputCapabilityChanged(const Capability* capability) override;
    PacketQRVWriterV3* getInputRecorder() override { return nullptr; }
    PacketQRVWriterV3* getOutputRecorder() override { return nullptr; }
    int getCapabilityClassCount() const override { return 1; }
    int getCapabilityClass(int index) const override;

protected:
    ~MediumHandlerH224() override = default;

private:
    UniRef<H224Handler> h224Handler_;
    std::mutex dataMutex_;         // one frame built and sent at a time
    int inputCapabilityType_ = 0;  // RTP receive thread
};
