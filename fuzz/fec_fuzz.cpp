// Fuzz target of parity FEC: decodes the input as an FEC packet over an
// exact-size copy, then plays it as a stream of RTP datagrams (FEC packets
// among them, by payload type) into a session whose FEC is negotiated, so that
// hostile FEC headers, masks, length-recovery fields and media lengths reach
// the ring and the recovery. Whatever is rebuilt must lie inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/time/MillisecondClock.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/fec/PacketRtp_FEC.h"
#include "rtp/packet/PacketRtcpAPP_KV_FEC.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The clock the input drives; constructed before the session reads it.
class FuzzClock : public MillisecondClock {
public:
    uint32_t nowMs() const override { return now_; }
    void advance(uint32_t ms) { now_ += ms; }

private:
    uint32_t now_ = 100000;
};

struct FuzzClockHolder {
    FuzzClock clock;
};

// A session without a wire, on a clock the input drives.
class FuzzSession : private FuzzClockHolder, public RtpSession {
public:
    FuzzSession() : RtpSession(nullptr, "VIDEO", KIND_SOCKET, &clock) {}
    int sendRtp(const unsigned char*, int length) override { return length; }
    int sendRtcp(const unsigned char*, int length, int) override { return length; }
    void advance(uint32_t ms) { clock.advance(ms); }
    void pump() {
        for (int round = 0; round < 4; ++round) {
            for (int kind : {WORK_RECEIVE, WORK_DELIVERY}) {
                if (claimWork(kind, nowMs())) processWork(kind, nowMs());
            }
        }
    }

protected:
    ~FuzzSession() override = default;
    void onClose() override {}
};

// Reads every byte of each delivered packet, so ASan sees one that leaves
// its buffer.
class TouchingListener : public RtpSessionListener {
public:
    void onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) override {
        const unsigned char* data = packet.getData();
        check(packet.getLength() >= 12 && packet.getLength() <= packet.getSize());
        for (int i = 0; i < packet.getLength(); ++i) sum_ += data[i];
    }
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}

private:
    unsigned sum_ = 0;
};

void fuzzDecode(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    PacketRtp_FEC fec(bytes.data(), static_cast<int>(bytes.size()));
    const int decoded = fec.decode();
    if (decoded < 0) {
        check(size < PacketRtp_FEC::HEADER_SIZE);
        return;
    }
    check(decoded == PacketRtp_FEC::HEADER_SIZE);
    check(fec.getMask() <= PacketRtp_FEC::MASK_BITS);
    const unsigned char* payload = fec.getPayload();
    unsigned sum = 0;
    for (int i = 0; i < fec.getPayloadLength(); ++i) sum += payload[i];
    (void)sum;
}

// The session receives our FEC_HELLO: it enters KV mode and keeps FEC packets.
void negotiate(FuzzSession* session) {
    std::vector<unsigned char> hello(PacketRtcpAPP_KV_FEC::ENCODE_SIZE, 0);
    PacketRtcpAPP_KV_FEC fec(hello.data(), static_cast<int>(hello.size()));
    fec.setCommand(PacketRtcpAPP_KV_FEC::FEC_HELLO);
    const int written = fec.encode();
    check(written > 0);
    session->onRtcpDatagram(hello.data(), written, session->nowMs());
    check(session->getFecHandler()->getMode() == FECHandler::MODE_KV);
}

// Records of the input: two length bytes (at most 2047), then the datagram;
// a third byte before each advances the clock.
void fuzzStream(const uint8_t* data, size_t size) {
    TouchingListener listener;
    auto* session = new FuzzSession();
    session->setListener(&listener);
    negotiate(session);
    size_t offset = 0;
    while (offset + 3 <= size) {
        const uint32_t step = data[offset];
        const size_t length = ((size_t{data[offset + 1]} << 8) | data[offset + 2]) & 0x7FF;
        offset += 3;
        if (length > size - offset) break;
        session->advance(step);
        session->onRtpDatagram(data + offset, static_cast<int>(length), session->nowMs());
        offset += length;
        session->pump();
    }
    session->advance(1000);
    session->pump();
    session->close();
    session->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDecode(data, size);
    fuzzStream(data, size);
    return 0;
}
