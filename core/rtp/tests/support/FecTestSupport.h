#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "rtp/fec/FECHandler.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpAPP_KV.h"
#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"
#include "rtp/packet/PacketRtcpAPP_KV_LPRTX.h"
#include "rtp/packet/PacketRtp.h"
#include "support/FakeRtpSessionListener.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"

// Helpers of the FEC tests: a listener that also keeps the FEC reports and the
// whole bytes of each delivered RTP packet, KV message builders and readers,
// and a session pair that completes the FEC_HELLO exchange.
namespace fec_test {

class FecListener : public FakeRtpSessionListener {
public:
    struct StartRequest {
        int kind, window, windowAgain, value;
    };

    // The bytes are kept before the base counts the packet and wakes its
    // waiters: whoever waitForRtp wakes finds every packet counted here.
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            packets_.emplace_back(packet.getData(), packet.getData() + packet.getLength());
        }
        FakeRtpSessionListener::onRtpPacket(session, packet, arrivalMs);
    }
    void onFecModeChanged(RtpSession*, int mode) override {
        std::lock_guard<std::mutex> guard(mutex_);
        modes_.push_back(mode);
    }
    void onFecStartRequest(RtpSession*, int kind, int window, int windowAgain, int value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        starts_.push_back({kind, window, windowAgain, value});
    }
    void onFecStopRequest(RtpSession*) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++stops_;
    }

    std::vector<std::vector<unsigned char>> packets() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return packets_;
    }
    std::vector<int> modes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return modes_;
    }
    std::vector<StartRequest> starts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return stops_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<unsigned char>> packets_;
    std::vector<int> modes_;
    std::vector<StartRequest> starts_;
    int stops_ = 0;
};

// Two loopback video sessions (a pool of 500 chunks) on fake clocks whose
// listeners keep the FEC reports. The listeners outlive the sessions.
struct FecPair {
    FecListener listenerA;
    FecListener listenerB;
    SessionPair pair{"VIDEO", "VIDEO"};

    FecPair() {
        pair.a->setListener(&listenerA);
        pair.b->setListener(&listenerB);
    }
    FECHandler* fecA() const { return pair.a->getFecHandler(); }
    FECHandler* fecB() const { return pair.b->getFecHandler(); }
    void tickBoth() {
        fecA()->onTick();
        fecB()->onTick();
    }
    // Both sides start negotiating (as on a new signalled address) and tick
    // until their FEC_HELLOs are exchanged and answered.
    void completeHello() {
        pair.a->onRtcpAddressChanged();
        pair.b->onRtcpAddressChanged();
        for (int tick = 0; tick < 4; ++tick) tickBoth();
    }
};

// A KV message as the wire carries it.
struct Kv {
    bool response = false;
    bool responseRequested = false;
    int type = -1;
    int transactionId = -1;
    uint32_t ssrc = 0;
    int command = -1;  // FEC messages
    int version = -1;  // FEC_HELLO
    int payloadType = -1;
    int window = -1;
    int first = -1;  // LPRTX
    int count = -1;
};

inline std::vector<unsigned char> kvHeaderOnly(int type, int transactionId, bool response,
                                               bool responseRequested) {
    std::vector<unsigned char> bytes(PacketRtcpAPP_KV::HEADER_SIZE, 0);
    PacketRtcpAPP_KV kv(bytes.data(), static_cast<int>(bytes.size()));
    kv.setSsrc(0x5EED);
    kv.setMessageType(0);
    kv.setTransactionId(static_cast<uint16_t>(transactionId));
    kv.setResponse(response);
    kv.setResponseRequested(responseRequested);
    kv.encode();
    // encode() refuses an invalid type: every type is written by hand.
    bytes[14] = static_cast<unsigned char>(type >> 8);
    bytes[15] = static_cast<unsigned char>(type);
    return bytes;
}

inline std::vector<unsigned char> fecMessage(int command, int transactionId, int version = 1,
                                             int payloadType = 29, int window = 10) {
    std::vector<unsigned char> bytes(PacketRtcpAPP_KV_FEC::ENCODE_SIZE, 0);
    PacketRtcpAPP_KV_FEC fec(bytes.data(), static_cast<int>(bytes.size()));
    fec.setSsrc(0x5EED);
    fec.setResponseRequested(true);
    fec.setTransactionId(static_cast<uint16_t>(transactionId));
    fec.setCommand(command);
    fec.setFecPayloadType(payloadType);
    fec.setWindow(window);
    const int written = fec.encode();
    bytes.resize(static_cast<size_t>(written));
    // encode() writes only what is valid (version 1): a newer version by hand.
    if (command == PacketRtcpAPP_KV_FEC::FEC_HELLO) bytes[24] = static_cast<unsigned char>(version);
    return bytes;
}

inline std::vector<unsigned char> lossReport(int first, int count, int transactionId = 9,
                                             bool responseRequested = false) {
    std::vector<unsigned char> bytes(PacketRtcpAPP_KV_LPRTX::SIZE, 0);
    PacketRtcpAPP_KV_LPRTX report(bytes.data(), static_cast<int>(bytes.size()));
    report.setSsrc(0x5EED);
    report.setTransactionId(static_cast<uint16_t>(transactionId));
    report.setFirstSequenceNumber(first);
    report.setResponseRequested(responseRequested);
    report.setCount(1);
    report.encode();
    // encode() refuses an invalid count: the count is written by hand.
    bytes[24] = static_cast<unsigned char>(static_cast<uint32_t>(count) >> 24);
    bytes[25] = static_cast<unsigned char>(static_cast<uint32_t>(count) >> 16);
    bytes[26] = static_cast<unsigned char>(static_cast<uint32_t>(count) >> 8);
    bytes[27] = static_cast<unsigned char>(count);
    return bytes;
}

// The KV messages of RTCP compounds, in order.
inline std::vector<Kv> kvMessagesOf(const std::vector<LoopbackRtpSession::Datagram>& datagrams) {
    std::vector<Kv> found;
    for (const auto& datagram : datagrams) {
        for (const auto& part : rtp_test::splitCompound(datagram.bytes)) {
            const unsigned char* p = datagram.bytes.data() + part.offset;
            if (part.packetType != PacketRtcp::PT_APP ||
                !PacketRtcpAPP_KV::isKvMessage(p, part.size)) {
                continue;
            }
            unsigned char* data = const_cast<unsigned char*>(p);
            PacketRtcpAPP_KV head(data, part.size);
            if (head.decode() < 0) continue;
            Kv kv;
            kv.response = head.isResponse();
            kv.responseRequested = head.isResponseRequested();
            kv.type = head.getMessageType();
            kv.transactionId = head.getTransactionId();
            kv.ssrc = head.getSsrc();
            if (kv.type == PacketRtcpAPP_KV::MSG_FEC && !kv.response) {
                PacketRtcpAPP_KV_FEC fec(data, part.size);
                if (fec.decode() >= 0) {
                    kv.command = fec.getCommand();
                    if (kv.command == PacketRtcpAPP_KV_FEC::FEC_HELLO) {
                        kv.version = fec.getFecVersion();
                        kv.payloadType = fec.getFecPayloadType();
                        kv.window = fec.getWindow();
                    }
                }
            } else if (kv.type == PacketRtcpAPP_KV::MSG_LPRTX && !kv.response) {
                PacketRtcpAPP_KV_LPRTX report(data, part.size);
                if (report.decode() >= 0) {
                    kv.first = report.getFirstSequenceNumber();
                    kv.count = report.getCount();
                }
            }
            found.push_back(kv);
        }
    }
    return found;
}

}  // namespace fec_test
