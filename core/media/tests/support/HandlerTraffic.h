#pragma once

// An audio call under real traffic for the audio medium handler's thread and
// allocation tests: the real audio engine behind the handler's engine line
// (line 0 a microphone and a speaker that a device thread plays every 10 ms),
// an audio medium on a loopback RTP session whose far end a thread of its own
// reads, the call's output recording, and a feed that builds the far end's
// G.711, Opus and G.722.1 packets (a 1 kHz tone) and its telephone events.
// The audio test devices are named with :: here: a test file's own class of
// the same name may share the translation unit (test files are batched).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "audio/tests/support/FakeAudioDevices.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG7221.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecOpus.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/wav/UniWav.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumHandlerA.h"
#include "rtp/packet/PacketRtp.h"
#include "support/HandlerFakes.h"

namespace handler_traffic {

constexpr int kPayloadPcmu = 0;
constexpr int kPayloadOpus = 98;
constexpr int kPayloadG7221 = 99;
constexpr int kPayloadEvents = 101;
constexpr int kDeviceRate = 48000;
constexpr int kDeviceBlock = kDeviceRate / 100;  // 10 ms
constexpr double kFarToneHz = 1000;              // what the far end sends
constexpr double kMicToneHz = 440;               // what our microphone hears
constexpr double kHoldToneHz = 500;              // the hold sound
// What the speaker keeps at most: 60 s of the device rate.
constexpr size_t kSpeakerKeepSamples = size_t(kDeviceRate) * 60;

inline UniRef<Capability> pcmuFrames(int frames) {
    UniRef<Capability> capability =
        handler_fakes::capabilityOf(Capability::TYPE_G711U, kPayloadPcmu);
    static_cast<CapabilityAudioG711*>(capability.get())->setFramesPerPacket(frames);
    return capability;
}

inline UniRef<Capability> opusCapability() {
    return handler_fakes::capabilityOf(Capability::TYPE_OPUS, kPayloadOpus);
}

// G.722.1 at 32 kbit/s.
inline UniRef<Capability> g7221Capability() {
    UniRef<Capability> capability =
        handler_fakes::capabilityOf(Capability::TYPE_G7221, kPayloadG7221);
    static_cast<CapabilityAudioG7221*>(capability.get())->setMaxBitRateBps(32000);
    return capability;
}

inline UniRef<Capability> eventsCapability() {
    return handler_fakes::capabilityOf(Capability::TYPE_UI_RFC2833, kPayloadEvents);
}

// The engine lines of the media manager over a real audio engine, with the
// local devices on line 0 played by a device thread: the microphone delivers
// a 440 Hz tone, the speaker's blocks are kept (what the far end sent us).
class EngineLines : public MediumAudioLines {
public:
    EngineLines()
        : engine_(UniRef<EngineAudio>::adopt(new EngineAudio(nullptr))),
          mic_(UniRef<::FakeCapturerAudio>::adopt(new ::FakeCapturerAudio("mic", kDeviceRate))),
          speaker_(
              UniRef<::FakeRendererAudio>::adopt(new ::FakeRendererAudio("speaker", kDeviceRate))) {
        engine_->setCapturer(0, mic_.get());
        engine_->setRenderer(0, speaker_.get());
        mic_->start();
        speaker_->setEnabled(true);
        // The resource is 48 kHz: the handler resamples it for its codec.
        holdSound_ = UniRef<UniWav>::adopt(new UniWav(kDeviceRate / 2, kDeviceRate, 1, 16));
        auto* hold = reinterpret_cast<int16_t*>(holdSound_->getData());
        for (int i = 0; i < kDeviceRate / 2; ++i) {
            hold[i] = int16_t(8000 * std::sin(2 * M_PI * kHoldToneHz * i / kDeviceRate));
        }
        heard_.reserve(kSpeakerKeepSamples);
        devices_ = std::thread([this] { playDevices(); });
    }
    ~EngineLines() override {
        stop_.store(true);
        devices_.join();
        for (int line = 0; line < 4; ++line) {
            engine_->setCapturer(line, nullptr);
            engine_->setRenderer(line, nullptr);
        }
    }

    bool setLineCapturer(int line, CapturerAudio* capturer) override {
        return engine_->setCapturer(line + 1, capturer);
    }
    bool setLineRenderer(int line, RendererAudio* renderer) override {
        return engine_->setRenderer(line + 1, renderer);
    }
    bool setLineEncoder(int line, int codecClass) override {
        return engine_->setAECCodec(line, codecClass);
    }
    UniWav* loadSound(const UniStr&, ArcHandler*) override {
        holdSound_->addRef();
        return holdSound_.get();
    }

    // Whether call line `line`'s engine line still has a capturer or renderer.
    bool lineHasDevices(int line) {
        EngineAudioLine* engineLine = engine_->getLine(line + 1, false);
        return engineLine && (engineLine->hasCapturer() || engineLine->hasRenderer());
    }
    // What the speaker played from `from` on.
    std::vector<int16_t> heard(size_t from = 0) {
        std::lock_guard<std::mutex> guard(heardMutex_);
        if (from >= heard_.size()) return {};
        return std::vector<int16_t>(heard_.begin() + long(from), heard_.end());
    }
    size_t heardCount() {
        std::lock_guard<std::mutex> guard(heardMutex_);
        return heard_.size();
    }

private:
    void playDevices() {
        ::ToneSource tone(kMicToneHz, kDeviceRate, 8000);
        std::vector<int16_t> block(kDeviceBlock);
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            tone.fill(block.data(), kDeviceBlock);
            mic_->capture(block.data(), kDeviceBlock);
            speaker_->render(block.data(), kDeviceBlock);
            {
                std::lock_guard<std::mutex> guard(heardMutex_);
                if (heard_.size() + block.size() <= kSpeakerKeepSamples) {
                    heard_.insert(heard_.end(), block.begin(), block.end());
                }
            }
            next += std::chrono::milliseconds(10);
            // Late by more than a few blocks (a loaded machine): from now on.
            if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(50)) {
                next = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_until(next);
        }
    }

    UniRef<EngineAudio> engine_;
    UniRef<::FakeCapturerAudio> mic_;
    UniRef<::FakeRendererAudio> speaker_;
    UniRef<UniWav> holdSound_;
    std::mutex heardMutex_;
    std::vector<int16_t> heard_;
    std::atomic<bool> stop_{false};
    std::thread devices_;
};

// Every datagram the far end's RTP port receives, read by a thread of its own.
class FarEndReader {
public:
    FarEndReader() {
        reader_ = std::thread([this] {
            while (!stop_.load()) {
                std::vector<uint8_t> datagram = far.receive(20);
                if (datagram.empty()) continue;
                std::lock_guard<std::mutex> guard(mutex_);
                datagrams_.push_back(std::move(datagram));
            }
        });
    }
    ~FarEndReader() {
        stop_.store(true);
        reader_.join();
    }
    std::vector<std::vector<uint8_t>> datagrams() {
        std::lock_guard<std::mutex> guard(mutex_);
        return datagrams_;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return datagrams_.size();
    }

    handler_fakes::FarEnd far;

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> datagrams_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The far end's packets: one second of a 1 kHz tone as 20 ms G.711 mu-law,
// Opus and G.722.1 payloads, played in a loop with running sequence numbers
// and timestamps; and a telephone event's packets.
class RtpFeed {
public:
    static constexpr uint32_t kSsrc = 0x5EED;

    RtpFeed() {
        UniRef<EncoderOpus> opus = UniRef<EncoderOpus>::adopt(new EncoderOpus(0, 64000, 48000));
        UniRef<EncoderG7221> g7221 = UniRef<EncoderG7221>::adopt(new EncoderG7221(32000, false));
        std::vector<int16_t> pcm8(160);
        std::vector<int16_t> pcm16(320);
        std::vector<int16_t> pcm48(960);
        for (int frame = 0; frame < 50; ++frame) {
            for (int i = 0; i < 160; ++i) {
                pcm8[size_t(i)] = int16_t(
                    8000 * std::sin(2 * M_PI * kFarToneHz * double(frame * 160 + i) / 8000));
            }
            for (int i = 0; i < 320; ++i) {
                pcm16[size_t(i)] = int16_t(
                    8000 * std::sin(2 * M_PI * kFarToneHz * double(frame * 320 + i) / 16000));
            }
            std::vector<uint8_t> frame16(80);
            frame16.resize(size_t(std::max(0, g7221->encode(pcm16.data(), frame16.data()))));
            g7221_.push_back(frame16);
            for (int i = 0; i < 960; ++i) {
                pcm48[size_t(i)] = int16_t(
                    8000 * std::sin(2 * M_PI * kFarToneHz * double(frame * 960 + i) / 48000));
            }
            std::vector<uint8_t> mu(160);
            CodecG711::linearToULaw(pcm8.data(), mu.data(), 160, CodecG711::kClip,
                                    CodecG711::kULawBias);
            pcmu_.push_back(mu);
            std::vector<uint8_t> coded(EncoderOpus::kMaxPacketBytes);
            const int bytes = opus->encode(pcm48.data(), coded.data(), 20);
            coded.resize(size_t(bytes > 0 ? bytes : 0));
            opus_.push_back(coded);
        }
    }

    // The next packet of the payload type (the event's: key 3, `end` its end
    // bit), delivered to the medium as its RTP session would.
    void deliver(TlcMedium& medium, int payloadType, bool end = false) {
        const std::vector<uint8_t>* payload;
        std::vector<uint8_t> event;
        const size_t index = size_t(sequence_) % pcmu_.size();
        if (payloadType == kPayloadEvents) {
            event = {3, uint8_t(end ? 0x80 : 0), 0, 160};
            payload = &event;
        } else if (payloadType == kPayloadG7221) {
            payload = &g7221_[index];
        } else {
            payload = payloadType == kPayloadOpus ? &opus_[index] : &pcmu_[index];
        }
        uint8_t bytes[PacketRtp::FIXED_HEADER_SIZE + 1500] = {};
        const size_t length = PacketRtp::FIXED_HEADER_SIZE + payload->size();
        bytes[0] = 0x80;
        bytes[1] = uint8_t(payloadType);
        bytes[2] = uint8_t(sequence_ >> 8);
        bytes[3] = uint8_t(sequence_);
        const uint32_t step = payloadType == kPayloadOpus    ? 960
                              : payloadType == kPayloadG7221 ? 320
                                                             : 160;
        const uint32_t timestamp = uint32_t(sequence_) * step;
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
            bytes[8 + i] = uint8_t(kSsrc >> (24 - 8 * i));
        }
        std::memcpy(bytes + PacketRtp::FIXED_HEADER_SIZE, payload->data(), payload->size());
        PacketRtp packet(bytes, int(length));
        if (packet.decode() < 0) return;
        medium.onRtpPacket(nullptr, packet, uint32_t(sequence_) * 20);
        ++sequence_;
    }

private:
    uint16_t sequence_ = 1;
    std::vector<std::vector<uint8_t>> pcmu_;
    std::vector<std::vector<uint8_t>> opus_;
    std::vector<std::vector<uint8_t>> g7221_;
};

class KeptDigits : public RFC2833Listener {
public:
    void onUserInput(const char*, int) override { ++count; }
    std::atomic<int> count{0};
};

// One call: an audio medium on a loopback session of its own, sending to a
// far end; it receives PCMU, Opus, G.722.1 and telephone events and may send
// PCMU (20 frames a packet), Opus, G.722.1 and telephone events. Call line 2,
// engine line 3.
struct AudioCall {
    explicit AudioCall(bool record)
        : endpoint(UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint())),
          rig(TlcMedium::AUDIO, endpoint.get()),
          rfc2833(UniRef<RFC2833Handler>::adopt(new RFC2833Handler(&digits))) {
        if (rig.medium->getSession()) reader.far.takeFrom(*rig.medium);
        if (record) rig.owner.recordInto(memory, rig.owner.outputRecorder);
        rig.medium->setInputCapSet(
            handler_fakes::setOf({handler_fakes::capabilityOf(Capability::TYPE_G711U, kPayloadPcmu),
                                  opusCapability(), g7221Capability(), eventsCapability()})
                .get());
    }
    bool ready() const { return rig.medium->getSession() && reader.far.port() > 0; }

    // A handler on the medium as the call handler makes one: attached, then
    // the medium negotiated (both ways, the far end's set) and valid.
    UniRef<MediumHandlerA> attachHandler(MediumAudioLines* lines) {
        UniRef<MediumHandlerA> handler = UniRef<MediumHandlerA>::adopt(
            new MediumHandlerA(rig.medium.get(), &rig.owner, lines, rfc2833.get()));
        handler->attach();
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setOutputCapSet(handler_fakes::setOf({pcmuFrames(20), opusCapability(),
                                                          g7221Capability(), eventsCapability()})
                                        .get());
        rig.medium->setState(TlcMedium::VALID);
        return handler;
    }

    // The records of the output recording.
    std::vector<handler_fakes::DumpRecord> records() const {
        return memory ? handler_fakes::recordsOf(memory->bytes())
                      : std::vector<handler_fakes::DumpRecord>();
    }

    UniRef<RtpEndpointDSocket> endpoint;
    FarEndReader reader;
    handler_fakes::MediumRig rig;
    KeptDigits digits;
    UniRef<RFC2833Handler> rfc2833;
    UniRef<handler_fakes::MemoryWriter> memory;
    RtpFeed feed;
};

}  // namespace handler_traffic
