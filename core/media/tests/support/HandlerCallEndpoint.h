#pragma once

// One of our SIP endpoints as the audio handler's tests against a real peer
// run it: call control on 127.0.0.1, a media manager on file-driven devices
// (a microphone playing a WAV file, a loudspeaker writing one) and, for the
// audio medium of its call, a MediumHandlerA on call line 0 (engine line 1)
// with the call's RFC 2833 handler. The test plays the call handler
// (handler_fakes::FakeCallHandler as the MediumHandlerOwner) and drives the
// call through call control directly: it dials or the endpoint answers,
// holds, and hangs up. With video codecs it also offers video and runs a
// MediumHandlerV on the call's video medium: its camera is a still test
// picture at the size the handler composes at, and the pictures its decoder
// thread publishes are kept (video_chain_test::PictureLines).
//
// The file devices are the process's audio back-end while the endpoint
// lives: one endpoint of this kind at a time.
//
// Threads: call control reports on its call thread (the medium created, the
// call's states), the handler's threads run the media, the test reads the
// figures; the handler is released on the test's thread once the call has
// ended (or when the endpoint stops).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/mediacontrol/RFC2833Listener.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioOpus.h"
#include "capability/CapabilityVideoH264.h"
#include "devices/audio/CoreAudioDucking.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"
#include "platform/coreaudio/FakeBackend.h"
#include "platform/coreaudio/FileBackend.h"
#include "support/HandlerFakes.h"
#include "support/ManagerFakes.h"
#include "support/PictureLines.h"
#include "testbed/FreePorts.h"
#include "testsupport/LoopbackEndpointConfig.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/WaitFor.h"

namespace handler_call {

// The media manager of one endpoint over file devices: the microphone plays
// micWav over and over, the loudspeaker writes speakerWav at 48000 Hz. The
// echo canceller and the noise suppression are off (they would take a
// steady tone for echo or noise).
class FileMediaManager {
public:
    FileMediaManager(const std::string& micWav, const std::string& speakerWav)
        : sound_(options(micWav, speakerWav)) {
        coreaudio::setBackend(&sound_);
        coreaudio::setOtherPlayback(&otherPlayback_);
        manager_ = new MediaManager(&core_);
        core_.attach(manager_);
        manager_->createEngineVideo(1);
        CfgParams cfg;
        cfg.micDevice = coreaudio::FileBackend::Options().inputName.c_str();
        cfg.speakerDevice = coreaudio::FileBackend::Options().outputName.c_str();
        cfg.cameraDevice = "-";
        cfg.enableAEC = false;
        cfg.useDEN = false;
        core_.setCfgParams(cfg);
        applied_ = manager_->applySettings(cfg, false);
    }
    // Torn down as the core does (shutdown, then the last reference); the
    // registry is emptied of the file devices while their back-end answers.
    ~FileMediaManager() {
        core_.attach(nullptr);
        manager_->shutdown();
        manager_->release();
        coreaudio::setBackend(&empty_);
        manager_fakes::releaseDeviceBackends();
    }
    FileMediaManager(const FileMediaManager&) = delete;
    FileMediaManager& operator=(const FileMediaManager&) = delete;

    // Whether the back-end read its file and applySettings took both devices.
    bool ok() const { return sound_.ok() && applied_ == 0; }
    std::string error() const {
        return sound_.ok() ? "applySettings: " + std::to_string(applied_) : sound_.error();
    }
    MediaManager* manager() const { return manager_; }
    // Frames the loudspeaker has written so far (48000 a second).
    int64_t speakerFrames() { return sound_.framesWritten(); }

private:
    static coreaudio::FileBackend::Options options(const std::string& micWav,
                                                   const std::string& speakerWav) {
        coreaudio::FileBackend::Options options;
        options.inputWav = micWav;
        options.outputWav = speakerWav;
        return options;
    }

    coreaudio::FileBackend sound_;
    coreaudio::FakeBackend empty_;
    coreaudio::FakeOtherPlayback otherPlayback_;
    manager_fakes::FakeCore core_;
    MediaManager* manager_ = nullptr;
    uint64_t applied_ = 0;
};

// The digits the call's RFC 2833 handler told, in order.
class DigitLog : public RFC2833Listener {
public:
    void onUserInput(const char* text, int) override {
        std::lock_guard<std::mutex> guard(mutex_);
        digits_ += text;
    }
    std::string digits() {
        std::lock_guard<std::mutex> guard(mutex_);
        return digits_;
    }

private:
    std::mutex mutex_;
    std::string digits_;
};

// The call handler's part the tests play: FakeCallHandler's records, and a
// proposal a handler made negotiated once the media-session change that
// brought it is over, as the application's call handler does.
//
// Except while the call is on hold: every answer to a hold offer gives the
// audio handler the far end's set again, it proposes its capability with
// both directions, and negotiating that sends the next hold offer (some 140
// re-INVITEs a second with baresip). Until that is settled, a proposal made
// on hold waits for the resume here.
class NegotiatingCallHandler : public handler_fakes::FakeCallHandler {
public:
    void setCapabilitiesPending() override {
        FakeCallHandler::setCapabilitiesPending();
        negotiationPending_ = true;
    }
    // The media-session change ended (the call thread).
    void negotiatePending(TlcCall* call) {
        if (call == nullptr || onHold.load()) return;
        if (negotiationPending_.exchange(false)) call->negotiateProposed();
    }

private:
    std::atomic<bool> negotiationPending_{false};
};

// Our endpoint with one call at a time.
class HandlerCallEndpoint : public TlcEndpointListener, public TlcCallListener {
public:
    struct Settings {
        // The audio capability types offered (with telephone events).
        std::vector<int> codecs = {Capability::TYPE_G711U};
        TlcMediaEncryptionPolicy encryption = TlcMediaEncryptionPolicy::DISABLED;
        int keying = TlcCallSDP::KEYING_DEFAULT;
        // Signalling over TLS too (on the port after the SIP port), with the
        // process test PKI's certificate.
        bool tls = false;
        std::string micWav;
        std::string speakerWav;
        // The video capability types offered (H.264 at level 3, in
        // packetization modes 1 and 0); empty: no video.
        std::vector<int> videoCodecs;
        // The camera's size until the handler composes at its own.
        int cameraWidth = 352;
        int cameraHeight = 288;
    };

    explicit HandlerCallEndpoint(Settings settings)
        : settings_(std::move(settings)),
          media_(settings_.micWav, settings_.speakerWav),
          camera_(UniRef<video_chain_test::StillPattern>::adopt(
              new video_chain_test::StillPattern(settings_.cameraWidth, settings_.cameraHeight))),
          videoLines_(camera_.get()) {
        sipPort_ = loopback_test::freeSignalingPort();
        const int rtp = loopback_test::freeLoopbackPorts(8);
        loopback_test::LoopbackTransports transports;
        transports.tls = settings_.tls;
        loopback_test::configureLoopbackEndpoint(config_, "alice", sipPort_, rtp, rtp + 7,
                                                 transports);
        if (settings_.tls) config_.tlsServerSocket = true;
        owner_.lineIndex = 0;
        owner_.connected = false;
        owner_.recordInto(sent_, owner_.outputRecorder);
        endpoint_.setListener(this);
    }
    ~HandlerCallEndpoint() override { stop(); }

    // The media manager applied, TLS identity at hand, the endpoint up.
    bool start(std::string* why) {
        if (!media_.ok()) {
            *why = media_.error();
            return false;
        }
        if (settings_.tls) {
            AuthCertificate* identity = openssl_tool::processTlsIdentity();
            if (identity == nullptr) {
                *why = "openssl could not make the test certificates";
                return false;
            }
            endpoint_.setCertificate(identity);
        }
        const int result = endpoint_.init(nullptr, config_, nullptr);
        if (result != 0) *why = "endpoint init: " + std::to_string(result);
        return result == 0;
    }
    // Hangs up, releases the handler, takes the endpoint down.
    void stop() {
        if (stopped_.exchange(true)) return;
        UniRef<TlcCall> call = this->call();
        if (call && !idle_.load()) {
            call->drop(TlcDropReason::UNDEFINED_REASON);
            test_wait::waitFor([this] { return idle_.load(); }, 5000);
        }
        releaseHandler();
        if (endpoint_.isInitialized()) endpoint_.uninit();
        std::lock_guard<std::mutex> guard(mutex_);
        call_.reset();
    }

    std::string uri() const { return "sip:alice@127.0.0.1:" + std::to_string(sipPort_); }
    // The TLS server as baresip dials it (it takes no sips: target).
    std::string tlsUri() const {
        return "sip:alice@127.0.0.1:" + std::to_string(sipPort_ + 1) + ";transport=tls";
    }

    bool dial(const std::string& target) {
        TlcCall* call = endpoint_.makeCall(target.c_str(), "alice", nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        if (call == nullptr) return false;
        std::lock_guard<std::mutex> guard(mutex_);
        call_ = UniRef<TlcCall>::adopt(call);
        return true;
    }
    // Holds the far end: the call handler's hold flag first (the handler
    // then sends the hold sound), then the offer that no longer receives.
    void hold(bool on) {
        owner_.onHold = on;
        if (UniRef<TlcCall> call = this->call()) call->setRemoteOnHold(on);
    }
    // Hangs up and waits for the call to end, then releases the handler.
    bool hangUp(int timeoutMs = 5000) {
        UniRef<TlcCall> call = this->call();
        if (!call) return false;
        call->drop(TlcDropReason::UNDEFINED_REASON);
        const bool ended = test_wait::waitFor([this] { return idle_.load(); }, timeoutMs);
        releaseHandler();
        return ended;
    }

    bool waitConnected(int timeoutMs) {
        return test_wait::waitFor([this] { return connected_.load(); }, timeoutMs);
    }
    bool isIdle() const { return idle_.load(); }
    // The audio handler of the call, with a reference, or null.
    UniRef<MediumHandlerA> handler() {
        std::lock_guard<std::mutex> guard(mutex_);
        return handler_;
    }
    UniRef<TlcCall> call() {
        std::lock_guard<std::mutex> guard(mutex_);
        return call_;
    }
    // The video handler of the call, with a reference, or null.
    UniRef<MediumHandlerV> videoHandler() {
        std::lock_guard<std::mutex> guard(mutex_);
        return videoHandler_;
    }
    // The pictures the video handler's decoder thread published.
    std::vector<video_chain_test::ReceivedPicture> receivedPictures() {
        return videoLines_.collector().take();
    }
    size_t receivedPictureCount() { return videoLines_.collector().count(); }
    video_chain_test::StillPattern& camera() { return *camera_; }
    // Queues telephone events of durationMs each.
    int sendEvents(const std::string& digits, int durationMs) {
        int queued = 0;
        for (char digit : digits) queued += rfc2833_->sendTone(digit, durationMs) == 0 ? 1 : 0;
        return queued;
    }
    std::string receivedDigits() { return digits_.digits(); }
    // Every RTP packet the handler sent, in order (the call's output
    // recording).
    std::vector<handler_fakes::DumpRecord> sentPackets() {
        return handler_fakes::recordsOf(sent_->bytes());
    }
    FileMediaManager& media() { return media_; }
    NegotiatingCallHandler& owner() { return owner_; }
    std::string trace() {
        std::lock_guard<std::mutex> guard(mutex_);
        return trace_;
    }

    // ---- TlcEndpointListener ----
    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams>) override {
        note(std::string("new call ") + (call->isIncoming() ? "incoming" : "outgoing"));
        if (settings_.encryption != TlcMediaEncryptionPolicy::DISABLED) {
            if (auto* sdp = dynamic_cast<TlcCallSDP*>(call)) sdp->setKeyingMask(settings_.keying);
            if (!call->setMediaEncryptionPolicy(settings_.encryption)) note("policy refused");
        }
        call->setListener(this);
        if (call->isIncoming()) {
            std::lock_guard<std::mutex> guard(mutex_);
            call_ = UniRef<TlcCall>(call);
        }
        return true;
    }

    // ---- TlcCallListener (the call thread) ----
    void onOffering(TlcCallStateMode) override {
        note("offering");
        if (UniRef<TlcCall> call = this->call()) call->answer();
    }
    void onConnected(TlcCallStateMode) override {
        note("connected");
        owner_.connected = true;
        media_.manager()->setLineAudioConnected(0, true);
        // The call handler starts the video encoder once the call is up.
        if (UniRef<MediumHandlerV> video = videoHandler()) video->updateEncoderState();
        connected_ = true;
    }
    void onDisconnected(TlcCallStateMode, const UniStr& text) override {
        note(std::string("disconnected ") + text.c_str());
    }
    void onIdle(TlcCallStateMode) override {
        note("idle");
        owner_.connected = false;
        media_.manager()->setLineAudioConnected(0, false);
        idle_ = true;
    }
    void onMediaSessionChangeDone() override {
        if (UniRef<TlcCall> call = this->call()) owner_.negotiatePending(call.get());
    }
    void onMediaSessionChangeCompleted() override {
        if (UniRef<TlcCall> call = this->call()) owner_.negotiatePending(call.get());
    }
    void onMediumCreated(TlcMedium* medium) override {
        note("medium " + std::to_string(medium->getMediumType()));
        if (medium->getMediumType() == TlcMedium::VIDEO && !settings_.videoCodecs.empty()) {
            attachVideo(medium);
            return;
        }
        if (medium->getMediumType() != TlcMedium::AUDIO) return;
        UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
        std::vector<int> types = settings_.codecs;
        types.push_back(Capability::TYPE_UI_RFC2833);
        for (int type : types) {
            Capability* capability = Capability::createByType(type);
            // With no parameter given our SDP writes an empty "a=fmtp:" line
            // for Opus, which baresip 1.0.0 answers with 500: give the one
            // our encoder uses anyway.
            if (type == Capability::TYPE_OPUS) {
                static_cast<CapabilityAudioOpus*>(capability)->setUseInbandFec(1);
            }
            set->add(capability);
            capability->release();
        }
        medium->setInputCapSet(set.get());
        medium->setDirection(TlcMedium::DIR_RXTX);
        UniRef<MediumHandlerA> handler = UniRef<MediumHandlerA>::adopt(
            new MediumHandlerA(medium, &owner_, media_.manager(), rfc2833_.get()));
        handler->attach();
        std::lock_guard<std::mutex> guard(mutex_);
        handler_ = handler;
    }

private:
    void attachVideo(TlcMedium* medium) {
        UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
        for (int type : settings_.videoCodecs) {
            // H.264 in both packetization modes: baresip 1.0.0 offers and
            // accepts one H.264 codec per account, in mode 0.
            for (int mode : {1, 0}) {
                Capability* capability = Capability::createByType(type);
                auto* h264 = dynamic_cast<CapabilityVideoH264*>(capability);
                if (h264 != nullptr) {
                    h264->setPacketizationMode(mode);
                    h264->setLevel(30);
                }
                set->add(capability);
                capability->release();
                if (h264 == nullptr) break;
            }
        }
        medium->setInputCapSet(set.get());
        medium->setDirection(TlcMedium::DIR_RXTX);
        UniRef<MediumHandlerV> handler =
            UniRef<MediumHandlerV>::adopt(new MediumHandlerV(medium, &owner_, &videoLines_));
        handler->attach();
        owner_.setVideoHandlers(handler.get(), nullptr);
        std::lock_guard<std::mutex> guard(mutex_);
        videoHandler_ = handler;
    }
    void note(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        trace_ += line + "\n";
    }
    void releaseHandler() {
        UniRef<MediumHandlerA> handler;
        UniRef<MediumHandlerV> video;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            handler = std::move(handler_);
            video = std::move(videoHandler_);
        }
        owner_.setVideoHandlers(nullptr, nullptr);
    }

    Settings settings_;
    FileMediaManager media_;
    // Outlive the video handler, whose decoder thread names its capturer
    // to the lines until it stops.
    UniRef<video_chain_test::StillPattern> camera_;
    video_chain_test::PictureLines videoLines_;
    TlcEpConfig config_;
    TlcEndpointSIP endpoint_;
    int sipPort_ = 0;
    NegotiatingCallHandler owner_;
    UniRef<handler_fakes::MemoryWriter> sent_;
    DigitLog digits_;
    UniRef<RFC2833Handler> rfc2833_ = UniRef<RFC2833Handler>::adopt(new RFC2833Handler(&digits_));
    std::mutex mutex_;
    UniRef<TlcCall> call_;
    UniRef<MediumHandlerA> handler_;
    UniRef<MediumHandlerV> videoHandler_;
    std::string trace_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> idle_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace handler_call
