#pragma once

// The receive side of one call's video for tests against real senders: a
// UDP socket on 127.0.0.1 receives RTP, and every packet goes through one
// function (onRtpPacket) into a fake medium (VALID, RX, the receive
// capability of the sender's payload type) and from it into a real
// MediumHandlerV: its frame assembly, its decoder thread and its fast-update
// requests are what runs. The pictures the decoder thread publishes as the
// line's source are kept with their size; every packet that arrived is kept
// with its header fields, its first payload bytes and the medium's count of
// fast-update requests before and after it went in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "media/handler/MediumHandlerV.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/tests/support/PictureLines.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketsQRTP.h"
#include "settings/CfgParams.h"

namespace video_chain_test {

// One packet as it reached the seam.
struct ArrivedPacket {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    std::vector<uint8_t> bytes;  // the whole datagram
    size_t payloadAt = 0;        // where its payload begins in bytes
    int fastUpdatesBefore = 0;   // the medium's requests before it went in
    int fastUpdatesAfter = 0;    // and after
    // The handler after it: discarding up to a frame boundary, and the
    // packets and bytes in its decoder queue.
    bool discardingAfter = false;
    int queuedAfter = 0;
    int queuedBytesAfter = 0;
    int64_t atMs = 0;
};

// Where an RTP packet's payload begins (CSRCs and header extension skipped);
// 0 for a datagram too short to be one.
inline size_t rtpPayloadAt(const uint8_t* data, size_t length) {
    if (length < 12) return 0;
    size_t at = 12 + 4 * static_cast<size_t>(data[0] & 0x0F);
    if ((data[0] & 0x10) != 0) {
        if (at + 4 > length) return 0;
        at += 4 + 4 * static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
    }
    return at < length ? at : 0;
}

class VideoReceiveChain {
public:
    // The receive capability negotiated for the stream: its type
    // (Capability::TYPE_H261, _H263, _H264), payload type and, for H.263,
    // level (H.263+ streams come in RFC 2429 packets).
    VideoReceiveChain(int capabilityType, int payloadType,
                      int h263Level = CapabilityVideoH263::LEVEL_H263)
        : media_(TlcMedium::VIDEO) {
        // As a configuration asks for hardware H.264 first: the process's
        // probe has none, so the software decoder decodes.
        media_.owner.cfg.PreferenceCodec_H264_VDA = CFG_DIR_RECEIVE;
        media_.owner.cfg.PreferenceCodec_H264_IPP = CFG_DIR_BOTH;
        media_.owner.cfg.PreferenceCodec_H264_MSDK = CFG_DIR_NONE;
        media_.owner.lineIndex = 0;
        handler_ = UniRef<MediumHandlerV>::adopt(
            new MediumHandlerV(media_.medium.get(), &media_.owner, &lines_));
        handler_->attach();
        UniRef<Capability> capability = handler_fakes::capabilityOf(capabilityType, payloadType);
        if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(capability.get())) {
            h263->setH263Level(h263Level);
        }
        media_.medium->setInputCapSet(handler_fakes::setOf({capability}).get());
        media_.medium->setDirection(TlcMedium::DIR_RX);
        media_.medium->setState(TlcMedium::VALID);
    }
    VideoReceiveChain(const VideoReceiveChain&) = delete;
    VideoReceiveChain& operator=(const VideoReceiveChain&) = delete;

    ~VideoReceiveChain() {
        stopReceiving();
        media_.medium->setState(TlcMedium::IDLE);
        handler_ = UniRef<MediumHandlerV>();
        for (const int fd : fds_) close(fd);
    }

    // Binds 127.0.0.1:port for RTP and port + 1 for the sender's RTCP (read
    // and dropped) and starts receiving; false when a port was taken.
    bool listen(int port) {
        for (const int p : {port, port + 1}) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            fds_.push_back(fd);
            const int size = 4 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(p));
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
        }
        receiver_ = std::thread([this] { receive(); });
        return true;
    }

    // The one way a received RTP packet enters the chain: through the
    // medium, as an RTP session hands it on, into the handler.
    void onRtpPacket(const uint8_t* data, int length) {
        packets_.fetch_add(1);
        if (length < 12) return;
        ArrivedPacket arrived;
        arrived.bytes.assign(data, data + length);
        arrived.payloadAt = rtpPayloadAt(data, static_cast<size_t>(length));
        if (arrived.payloadAt > 0) kinds_[data[arrived.payloadAt] & 0x1F].fetch_add(1);
        std::vector<uint8_t> copy = arrived.bytes;
        PacketRtp packet(copy.data(), length);
        if (packet.decode() < 0) return;
        arrived.sequence = packet.getSequenceNumber();
        arrived.timestamp = packet.getTimestamp();
        arrived.marker = packet.getMarker();
        arrived.atMs = steadyMs();
        arrived.fastUpdatesBefore = media_.medium->fastUpdateRequests.load();
        media_.medium->onRtpPacket(nullptr, packet, static_cast<uint32_t>(arrived.atMs));
        arrived.fastUpdatesAfter = media_.medium->fastUpdateRequests.load();
        arrived.discardingAfter = handler_->isDiscarding();
        arrived.queuedAfter = handler_->getPacketsQueue()->getCount();
        arrived.queuedBytesAfter = handler_->getPacketsQueue()->getUsedSpace();
        std::lock_guard<std::mutex> guard(arrivedMutex_);
        if (arrived_.size() < kMaxArrived) arrived_.push_back(std::move(arrived));
    }

    std::vector<ArrivedPacket> arrived() {
        std::lock_guard<std::mutex> guard(arrivedMutex_);
        return arrived_;
    }

    // When each packet with the marker bit (a frame's last) arrived.
    std::vector<int64_t> markersMs() {
        std::vector<int64_t> times;
        for (const ArrivedPacket& packet : arrived()) {
            if (packet.marker) times.push_back(packet.atMs);
        }
        return times;
    }

    // Packets whose payload's first byte has these low five bits (for
    // H.264 the NAL unit type: 24 STAP-A, 28 FU-A).
    uint64_t packetsOfKind(int kind) const {
        return kind >= 0 && kind < 32 ? kinds_[static_cast<size_t>(kind)].load() : 0;
    }

    void stopReceiving() {
        stopping_.store(true);
        if (receiver_.joinable()) receiver_.join();
    }

    // Waits until no picture came for quietMs (at most timeoutMs in all).
    void waitQuiet(int quietMs, int timeoutMs) {
        PictureCollector& collector = lines_.collector();
        const int64_t end = steadyMs() + timeoutMs;
        size_t seen = collector.count();
        int64_t since = steadyMs();
        while (steadyMs() < end && steadyMs() - since < quietMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const size_t now = collector.count();
            if (now != seen) {
                seen = now;
                since = steadyMs();
            }
        }
    }

    std::vector<ReceivedPicture> pictures() { return lines_.collector().take(); }
    MediumHandlerV& handler() { return *handler_; }
    handler_fakes::FakeMedium& medium() { return *media_.medium; }
    handler_fakes::FakeCallHandler& callHandler() { return media_.owner; }
    // Every fast-update request the handler made.
    int fastUpdates() const { return media_.medium->fastUpdateRequests.load(); }
    uint64_t packets() const { return packets_.load(); }

private:
    void receive() {
        std::vector<uint8_t> buffer(65536);
        while (!stopping_.load()) {
            pollfd polled[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            if (poll(polled, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((polled[i].revents & POLLIN) == 0) continue;
                const ssize_t got =
                    recv(fds_[static_cast<size_t>(i)], buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0 && i == 0) onRtpPacket(buffer.data(), static_cast<int>(got));
            }
        }
    }

    // Outlives the handler: its decoder thread names its capturer here
    // until it stops.
    PictureLines lines_;
    handler_fakes::MediumRig media_;
    UniRef<MediumHandlerV> handler_;
    std::vector<int> fds_;
    std::thread receiver_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> packets_{0};
    std::atomic<uint64_t> kinds_[32] = {};
    static constexpr size_t kMaxArrived = 20000;
    std::mutex arrivedMutex_;
    std::vector<ArrivedPacket> arrived_;
};

}  // namespace video_chain_test
