// The handler's identity and life, and the medium's reports that it only
// logs or passes on: state, channels, bit-rate limits, FEC mode and requests,
// encryption suites and the far end's NAT. Reception and transmission events
// are in MediumHandlerEvents.cpp, capabilities and negotiation in
// MediumHandlerCapabilities.cpp, sending in MediumHandlerSend.cpp.
#include "media/handler/MediumHandler.h"

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/text/UniStrBuf.h"
#include "base/time/MillisecondClock.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/session/RtpSession.h"
#include "rtp/srtp/SrtpCryptoSuites.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "settings/CfgParams.h"

namespace {

// The owner a handler has once its call let go of it: the call's answers
// are those of a call that has ended, and what the handler reports goes
// nowhere.
class ReleasedHandlerOwner : public MediumHandlerOwner {
public:
    int getLineIndex() const override { return -1; }
    bool isCallConnected() const override { return false; }
    bool isOnHold() const override { return false; }
    bool isPresentationTokenOwned() const override { return false; }
    bool isPrimaryCall() const override { return false; }
    int getInputMediaTypes() const override { return 0; }
    int getOutputMediaTypes() const override { return 0; }
    int64_t getCallDurationMs() const override { return 0; }
    UniStr getRemoteProductId() const override { return UniStr(); }
    UniStr getRemoteVersionId() const override { return UniStr(); }
    int getPresentationInputTypes() const override { return 0; }
    int getPresentationOutputTypes() const override { return 0; }
    int getPeopleVideoFormats() const override { return 0; }
    int getPresentationVideoFormats() const override { return 0; }
    bool isVrfoEnabled() const override { return false; }
    bool isHighEndVideoEnabled() const override { return false; }
    int getCpuAdaptationDelayMs() const override { return 0; }
    bool isExclusiveEncoderControl() const override { return false; }
    CfgParams getCfgParams() const override { return CfgParams(); }
    PacketQRVWriterV3* getVideoInputRecorder(bool) override { return nullptr; }
    PacketQRVWriterV3* getVideoOutputRecorder(bool) override { return nullptr; }
    void distributeOutputBitrate() override {}
    CapSet* getCapSetForUnrecognisedInput(int) override { return nullptr; }
    void endPresentationAsFailed() override {}
    void setPresentationSwitch() override {}
    void setCapabilitiesPending() override {}
    MediumHandler* getMediumHandlerA() override { return nullptr; }
    MediumHandler* getMediumHandlerV() override { return nullptr; }
    MediumHandler* getMediumHandlerH239() override { return nullptr; }
    PacketQRVWriterV3* getInputRecorder() override { return nullptr; }
    PacketQRVWriterV3* getOutputRecorder() override { return nullptr; }
    void postCallEvent(int, int, int) override {}
    void notifyMediaEncryption(int, int, int, int, int) override {}
    void notifyRemoteVideoSize(int, bool, int, int) override {}
    void notifyConferenceMetadata(int, bool, const UniStr&) override {}
};

// The first sequence number is drawn from 1 to 32767.
constexpr int kFirstSequenceMax = 32767;
constexpr const char* kFecOptionOld = "old";

UniStr describeHandler(int lineIndex, int mediumType) {
    UniStrBuf text;
    text.append("Line[");
    text.append(lineIndex);
    text.append("] MediumHandler_");
    text.append(TlcMedium::mediumTypeName(mediumType));
    return UniStr(text);
}

const char* guessName(int guess) {
    if (guess == -1) return "?";
    return guess == 1 ? "YES" : "NO";
}

}  // namespace

MediumHandler::MediumHandler(TlcMedium* medium, MediumHandlerOwner* owner, const char* loggerName,
                             MillisecondClock* clock)
    : medium_(medium),
      logger_(UniLogger::getLogger(loggerName)),
      owner_(owner),
      mediumType_(medium->getMediumType()),
      lineIndex_(owner->getLineIndex()),
      description_(describeHandler(lineIndex_, mediumType_)),
      clock_(MillisecondClock::orMonotonic(clock)),
      measureRepo_(MeasureRepo::getInstance()),
      primaryCall_(owner->isPrimaryCall()),
      fecRx_(clock_->nowMs()),
      legReports_(static_cast<int32_t>(clock_->nowMs())),
      rtpSequence_(static_cast<uint16_t>(UniRand::getInstance()->getRange(1, kFirstSequenceMax))) {}

void MediumHandler::attach() {
    if (attached_) return;
    attached_ = true;
    medium_->setListener(this);
    onDirectionChanged(medium_->getDirection());
    onMaxBitrateInChanged(medium_->getMaxInput());
    onMaxBitrateOutChanged(medium_->getMaxOutput());
}

void MediumHandler::beforeDestroy() {
    if (attached_) medium_->setListener(nullptr);
}

MediumHandler::~MediumHandler() {
    if (receiving_.exchange(false)) postEvent(MediumCallEvents::of(mediumType_).rxEnd);
    if (transmitting_.exchange(false)) postEvent(MediumCallEvents::of(mediumType_).txEnd);
}

void MediumHandler::ownerReleases() {
    // Never destroyed: a handler may outlive every call.
    static ReleasedHandlerOwner* const released = new ReleasedHandlerOwner();
    if (receiving_.exchange(false)) postEvent(MediumCallEvents::of(mediumType_).rxEnd);
    if (transmitting_.exchange(false)) postEvent(MediumCallEvents::of(mediumType_).txEnd);
    // Sequentially consistent with OwnerCall: a call that still read the
    // real owner counted itself before reading it, so the count read here
    // holds it until it ends.
    owner_.store(released);
    int ownCalls = 0;
    for (const OwnerCall* call = OwnerCall::innermost_; call != nullptr; call = call->outer_) {
        if (&call->handler_ == this) ++ownCalls;
    }
    for (int calls = ownerCalls_.load(); calls > ownCalls; calls = ownerCalls_.load()) {
        ownerCalls_.wait(calls);
    }
}

thread_local const MediumHandler::OwnerCall* MediumHandler::OwnerCall::innermost_ = nullptr;

MediumHandler::OwnerCall::OwnerCall(const MediumHandler& handler)
    : handler_(handler), outer_(innermost_) {
    handler.ownerCalls_.fetch_add(1);
    owner_ = handler.owner_.load();
    innermost_ = this;
}

MediumHandler::OwnerCall::~OwnerCall() {
    innermost_ = outer_;
    handler_.ownerCalls_.fetch_sub(1);
    handler_.ownerCalls_.notify_all();
}

// ---- plain reports --------------------------------------------------------------------

void MediumHandler::onStateChanged(int state) {
    logger_->info("%s: Medium state changed to %s.", name(), TlcMedium::stateName(state));
}

void MediumHandler::onInputChannelCreated(TlcInChannel*) {
    ++rxChannelCount_;
    logger_->info("%s: INPUT channel created.", name());
}

void MediumHandler::onOutputChannelCreated(TlcOutChannel*) {
    ++txChannelCount_;
    logger_->info("%s: OUTPUT channel created.", name());
}

void MediumHandler::onFastUpdateRequest() {
    logger_->info("%s: Received FUP request.", name());
}

void MediumHandler::onMaxBitrateInChanged(int bps) {
    logger_->info("%s: Max bitrate IN  changed: %d.", name(), bps);
}

void MediumHandler::onMaxBitrateOutChanged(int bps) {
    logger_->info("%s: Max bitrate OUT changed: %d.", name(), bps);
}

void MediumHandler::onRtcpPacket(RtpSession*, PacketRtcp& packet, uint32_t arrivalMs) {
    if (packet.getType() != Packet::TYPE_RTCP_APP_LEGR) return;
    legReports_.onLegr(static_cast<const PacketRtcpAPP_LEGR&>(packet), arrivalMs);
}

// ---- encryption and NAT ---------------------------------------------------------------

void MediumHandler::onCryptoSuiteChanged(int suite, int kind, int direction) {
    int oldRx = rxEncryptionSuite_.load();
    int oldTx = txEncryptionSuite_.load();
    if (direction & TlcMedium::DIR_RX) oldRx = rxEncryptionSuite_.exchange(suite);
    if (direction & TlcMedium::DIR_TX) oldTx = txEncryptionSuite_.exchange(suite);
    encryptionDetail_.store(kind);
    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        UniStrBuf prefix;
        prefix.append(name());
        prefix.append(": Encryption suite changed from ");
        const UniStr next = SrtpCryptoSuites::cryptoSuitesToString(suite);
        if (direction & TlcMedium::DIR_RX) {
            logger_->info("%s%s to %s for direction RX.", prefix.c_str(),
                          SrtpCryptoSuites::cryptoSuitesToString(oldRx).c_str(), next.c_str());
        }
        if (direction & TlcMedium::DIR_TX) {
            logger_->info("%s%s to %s for direction TX.", prefix.c_str(),
                          SrtpCryptoSuites::cryptoSuitesToString(oldTx).c_str(), next.c_str());
        }
    }
    getOwner()->notifyMediaEncryption(lineIndex_, mediumType_, direction, suite, kind);
}

bool MediumHandler::isTransportEncrypted() const {
    switch (medium_->getTransportProtocol()) {
        case TlcMedium::TP_RTP_SAVP:
        case TlcMedium::TP_UDP_TLS_RTP_SAVP:
        case TlcMedium::TP_RTP_SAVPF:
        case TlcMedium::TP_UDP_TLS_RTP_SAVPF:
        case TlcMedium::TP_TCP_RTP_SAVP:
            return true;
        default:
            return false;
    }
}

bool MediumHandler::isMediaEncrypted() const {
    if (isTransportEncrypted()) return true;
    const int rx = rxEncryptionSuite_.load();
    return rx > TlcMedium::SUITE_NONE && rx == txEncryptionSuite_.load();
}

bool MediumHandler::isMediaAccepted() const {
    auto* sdp = dynamic_cast<SDPMediumHandler*>(medium_.get());
    return sdp != nullptr && sdp->getNegotiationResult() == SDPMediumHandler::RESULT_USABLE;
}

void MediumHandler::onReflectiveChanged(int state) {
    logger_->info("%s: Guess remote behind NAT: %s.", name(), guessName(state));
    if (state != 0) return;
    UniRef<MediumHandler> presentation =
        UniRef<MediumHandler>::adopt(getOwner()->getMediumHandlerH239());
    if (!presentation) return;
    UniRef<RtpSession> session = presentation->getMedium()->getSession();
    if (session && session->getContext() == RtpSession::CTX_REFLECTIVE) {
        logger_->info("%s: Switching presentation session from reflective to signaling.", name());
        session->switchContext(RtpSession::CTX_SIGNALING);
    }
}

// ---- FEC --------------------------------------------------------------------------------

void MediumHandler::onFecModeChanged(int mode) {
    const int old = fecMode_.exchange(mode);
    logger_->info("%s: FEC mode changed from %s to %s.", name(), TlcMedium::fecModeName(old),
                  TlcMedium::fecModeName(mode));
}

void MediumHandler::onFecStart(int mode, int first, int last, int interleave) {
    const int old = fecMode_.exchange(mode);
    if (old != mode) {
        logger_->warn("%s: Unexpected FEC mode change from %s to %s.", name(),
                      TlcMedium::fecModeName(old), TlcMedium::fecModeName(mode));
    }
    logger_->info("%s: FEC START received, mode: %s, window: [%d..%d], interleave: %d.", name(),
                  TlcMedium::fecModeName(mode), first, last, interleave);
}

void MediumHandler::onFecStop() {
    logger_->info("%s: FEC STOP received (current mode: %s).", name(),
                  TlcMedium::fecModeName(fecMode_.load()));
}

void MediumHandler::setFecTxDebug(bool on) {
    fecTxDebug_.store(on);
    logger_->warn("%s: FEC(%s): %s TX debug mode.", name(), TlcMedium::fecModeName(fecMode_.load()),
                  on ? "Entering" : "Leaving");
}

void MediumHandler::setFecRxDebug(bool on) {
    fecRxDebug_.store(on);
    logger_->warn("%s: FEC(%s): %s RX debug mode.", name(), TlcMedium::fecModeName(fecMode_.load()),
                  on ? "Entering" : "Leaving");
}

void MediumHandler::setFecDebugOptions(const JSON_object& options) {
    const bool slidingWindow = !options.getBool(UniStr(kFecOptionOld));
    logger_->info("%s: FEC DEBUG new:%d.", name(), slidingWindow ? 1 : 0);
    std::lock_guard<std::mutex> guard(fecMutex_);
    fecRx_.setSlidingWindow(slidingWindow);
}

UniStr MediumHandler::getFecDebugOptions() const {
    bool slidingWindow;
    {
        std::lock_guard<std::mutex> guard(fecMutex_);
        slidingWindow = fecRx_.isSlidingWindow();
    }
    JSON_object options;
    options.set(UniStr(kFecOptionOld), JSON_primitive(!slidingWindow));
    return options.toString();
}

UniStr MediumHandler::defaultFecDebugOptions() {
    JSON_object options;
    options.set(UniStr(kFecOptionOld), JSON_primitive(false));
    return options.toString();
}

void MediumHandler::stopFecReception() {
    if (!fecRxDebug_.load() && medium_->isFecStarted()) medium_->requestFecStop();
    std::lock_guard<std::mutex> guard(fecMutex_);
    fecRx_.clearWindow();
}

void MediumHandler::applyFecRequest(MediumFecRxControl::Request request, bool allowed) {
    if (request == MediumFecRxControl::Request::NONE) return;
    const bool start = request == MediumFecRxControl::Request::START;
    const char* mode = TlcMedium::fecModeName(fecMode_.load());
    if (!allowed) {
        logger_->debug("%s: FEC not enabled, cannot request RX %s.", name(),
                       start ? "START" : "STOP");
        return;
    }
    logger_->info("%s: FEC(%s): requesting RX %s.", name(), mode, start ? "START" : "STOP");
    if (start) {
        medium_->requestFecStart();
    } else {
        medium_->requestFecStop();
    }
}

void MediumHandler::onReceptionStatistics(const MediumReceptionStats& stats) {
    if (fecRxDebug_.load() || !receiving_.load()) return;
    if (mediumType_ != TlcMedium::VIDEO && mediumType_ != TlcMedium::VIDEO_H239) return;
    const bool kvv1 = fecMode_.load() == TlcMedium::FEC_KVV1;
    const bool running = medium_->isFecStarted();
    // The decision under the window's mutex, the request to the medium after.
    MediumFecRxControl::Request request = MediumFecRxControl::Request::NONE;
    bool slidingWindow;
    {
        std::lock_guard<std::mutex> guard(fecMutex_);
        slidingWindow = fecRx_.isSlidingWindow();
        if (slidingWindow) {
            request = fecRx_.slidingWindow(stats, running);
        } else if (kvv1) {
            request = fecRx_.lossThreshold(stats, logger_, name(),
                                           TlcMedium::fecModeName(TlcMedium::FEC_KVV1));
        }
    }
    applyFecRequest(request, kvv1 || !slidingWindow);
}
