#pragma once

// Audio calls between our own endpoints in one process, for the tests and
// benchmarks that listen to what a call does to sound: each end is a media
// manager on file-driven devices (a microphone reading a WAV, a loudspeaker
// writing one) with the audio medium handler on a call-control medium whose
// RTP session sends to the other end on 127.0.0.1; a relay between them can
// drop and hold back packets. No signalling: both media are given the one
// codec of the call as their input set and their output capability, as a
// negotiation would leave them.
//
// Every end's devices sit behind one routing back-end installed for the
// process (the device classes talk to one back-end); each end's settings
// name its own devices. Calls are set up and taken down on the test's thread;
// the devices, engines, handlers and sessions run their own threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/file/WavFile.h"
#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "codec/jitter/AudioJitterAbstract.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/DeviceListeners.h"
#include "devices/audio/CoreAudioDucking.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumHandlerA.h"
#include "media/manager/MediaManager.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/avfoundation/FakeBackend.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "platform/coreaudio/FakeBackend.h"
#include "platform/coreaudio/FileBackend.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"

namespace audio_call_ends {

using Clock = std::chrono::steady_clock;

// ---- the devices of every end behind one back-end -------------------------------------

// Lists each part's devices with the part's prefix before their UIDs and
// routes every operation on a UID to the part it names.
class FileDeviceRouter : public coreaudio::Backend {
public:
    void add(coreaudio::Backend* backend, const std::string& prefix) {
        std::lock_guard<std::mutex> guard(mutex_);
        parts_.push_back({backend, prefix});
    }
    // From now on nothing is listed: the registry forgets the devices while
    // the parts still answer.
    void empty() {
        std::lock_guard<std::mutex> guard(mutex_);
        emptied_ = true;
    }

    int listDevices(bool isInput, std::vector<coreaudio::DeviceInfo>* devices) override {
        devices->clear();
        std::vector<Part> parts;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (emptied_) return coreaudio::kOk;
            parts = parts_;
        }
        for (const Part& part : parts) {
            std::vector<coreaudio::DeviceInfo> listed;
            if (part.backend->listDevices(isInput, &listed) != coreaudio::kOk) continue;
            for (coreaudio::DeviceInfo& info : listed) {
                info.uid = part.prefix + info.uid;
                devices->push_back(info);
            }
        }
        return coreaudio::kOk;
    }
    int availableRates(const std::string& uid, bool isInput,
                       std::vector<coreaudio::RateRange>* ranges) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->availableRates(inner, isInput, ranges);
        });
    }
    int getNominalRate(const std::string& uid, bool isInput, double* rate) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->getNominalRate(inner, isInput, rate);
        });
    }
    int setNominalRate(const std::string& uid, bool isInput, double rate) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->setNominalRate(inner, isInput, rate);
        });
    }
    int getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->getBufferFrameSize(inner, isInput, frames);
        });
    }
    int setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->setBufferFrameSize(inner, isInput, frames);
        });
    }
    int getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->getChannelCount(inner, isInput, channels);
        });
    }
    int getManufacturer(const std::string& uid, bool isInput, std::string* text) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->getManufacturer(inner, isInput, text);
        });
    }
    int addPropertyListener(const std::string& uid, bool isInput, coreaudio::Property selector,
                            uint32_t element, coreaudio::PropertyListener* listener) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->addPropertyListener(inner, isInput, selector, element, listener);
        });
    }
    int removePropertyListener(const std::string& uid, bool isInput, coreaudio::Property selector,
                               uint32_t element, coreaudio::PropertyListener* listener) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->removePropertyListener(inner, isInput, selector, element, listener);
        });
    }
    // The file devices never change: nothing to announce.
    int addDeviceListListener(coreaudio::DeviceListListener*) override { return coreaudio::kOk; }
    int removeDeviceListListener(coreaudio::DeviceListListener*) override { return coreaudio::kOk; }
    bool isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) override {
        std::string inner;
        coreaudio::Backend* b = route(uid, &inner);
        return b != nullptr && b->isVolumeSettable(inner, isInput, element);
    }
    int getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->getVolume(inner, isInput, element, scalar);
        });
    }
    int setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->setVolume(inner, isInput, element, scalar);
        });
    }
    bool isMuteSettable(const std::string& uid, bool isInput, uint32_t element) override {
        std::string inner;
        coreaudio::Backend* b = route(uid, &inner);
        return b != nullptr && b->isMuteSettable(inner, isInput, element);
    }
    int getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->getMute(inner, isInput, element, muted);
        });
    }
    int setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->setMute(inner, isInput, element, muted);
        });
    }
    int openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                  coreaudio::InputCallback* callback, coreaudio::InputStream** stream) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->openInput(inner, rate, framesPerCallback, callback, stream);
        });
    }
    int openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                   coreaudio::OutputCallback* callback, coreaudio::OutputQueue** queue) override {
        return call(uid, [&](coreaudio::Backend* b, const std::string& inner) {
            return b->openOutput(inner, rate, framesPerBuffer, callback, queue);
        });
    }

private:
    struct Part {
        coreaudio::Backend* backend;
        std::string prefix;
    };
    coreaudio::Backend* route(const std::string& uid, std::string* inner) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Part& part : parts_) {
            if (uid.compare(0, part.prefix.size(), part.prefix) == 0) {
                *inner = uid.substr(part.prefix.size());
                return part.backend;
            }
        }
        return nullptr;
    }
    template <typename Fn>
    int call(const std::string& uid, Fn&& fn) {
        std::string inner;
        coreaudio::Backend* b = route(uid, &inner);
        return b != nullptr ? fn(b, inner) : coreaudio::kErrorNoDevice;
    }

    std::mutex mutex_;
    std::vector<Part> parts_;
    bool emptied_ = false;
};

// ---- what reaches an engine line ---------------------------------------------------------

// The media manager's line wiring for one end, passed through, with a look
// at what flows: every block a handler feeds into its call's engine line
// (one per packet that reached it, with the packet's sequence number, the
// samples and the time), and every block sent to the far end (the hook the
// send path calls for the AV sync test).
class LineTap : public MediumAudioLines {
public:
    struct Fed {
        uint16_t sequence = 0;
        int samples = 0;
        Clock::time_point at;
    };

    explicit LineTap(MediaManager* manager) : manager_(manager) {}
    ~LineTap() override {
        // The taps stay on capturers the engine may still hold.
        std::lock_guard<std::mutex> guard(mutex_);
        for (const UniRef<CapturerAudio>& capturer : tapped_) capturer->removeListener(tap_.get());
    }

    bool setLineCapturer(int line, CapturerAudio* capturer) override {
        if (capturer != nullptr) {
            capturer->addListener(tap_.get());
            std::lock_guard<std::mutex> guard(mutex_);
            tapped_.emplace_back(capturer);
        }
        return manager_->setLineCapturer(line, capturer);
    }
    bool setLineRenderer(int line, RendererAudio* renderer) override {
        return manager_->setLineRenderer(line, renderer);
    }
    bool setLineEncoder(int line, int codecClass) override {
        return manager_->setLineEncoder(line, codecClass);
    }
    UniWav* loadSound(const UniStr& name, ArcHandler* archive) override {
        return manager_->loadSound(name, archive);
    }
    void processSendAudio(int16_t* samples, int count, int sampleRate) override {
        manager_->processSendAudio(samples, count, sampleRate);
        std::lock_guard<std::mutex> guard(tap_->mutex);
        if (tap_->keepSent) {
            tap_->sent.insert(tap_->sent.end(), samples, samples + count);
            tap_->sentTimes.push_back({tap_->sent.size(), Clock::now()});
        }
        tap_->sentRate = sampleRate;
    }

    // Blocks fed into the engine line so far, and their samples.
    std::vector<Fed> fed() {
        std::lock_guard<std::mutex> guard(tap_->mutex);
        return tap_->fed;
    }
    std::vector<int16_t> received(int* rate = nullptr) {
        std::lock_guard<std::mutex> guard(tap_->mutex);
        if (rate != nullptr) *rate = tap_->rate;
        return tap_->received;
    }
    // What the send path handed on, with the time at which each count of
    // samples was complete (kept only when asked: a benchmark's long run).
    void keepSent(bool on) {
        std::lock_guard<std::mutex> guard(tap_->mutex);
        tap_->keepSent = on;
    }
    std::vector<int16_t> sent(int* rate, std::vector<std::pair<size_t, Clock::time_point>>* times) {
        std::lock_guard<std::mutex> guard(tap_->mutex);
        *rate = tap_->sentRate;
        if (times != nullptr) *times = tap_->sentTimes;
        return tap_->sent;
    }

private:
    class Tap : public ListenerCapturer {
    public:
        void onCaptured(Capturer* capturer, void* data, int byteCount) override {
            auto* line = dynamic_cast<CapturerEngineAudioLine*>(capturer);
            if (line == nullptr) return;
            const RtpInfo header = line->getLastHeader();
            const int lineRate = line->getAudioFormat().sampleRate;
            const auto* samples = static_cast<const int16_t*>(data);
            std::lock_guard<std::mutex> guard(mutex);
            fed.push_back({header.sequenceNumber, byteCount / 2, Clock::now()});
            received.insert(received.end(), samples, samples + byteCount / 2);
            rate = lineRate;
        }
        std::mutex mutex;
        std::vector<Fed> fed;
        std::vector<int16_t> received;
        int rate = 0;
        bool keepSent = false;
        std::vector<int16_t> sent;
        std::vector<std::pair<size_t, Clock::time_point>> sentTimes;
        int sentRate = 0;
    };

    MediaManager* manager_;
    UniRef<Tap> tap_ = UniRef<Tap>::adopt(new Tap());
    std::mutex mutex_;
    std::vector<UniRef<CapturerAudio>> tapped_;
};

// ---- a relay that loses and holds back packets --------------------------------------------

// Forwards the datagrams it receives on its loopback port to a target port,
// dropping a share of them and holding each other one back for a uniform
// 0..maxHoldMs (so that later packets may overtake it), from a generator of
// a fixed seed.
class PacketRelay {
public:
    PacketRelay(int targetPort, double dropShare, int maxHoldMs, unsigned seed)
        : targetPort_(targetPort), dropShare_(dropShare), maxHoldMs_(maxHoldMs), random_(seed) {
        fd_ = handler_fakes::bindLoopbackUdp(&port_);
        if (fd_ < 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~PacketRelay() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    PacketRelay(const PacketRelay&) = delete;
    PacketRelay& operator=(const PacketRelay&) = delete;

    int port() const { return port_; }
    int forwarded() const { return forwarded_.load(); }
    int dropped() const { return dropped_.load(); }
    // Datagrams sent after one that arrived later than them.
    int overtaken() const { return overtaken_.load(); }

private:
    struct Held {
        Clock::time_point due;
        uint64_t order;
        std::vector<uint8_t> bytes;
        bool operator>(const Held& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void run() {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<uint16_t>(targetPort_));
        std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held;
        std::uniform_real_distribution<double> share(0.0, 1.0);
        std::uniform_int_distribution<int> holdUs(0, maxHoldMs_ * 1000);
        uint64_t arrivals = 0;
        uint64_t lastSentOrder = 0;
        bool sentAny = false;
        while (!stopping_) {
            int waitMs = 5;
            if (!held.empty()) {
                const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
                    held.top().due - Clock::now());
                waitMs =
                    static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(5, until.count())));
            }
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, waitMs) > 0) {
                uint8_t buffer[2048];
                const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
                if (n > 0) {
                    if (share(random_) < dropShare_) {
                        ++dropped_;
                    } else {
                        const auto hold = std::chrono::microseconds(holdUs(random_));
                        held.push({Clock::now() + hold, arrivals,
                                   std::vector<uint8_t>(buffer, buffer + n)});
                    }
                    ++arrivals;
                }
            }
            while (!held.empty() && held.top().due <= Clock::now()) {
                const Held& next = held.top();
                sendto(fd_, next.bytes.data(), next.bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&target), sizeof(target));
                if (sentAny && next.order < lastSentOrder) ++overtaken_;
                lastSentOrder = std::max(lastSentOrder, next.order);
                sentAny = true;
                ++forwarded_;
                held.pop();
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    int targetPort_;
    double dropShare_;
    int maxHoldMs_;
    std::mt19937 random_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> forwarded_{0};
    std::atomic<int> dropped_{0};
    std::atomic<int> overtaken_{0};
    std::thread thread_;
};

// ---- one end ----------------------------------------------------------------------------

// A media manager on its own file devices, and the audio medium of its call
// on line 0 (engine line 1) with the audio handler listening to it.
class CallEnd {
public:
    CallEnd(std::string name, const std::string& folder) : name_(std::move(name)) {
        micWav_ = folder + "/" + name_ + "-microphone.wav";
        speakerWav_ = folder + "/" + name_ + "-loudspeaker.wav";
    }
    ~CallEnd() { close(); }
    CallEnd(const CallEnd&) = delete;
    CallEnd& operator=(const CallEnd&) = delete;

    const std::string& name() const { return name_; }
    const std::string& speakerWav() const { return speakerWav_; }
    coreaudio::FileBackend* devices() { return devices_.get(); }

    // The microphone's file (played once, silence after it) and the
    // loudspeaker's; false with the reason.
    bool makeDevices(const std::vector<int16_t>& microphone, int rate, std::string* why) {
        if (!wav_file::write(micWav_, microphone, rate)) {
            *why = "cannot write " + micWav_;
            return false;
        }
        coreaudio::FileBackend::Options options;
        options.inputWav = micWav_;
        options.outputWav = speakerWav_;
        options.loopInput = false;
        options.inputName = name_ + " file microphone";
        options.outputName = name_ + " file loudspeaker";
        devices_ = std::make_unique<coreaudio::FileBackend>(options);
        if (!devices_->ok()) {
            *why = devices_->error();
            return false;
        }
        return true;
    }
    std::string prefix() const { return name_ + "/"; }

    // The manager on the devices (the back-end installed), its RTP endpoint
    // and the medium with its handler; false with the reason.
    bool open(std::string* why) {
        manager_ = new MediaManager(&core_);
        core_.attach(manager_);
        manager_->createEngineVideo(1);
        CfgParams cfg;
        cfg.micDevice = (name_ + " file microphone").c_str();
        cfg.speakerDevice = (name_ + " file loudspeaker").c_str();
        cfg.cameraDevice = "-";
        cfg.enableAEC = false;
        cfg.useDEN = false;
        const uint64_t result = manager_->applySettings(cfg, false);
        core_.setCfgParams(cfg);
        if (std::string(manager_->getAudioCaptureDeviceName().c_str()) != cfg.micDevice.c_str() ||
            std::string(manager_->getAudioPlaybackDeviceName().c_str()) !=
                cfg.speakerDevice.c_str()) {
            *why = name_ + ": the file devices did not come up (result " + std::to_string(result) +
                   ")";
            return false;
        }
        tap_ = std::make_unique<LineTap>(manager_);
        const std::string missing =
            handler_fakes::openLoopbackMedium(TlcMedium::AUDIO, endpoint_, call_, medium_);
        if (!missing.empty()) {
            *why = name_ + ": " + missing;
            return false;
        }
        owner_.lineIndex = 0;
        handler_ = UniRef<MediumHandlerA>::adopt(
            new MediumHandlerA(medium_.get(), &owner_, tap_.get(), nullptr));
        handler_->attach();
        return true;
    }

    // The port this end's RTP arrives on.
    int rtpPort() const { return handler_fakes::localRtpPort(medium_.get()); }

    // The call's codec both ways, the RTP sent to port (RTCP to a port
    // nobody reads), the medium valid in both directions and the line
    // connected as the call handler connects it. order: the session's
    // receive order set once the handler has chosen its own, or none to keep
    // the handler's choice.
    void startCall(Capability* codec, int port,
                   std::optional<RtpSession::ReceiveOrder> order = std::nullopt) {
        const int rtcp = loopback_test::freeLoopbackPort(SOCK_DGRAM);
        medium_->setTransportAddresses(RtpSession::SITE_REMOTE, handler_fakes::loopback(port),
                                       handler_fakes::loopback(rtcp), rtcp, rtcp, false);
        UniRef<CapSet> set = handler_fakes::setOf({UniRef<Capability>(codec)});
        medium_->setInputCapSet(set.get());
        medium_->setOutputCapSet(set.get());
        medium_->setDirection(TlcMedium::DIR_RXTX);
        medium_->setState(TlcMedium::VALID);
        if (order) medium_->getSession()->setReceiveOrder(*order);
        medium_->setOutputCapability(codec);
        manager_->setLineAudioConnected(0, true);
        call_->runQueued();
    }

    // The medium idle: the handler takes its capturer and renderer off the
    // engine and stops sending; the devices stop.
    void endCall() {
        if (!medium_) return;
        call_->runQueued();
        medium_->setState(TlcMedium::IDLE);
        if (manager_ != nullptr) manager_->setLineAudioConnected(0, false);
    }

    MediumHandlerA* handler() { return handler_.get(); }
    LineTap* tap() { return tap_.get(); }
    MediaManager* manager() { return manager_; }
    RtpStats rtpStats() {
        UniRef<RtpSession> session = medium_->getSession();
        return session ? session->getCurrentStats() : RtpStats();
    }

    // What the loudspeaker wrote so far (its rate in rate).
    std::vector<int16_t> speakerSamples(int* rate) const {
        std::vector<int16_t> samples;
        int r = 0;
        if (!wav_file::read(speakerWav_, samples, r)) samples.clear();
        *rate = r;
        return samples;
    }

    void close() {
        endCall();
        handler_.reset();
        medium_.reset();
        call_.reset();
        endpoint_.reset();
        if (manager_ != nullptr) {
            core_.attach(nullptr);
            manager_->shutdown();
            manager_->release();
            manager_ = nullptr;
        }
        tap_.reset();
    }

private:
    std::string name_;
    std::string micWav_;
    std::string speakerWav_;
    std::unique_ptr<coreaudio::FileBackend> devices_;
    manager_fakes::FakeCore core_;
    MediaManager* manager_ = nullptr;
    std::unique_ptr<LineTap> tap_;
    UniRef<RtpEndpointDSocket> endpoint_;
    UniRef<handler_fakes::FakeMediumCall> call_;
    UniRef<handler_fakes::FakeMedium> medium_;
    handler_fakes::FakeCallHandler owner_;
    UniRef<MediumHandlerA> handler_;
};

// ---- the ends of a run ------------------------------------------------------------------------

// Every end of a run: their devices behind the process's back-end while the
// run lasts. Ends are added (their devices made) before open(), which
// installs the back-end and opens every end's manager and medium.
class CallEnds {
public:
    explicit CallEnds(std::string folder) : folder_(std::move(folder)) {}
    ~CallEnds() { close(); }
    CallEnds(const CallEnds&) = delete;
    CallEnds& operator=(const CallEnds&) = delete;

    // An end whose microphone plays the samples (at rate) once; null with
    // the reason when its files could not be made.
    CallEnd* add(const std::string& name, const std::vector<int16_t>& microphone, int rate,
                 std::string* why) {
        auto end = std::make_unique<CallEnd>(name, folder_);
        if (!end->makeDevices(microphone, rate, why)) return nullptr;
        router_.add(end->devices(), end->prefix());
        ends_.push_back(std::move(end));
        return ends_.back().get();
    }

    bool open(std::string* why) {
        coreaudio::setBackend(&router_);
        coreaudio::setOtherPlayback(&playback_);
        avfoundation::setBackend(&cameras_);
        installed_ = true;
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        for (int kind : {MediaManager::DEVICE_PLAYBACK, MediaManager::DEVICE_CAPTURE,
                         MediaManager::DEVICE_PLAYBACK_MIXER, MediaManager::DEVICE_CAPTURE_MIXER})
            registry->refreshClass(kind);
        for (const auto& end : ends_) {
            if (!end->open(why)) return false;
        }
        return true;
    }

    void close() {
        for (const auto& end : ends_) end->close();
        if (installed_) {
            router_.empty();
            manager_fakes::releaseDeviceBackends();
            installed_ = false;
        }
        ends_.clear();
    }

private:
    std::string folder_;
    FileDeviceRouter router_;
    coreaudio::FakeOtherPlayback playback_;
    avfoundation::FakeBackend cameras_;
    std::vector<std::unique_ptr<CallEnd>> ends_;
    bool installed_ = false;
};

}  // namespace audio_call_ends
