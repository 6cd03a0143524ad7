#pragma once

// The medium handlers' test neighbours: a call-control call that keeps what
// its medium posts and runs it when the test says (the test's thread plays
// the call thread), a medium whose protocol answers what the test sets and
// whose FEC requests are recorded, a call handler that records events and
// requests, a recording writer that keeps its bytes, a concrete handler with
// preference classes of the test's choosing, and a loopback far end that
// receives what a medium sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "base/stream/Writer.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "settings/CfgParams.h"
#include "testbed/FreePorts.h"
#include "testsupport/ManualClock.h"

namespace handler_fakes {

// ---- call control ---------------------------------------------------------------------

// A call that queues what its medium posts; runQueued() runs it on the
// test's thread.
class FakeMediumCall : public TlcMediumOwner {
public:
    UniStr getName() const override { return UniStr("HandlerTestCall"); }
    void postCommand(MethodContext* context) override {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.emplace_back(context);
    }
    bool isCallThread() const override { return true; }
    int getMaxInputBitrate() const override { return -1; }
    int getMaxOutputBitrate() const override { return -1; }
    int getMediaEncryptionPolicy() const override { return TlcMedium::POLICY_DISABLED; }
    const TlcEpConfig* getEndpointConfig() const override { return nullptr; }
    RtpSession* openRtpSession(const char* logId) override {
        return endpoint ? endpoint->openSession(logId) : nullptr;
    }
    MillisecondClock* getClock() const override { return nullptr; }
    AIBC_Abstract* getRateControl() const override { return nullptr; }
    void mediaSessionChangeStarted() override {}
    void mediaSessionChangeCompleted() override {}
    void completeNegotiableElements(int, int, int) override {}
    void onChannelCreated() override {}
    void onChannelIdle() override {}

    // Runs what the medium posted, in order; the number run.
    int runQueued() {
        int count = 0;
        for (;;) {
            std::unique_ptr<MethodContext> context;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (queue_.empty()) return count;
                context = std::move(queue_.front());
                queue_.pop_front();
            }
            TlcMedium::executeMethod(*context);
            ++count;
        }
    }

    UniRef<RtpEndpoint> endpoint;

private:
    std::mutex mutex_;
    std::deque<std::unique_ptr<MethodContext>> queue_;
};

// A medium whose negotiable elements and security the test sets; the
// capability received now is the input set's of the payload type received;
// FEC reception requests are counted.
class FakeMedium : public TlcMedium {
public:
    FakeMedium(FakeMediumCall* call, int type) : TlcMedium(call, type) {}

    int getNegotiableElementsMask() const override { return elementsMask.load(); }
    Capability* getSuggestedCapabilityOut() const override { return nullptr; }
    Capability* getCurrentRxCapability() const override {
        return findInputCapability(getCurrentRxPayloadType());
    }
    void setSuggestedCapabilityOut(const Capability*) override {}
    int getSecurityMask() const override { return securityMask.load(); }
    void onNegotiationApplied() override {}

    void requestFecStart() override {
        ++fecStarts;
        fecRunning.store(true);
    }
    void requestFecStop() override {
        ++fecStops;
        fecRunning.store(false);
    }
    bool isFecStarted() const override { return fecRunning.load(); }
    // Every fast-update request the handler makes, counted before the
    // medium's own rate limit decides what goes out.
    void requestFastUpdate() override {
        fastUpdateRequests.fetch_add(1);
        TlcMedium::requestFastUpdate();
    }
    // FEC sending as the handler switches it: the last switch's values.
    void configureFecTx(bool enabled, int window, int count, double percent) override {
        std::lock_guard<std::mutex> guard(fecTxMutex);
        fecTxSending = enabled;
        fecTxSwitches.push_back({enabled ? 1 : 0, window, count, static_cast<int>(percent)});
    }
    bool isFecTxEnabled() const override {
        std::lock_guard<std::mutex> guard(fecTxMutex);
        return fecTxSending;
    }
    std::vector<std::vector<int>> takeFecTxSwitches() {
        std::lock_guard<std::mutex> guard(fecTxMutex);
        std::vector<std::vector<int>> taken;
        taken.swap(fecTxSwitches);
        return taken;
    }

    std::atomic<int> elementsMask{TlcNegotiableState::ELEMENT_CAPSET_IN |
                                  TlcNegotiableState::ELEMENT_DIRECTION |
                                  TlcNegotiableState::ELEMENT_CAPABILITY_OUT};
    std::atomic<int> securityMask{SECURITY_RTP | SECURITY_SRTP};
    std::atomic<bool> fecRunning{false};
    std::atomic<int> fecStarts{0};
    std::atomic<int> fecStops{0};
    std::atomic<int> fastUpdateRequests{0};
    mutable std::mutex fecTxMutex;
    bool fecTxSending = false;                    // fecTxMutex
    std::vector<std::vector<int>> fecTxSwitches;  // fecTxMutex: {on, window, count, percent}

protected:
    ~FakeMedium() override = default;
    TlcInChannel* createInChannel(const Capability*) override { return nullptr; }
    TlcOutChannel* createOutChannel(const Capability*) override { return nullptr; }
    bool requestFastUpdateImpl() override { return false; }
    int requestChangeBitrateImpl(int) override { return -1; }
};

// ---- the recording ------------------------------------------------------------------------

// Keeps every byte written.
class MemoryWriter : public Writer {
public:
    int writeBytes(const void* data, int size) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return size;
    }
    std::vector<uint8_t> bytes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> bytes_;
};

// One record of a QRV3 recording as the writer laid it out.
struct DumpRecord {
    uint32_t code = 0;
    uint32_t time = 0;
    std::vector<uint8_t> packet;
};

inline uint32_t readU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline std::vector<DumpRecord> recordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<DumpRecord> records;
    size_t at = 0;
    while (at + PacketQRV::kHeaderBytes <= bytes.size()) {
        DumpRecord record;
        record.code = readU32(&bytes[at + 8]);
        record.time = readU32(&bytes[at + 12]);
        const uint32_t length = readU32(&bytes[at + 20]);
        at += PacketQRV::kHeaderBytes;
        if (at + length > bytes.size()) break;
        record.packet.assign(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
        records.push_back(record);
    }
    return records;
}

// ---- the call handler ---------------------------------------------------------------------

class FakeCallHandler : public MediumHandlerOwner {
public:
    int getLineIndex() const override { return lineIndex; }
    bool isCallConnected() const override { return connected.load(); }
    bool isOnHold() const override { return onHold.load(); }
    bool isPresentationTokenOwned() const override { return tokenOwned.load(); }
    bool isPrimaryCall() const override { return primary.load(); }
    int getInputMediaTypes() const override { return inputTypes.load(); }
    int getOutputMediaTypes() const override { return outputTypes.load(); }
    int64_t getCallDurationMs() const override { return durationMs.load(); }
    UniStr getRemoteProductId() const override { return UniStr(remoteProduct.c_str()); }
    UniStr getRemoteVersionId() const override { return UniStr(remoteVersion.c_str()); }
    int getPresentationInputTypes() const override { return presentationInputTypes.load(); }
    int getPresentationOutputTypes() const override { return presentationOutputTypes.load(); }
    int getPeopleVideoFormats() const override { return peopleFormats.load(); }
    int getPresentationVideoFormats() const override { return presentationFormats.load(); }
    bool isVrfoEnabled() const override { return vrfoEnabled.load(); }
    bool isHighEndVideoEnabled() const override { return highEndVideo.load(); }
    int getCpuAdaptationDelayMs() const override { return cpuAdaptationDelayMs.load(); }
    bool isExclusiveEncoderControl() const override { return exclusiveEncoderControl.load(); }
    CfgParams getCfgParams() const override { return cfg; }
    PacketQRVWriterV3* getVideoInputRecorder(bool presentation) override {
        return counted(presentation ? presentationInputRecorder : videoInputRecorder);
    }
    PacketQRVWriterV3* getVideoOutputRecorder(bool presentation) override {
        return counted(presentation ? presentationOutputRecorder : videoOutputRecorder);
    }

    void distributeOutputBitrate() override { ++bitrateSplits; }
    CapSet* getCapSetForUnrecognisedInput(int mediumType) override {
        lastUnrecognisedType = mediumType;
        if (!unrecognisedInput) return nullptr;
        unrecognisedInput->addRef();
        return unrecognisedInput.get();
    }
    void endPresentationAsFailed() override { ++presentationsFailed; }
    void setPresentationSwitch() override { ++presentationSwitches; }
    void setCapabilitiesPending() override { ++capabilitiesPending; }

    MediumHandler* getMediumHandlerA() override { return nullptr; }
    MediumHandler* getMediumHandlerV() override {
        std::lock_guard<std::mutex> guard(handlersMutex_);
        if (!people) return nullptr;
        people->addRef();
        return people.get();
    }
    MediumHandler* getMediumHandlerH239() override {
        std::lock_guard<std::mutex> guard(handlersMutex_);
        if (!presentation) return nullptr;
        presentation->addRef();
        return presentation.get();
    }
    // The call's video handlers, while handler threads may be asking for them.
    void setVideoHandlers(MediumHandler* peopleHandler, MediumHandler* presentationHandler) {
        UniRef<MediumHandler> oldPeople;
        UniRef<MediumHandler> oldPresentation;
        {
            std::lock_guard<std::mutex> guard(handlersMutex_);
            oldPeople = std::move(people);
            oldPresentation = std::move(presentation);
            people = UniRef<MediumHandler>(peopleHandler);
            presentation = UniRef<MediumHandler>(presentationHandler);
        }
    }

    PacketQRVWriterV3* getInputRecorder() override { return counted(inputRecorder); }
    PacketQRVWriterV3* getOutputRecorder() override { return counted(outputRecorder); }

    void postCallEvent(int line, int event, int detail) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
        lastEventLine = line;
        lastEventDetail = detail;
    }
    void notifyMediaEncryption(int line, int mediumType, int directions, int suite,
                               int detail) override {
        std::lock_guard<std::mutex> guard(mutex_);
        encryption_.push_back({line, mediumType, directions, suite, detail});
    }
    void notifyRemoteVideoSize(int line, bool presentation, int width, int height) override {
        std::lock_guard<std::mutex> guard(mutex_);
        remoteSizes_.push_back({line, presentation ? 1 : 0, width, height});
    }
    void notifyConferenceMetadata(int line, bool presentation, const UniStr& text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        metadata_.push_back(std::to_string(line) + (presentation ? " P " : " V ") + text.c_str());
    }
    // {line, presentation, width, height} of each size notice.
    std::vector<std::vector<int>> remoteSizes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return remoteSizes_;
    }
    // "line V|P text" of each metadata notice.
    std::vector<std::string> metadataNotices() {
        std::lock_guard<std::mutex> guard(mutex_);
        return metadata_;
    }

    // The events posted since the last take, in order.
    std::vector<int> takeEvents() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<int> taken;
        taken.swap(events_);
        return taken;
    }
    std::vector<std::vector<int>> encryptionNotices() {
        std::lock_guard<std::mutex> guard(mutex_);
        return encryption_;
    }

    // A recorder whose bytes the test reads.
    void recordInto(UniRef<MemoryWriter>& memory, UniRef<PacketQRVWriterV3>& recorder) {
        memory = UniRef<MemoryWriter>::adopt(new MemoryWriter());
        recorder = UniRef<PacketQRVWriterV3>::adopt(new PacketQRVWriterV3(memory.get(), 0));
    }

    int lineIndex = 2;
    std::atomic<bool> connected{true};
    std::atomic<bool> onHold{false};
    std::atomic<bool> tokenOwned{false};
    std::atomic<bool> primary{true};
    std::atomic<int> inputTypes{-1};
    std::atomic<int> outputTypes{-1};
    std::atomic<int> presentationInputTypes{-1};
    std::atomic<int> presentationOutputTypes{-1};
    // Every format CapabilityVideo knows (VF_ALL).
    std::atomic<int> peopleFormats{0xFFFFF};
    std::atomic<int> presentationFormats{0xFFFFF};
    std::atomic<bool> vrfoEnabled{false};
    std::atomic<bool> highEndVideo{false};
    std::atomic<int> cpuAdaptationDelayMs{5000};
    std::atomic<bool> exclusiveEncoderControl{false};
    CfgParams cfg;
    std::atomic<int64_t> durationMs{0};
    std::string remoteProduct;
    std::string remoteVersion;
    std::atomic<int> bitrateSplits{0};
    std::atomic<int> presentationsFailed{0};
    std::atomic<int> presentationSwitches{0};
    std::atomic<int> capabilitiesPending{0};
    int lastUnrecognisedType = -1;
    int lastEventLine = -1;
    int lastEventDetail = -1;
    UniRef<CapSet> unrecognisedInput;
    UniRef<MediumHandler> presentation;
    UniRef<MediumHandler> people;
    UniRef<PacketQRVWriterV3> inputRecorder;
    UniRef<PacketQRVWriterV3> outputRecorder;
    UniRef<PacketQRVWriterV3> videoInputRecorder;
    UniRef<PacketQRVWriterV3> videoOutputRecorder;
    UniRef<PacketQRVWriterV3> presentationInputRecorder;
    UniRef<PacketQRVWriterV3> presentationOutputRecorder;

private:
    static PacketQRVWriterV3* counted(const UniRef<PacketQRVWriterV3>& recorder) {
        if (recorder) recorder->addRef();
        return recorder.get();
    }

    std::mutex mutex_;
    std::mutex handlersMutex_;
    std::vector<int> events_;
    std::vector<std::vector<int>> encryption_;
    std::vector<std::vector<int>> remoteSizes_;
    std::vector<std::string> metadata_;
};

// ---- a concrete handler ---------------------------------------------------------------------

// The base with preference classes of the test's choosing, the call's audio
// recorders and a record of its encoder switch.
class TestHandler : public MediumHandler {
public:
    TestHandler(TlcMedium* medium, FakeCallHandler* owner, std::vector<int> classes,
                MillisecondClock* clock = nullptr)
        : MediumHandler(medium, owner, "MediumHandlerTest", clock),
          callHandler_(owner),
          classes_(std::move(classes)) {}

    PacketQRVWriterV3* getInputRecorder() override { return callHandler_->getInputRecorder(); }
    PacketQRVWriterV3* getOutputRecorder() override { return callHandler_->getOutputRecorder(); }
    void setEncoderRunning(bool run) override { encoder.push_back(run); }
    int getCapabilityClassCount() const override { return static_cast<int>(classes_.size()); }
    int getCapabilityClass(int index) const override { return classes_.at(size_t(index)); }

    std::vector<bool> encoder;

protected:
    ~TestHandler() override = default;

private:
    FakeCallHandler* callHandler_;
    std::vector<int> classes_;
};

// ---- capabilities ------------------------------------------------------------------------------

inline UniRef<Capability> capabilityOf(int type, int payloadType = -1, uint32_t suites = 0) {
    UniRef<Capability> capability = UniRef<Capability>::adopt(Capability::createByType(type));
    if (payloadType >= 0) capability->setPayloadType(payloadType);
    capability->setCryptoSuites(suites);
    return capability;
}

inline UniRef<CapSet> setOf(std::initializer_list<UniRef<Capability>> capabilities) {
    UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
    for (const UniRef<Capability>& capability : capabilities) set->add(capability.get());
    return set;
}

// ---- a medium and its handler ---------------------------------------------------------------

// A medium of the type on a fake call (with a loopback session when given an
// endpoint), and a call handler for the handler the test attaches.
struct MediumRig {
    explicit MediumRig(int type, RtpEndpoint* endpoint = nullptr)
        : call(UniRef<FakeMediumCall>::adopt(new FakeMediumCall())) {
        call->endpoint = UniRef<RtpEndpoint>(endpoint);
        medium = UniRef<FakeMedium>::adopt(new FakeMedium(call.get(), type));
        medium->attachSession();
    }
    ~MediumRig() {
        if (medium) medium->setState(TlcMedium::IDLE);
    }

    // Delivers an RTP packet as the session does (the medium drops it unless
    // it is VALID with RX).
    void deliverRtp(int payloadType, uint16_t sequence = 1, uint32_t arrivalMs = 0) {
        unsigned char bytes[32] = {};
        PacketRtp packet(bytes, sizeof(bytes));
        packet.setVersion(2);
        packet.setPayloadType(static_cast<uint8_t>(payloadType));
        packet.setSequenceNumber(sequence);
        packet.setLength(sizeof(bytes));
        packet.encode();
        medium->onRtpPacket(nullptr, packet, arrivalMs);
    }

    UniRef<FakeMediumCall> call;
    UniRef<FakeMedium> medium;
    FakeCallHandler owner;
};

// ---- a far end on loopback ----------------------------------------------------------------------

inline DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

// An RTP endpoint on loopback ports of this process's own.
inline RtpEndpointDSocket* newLoopbackEndpoint() {
    const int first = loopback_test::freeLoopbackPorts(4);
    if (first <= 0) return nullptr;
    return new RtpEndpointDSocket(loopback(0), first, first + 3, 0, 1, 1, loopback(0));
}

// A medium of the type on a fake call whose session runs on a loopback
// endpoint of its own: "" when it stands, else what is missing.
inline std::string openLoopbackMedium(int type, UniRef<RtpEndpointDSocket>& endpoint,
                                      UniRef<FakeMediumCall>& call, UniRef<FakeMedium>& medium) {
    endpoint = UniRef<RtpEndpointDSocket>::adopt(newLoopbackEndpoint());
    if (!endpoint) return "no loopback ports";
    call = UniRef<FakeMediumCall>::adopt(new FakeMediumCall());
    call->endpoint = UniRef<RtpEndpoint>(endpoint.get());
    medium = UniRef<FakeMedium>::adopt(new FakeMedium(call.get(), type));
    medium->attachSession();
    if (!medium->getSession()) return "no RTP session";
    return "";
}

// The local port a medium's socket session receives its RTP on, 0 without one.
inline int localRtpPort(FakeMedium* medium) {
    UniRef<RtpSession> session = medium ? medium->getSession() : UniRef<RtpSession>();
    if (!session || session->getKind() != RtpSession::KIND_SOCKET) return 0;
    DSocketAddr address;
    if (!static_cast<RtpSessionDSocket*>(session.get())
             ->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                          RtpSession::CTX_SIGNALING, address)) {
        return 0;
    }
    return address.getPort();
}

// A UDP socket on a free port of 127.0.0.1 (-1 when none could be bound);
// the port goes to *port.
inline int bindLoopbackUdp(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(bound);
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(bound.sin_port);
    return fd;
}

// A plain UDP socket that plays the far end's RTP port.
class FarEnd {
public:
    FarEnd() { fd_ = bindLoopbackUdp(&port_); }
    ~FarEnd() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

    // Points the medium's RTP at this socket (RTCP at a port nobody reads).
    void takeFrom(TlcMedium& medium) {
        const int rtcp = loopback_test::freeLoopbackPort(SOCK_DGRAM);
        medium.setTransportAddresses(RtpSession::SITE_REMOTE, loopback(port_), loopback(rtcp), rtcp,
                                     rtcp, false);
    }

    // The next datagram, or empty after the time-out.
    std::vector<uint8_t> receive(int timeoutMs = 3000) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return {};
        uint8_t buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0) return {};
        return std::vector<uint8_t>(buffer, buffer + n);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace handler_fakes
