#pragma once

// The receive side of one call's video without its medium handler, for tests
// against real senders: a UDP socket on 127.0.0.1 receives RTP, every packet
// goes through one function (onRtpPacket, the place where the video medium
// handler's frame assembly will sit) into the stream's PacketsQRTP, and a
// VideoDecoder over that queue decodes; every picture its CapturerVideoDecoder
// publishes is kept with its size, and the decoder's reports (fast-update
// requests, failed frames, sizes) are counted.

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

#include "audio/device/CapturerVideo.h"
#include "audio/device/DeviceListeners.h"
#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/video/CapturerVideoDecoder.h"
#include "media/video/VideoDecoder.h"
#include "media/video/VideoDecoderOwner.h"
#include "rtp/queue/PacketsQRTP.h"
#include "settings/CfgParams.h"

namespace video_chain_test {

inline int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ReceivedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // I420
    int64_t atMs = 0;            // when it was published (steady clock)
};

// The decoder's owner as the video handler is to it: primary call of line
// 0, the configuration's H.264 preferences (hardware wanted, so the process's
// probe leads to the software decoder), the medium for dynamic payload types.
class ChainOwner : public VideoDecoderOwner {
public:
    explicit ChainOwner(MediumHandler* handler) : handler_(handler) {
        cfg_.PreferenceCodec_H264_VDA = CFG_DIR_RECEIVE;
        cfg_.PreferenceCodec_H264_IPP = CFG_DIR_BOTH;
        cfg_.PreferenceCodec_H264_MSDK = CFG_DIR_NONE;
    }

    void requestFastUpdate() override {
        std::lock_guard<std::mutex> guard(mutex_);
        fastUpdatesMs_.push_back(steadyMs());
    }
    void onDecoderResolutionChanged(int width, int height) override {
        std::lock_guard<std::mutex> guard(mutex_);
        sizes_.emplace_back(width, height);
    }
    void onDecodedFrame(int codecClass, bool failed, int width, int height,
                        int frameType) override {
        (void)width, (void)height, (void)frameType;
        std::lock_guard<std::mutex> guard(mutex_);
        codecClass_ = codecClass;
        ++(failed ? failedFrames_ : decodedFrames_);
    }
    void onConferenceMetadata(const UniStr& text) override { (void)text; }
    int getLineIndex() override { return 0; }
    bool isPresentation() override { return false; }
    bool isPrimaryCall() override { return true; }
    CfgParams getCfgParams() override { return cfg_; }
    MediumHandler* getMediumHandler() override { return handler_; }
    bool setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) override {
        (void)line, (void)capturer, (void)presentation;
        return true;
    }

    std::vector<int64_t> fastUpdatesMs() {
        std::lock_guard<std::mutex> guard(mutex_);
        return fastUpdatesMs_;
    }
    std::vector<std::pair<int, int>> sizes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sizes_;
    }
    int failedFrames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return failedFrames_;
    }
    int decodedFrames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return decodedFrames_;
    }
    int codecClass() {
        std::lock_guard<std::mutex> guard(mutex_);
        return codecClass_;
    }

private:
    MediumHandler* handler_;
    CfgParams cfg_;
    std::mutex mutex_;
    std::vector<int64_t> fastUpdatesMs_;
    std::vector<std::pair<int, int>> sizes_;
    int failedFrames_ = 0;
    int decodedFrames_ = 0;
    int codecClass_ = 0;
};

// Keeps every picture the decoder's capturer hands on.
class PictureCollector : public ListenerCapturer {
public:
    void onCaptured(Capturer* capturer, void* data, int byteCount) override {
        auto* video = static_cast<CapturerVideo*>(capturer);
        ReceivedPicture picture;
        picture.width = video->getWidth();
        picture.height = video->getHeight();
        picture.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + byteCount);
        picture.atMs = steadyMs();
        std::lock_guard<std::mutex> guard(mutex_);
        pictures_.push_back(std::move(picture));
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pictures_.size();
    }
    std::vector<ReceivedPicture> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pictures_;
    }

private:
    std::mutex mutex_;
    std::vector<ReceivedPicture> pictures_;
};

class VideoReceiveChain {
public:
    // The receive capability negotiated for the stream: its type
    // (Capability::TYPE_H261, _H263, _H264), payload type and, for H.263,
    // level (H.263+ streams come in RFC 2429 packets).
    VideoReceiveChain(int capabilityType, int payloadType,
                      int h263Level = CapabilityVideoH263::LEVEL_H263)
        : media_(TlcMedium::VIDEO),
          handler_(UniRef<handler_fakes::TestHandler>::adopt(new handler_fakes::TestHandler(
              media_.medium.get(), &media_.owner, {capabilityType}))),
          owner_(handler_.get()),
          queue_(UniRef<PacketsQRTP>::adopt(new PacketsQRTP(
              PacketsQRTP::kVideoMaxPackets, PacketsQRTP::kVideoRingBytes, true, 0, 0))) {
        UniRef<Capability> capability = handler_fakes::capabilityOf(capabilityType, payloadType);
        if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(capability.get())) {
            h263->setH263Level(h263Level);
        }
        UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
        set->add(capability.get());
        media_.medium->setInputCapSet(set.get());
        media_.medium->setDirection(TlcMedium::DIR_RXTX);
        // The medium's current receive capability follows the payload type
        // its session last received.
        media_.deliverRtp(payloadType);
        decoder_ = UniRef<VideoDecoder>::adopt(new VideoDecoder(queue_.get(), &owner_));
        collector_ = UniRef<PictureCollector>::adopt(new PictureCollector());
        decoder_->getOutput()->addListener(collector_.get());
    }
    VideoReceiveChain(const VideoReceiveChain&) = delete;
    VideoReceiveChain& operator=(const VideoReceiveChain&) = delete;

    ~VideoReceiveChain() {
        stopReceiving();
        decoder_->stop(true);
        decoder_->stopThread();
        decoder_->getOutput()->removeListener(collector_.get());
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

    // The one way a received RTP packet enters the chain.
    void onRtpPacket(const uint8_t* data, int length) {
        packets_.fetch_add(1);
        countPayloadKind(data, length);
        if (length >= 12 && (data[1] & 0x80) != 0) {
            std::lock_guard<std::mutex> guard(markersMutex_);
            if (markersMs_.size() < kMaxMarkers) markersMs_.push_back(steadyMs());
        }
        if (!queue_->push(data, length)) refused_.fetch_add(1);
    }

    // When each packet with the marker bit (a frame's last) arrived.
    std::vector<int64_t> markersMs() {
        std::lock_guard<std::mutex> guard(markersMutex_);
        return markersMs_;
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
        const int64_t end = steadyMs() + timeoutMs;
        size_t seen = collector_->count();
        int64_t since = steadyMs();
        while (steadyMs() < end && steadyMs() - since < quietMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const size_t now = collector_->count();
            if (now != seen) {
                seen = now;
                since = steadyMs();
            }
        }
    }

    std::vector<ReceivedPicture> pictures() { return collector_->take(); }
    ChainOwner& owner() { return owner_; }
    VideoDecoder& decoder() { return *decoder_; }
    uint64_t packets() const { return packets_.load(); }
    uint64_t refused() const { return refused_.load(); }

private:
    void countPayloadKind(const uint8_t* data, int length) {
        if (length < 12) return;
        size_t at = 12 + 4 * static_cast<size_t>(data[0] & 0x0F);
        if ((data[0] & 0x10) != 0 && at + 4 <= static_cast<size_t>(length)) {
            at += 4 + 4 * static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
        }
        if (at < static_cast<size_t>(length)) kinds_[data[at] & 0x1F].fetch_add(1);
    }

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

    handler_fakes::MediumRig media_;
    UniRef<handler_fakes::TestHandler> handler_;
    ChainOwner owner_;
    UniRef<PacketsQRTP> queue_;
    UniRef<VideoDecoder> decoder_;
    UniRef<PictureCollector> collector_;
    std::vector<int> fds_;
    std::thread receiver_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> packets_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> kinds_[32] = {};
    static constexpr size_t kMaxMarkers = 100000;
    std::mutex markersMutex_;
    std::vector<int64_t> markersMs_;
};

}  // namespace video_chain_test
