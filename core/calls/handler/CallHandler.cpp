#include "calls/handler/CallHandler.h"

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/mediacontrol/H224Handler.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallControls.h"
#include "calls/handler/CallLine.h"
#include "calls/host/CallCore.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/stats/NetworkEvaluator.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/recording/RecordedCall.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "rtp/ratecontrol/AIBC_Connections2.h"

std::atomic<int> CallHandler::liveHandlers_{0};
std::atomic<int> CallHandler::endedCalls_{0};

CallHandler::CallHandler(TlcCall* call, CallLine* line)
    : clock_(MillisecondClock::orMonotonic(line->getCore()->getClock())),
      call_(call),
      line_(line),
      logger_(UniLogger::getLogger("CallTrace")),
      core_(line->getCore()),
      endpoint_(call ? call->getEndpoint() : nullptr),
      disconnectFilter_(line->getDisconnectFilter()),
      incoming_(call && call->isIncoming()),
      hadParent_(call && call->hasParentCall()),
      replacing_(call && call->hasReplacedCall()),
      measureRepo_(line->getCore()->getMeasureRepo() ? line->getCore()->getMeasureRepo()
                                                     : MeasureRepo::getInstance()) {
    if (call) remoteHoldReported_ = call->isRemoteOnHold();

    const CfgParams cfg = core_->getCfgParams();
    h239VideoPercentage_.store(cfg.videoPercentageH239);
    if (cfg.EnableAutoInBwControl && call) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%p", endpoint_ ? endpoint_->getProtocolLabel() : "?",
                      static_cast<void*>(this));
        rateController_ = new AIBC_Connections2(UniStr(name), core_->getClock());
        rateController_->setMainVideoShare(100 - h239VideoPercentage_.load());
        call->setRateControl(rateController_);
    }
    isPrimary_.store(call && !call->hasParentCall() && !call->hasReplacedCall());

    const UniDate now = core_->getLocalTime();
    char id[64];
    std::snprintf(id, sizeof(id), "%d%02d%02d%02d%02d%02d%03d", now.getYear(), now.getMonth(),
                  now.getDay(), now.getHour(), now.getMinute(), now.getSecond(),
                  core_->nextCallHandlerNumber());
    traceId_ = id;

    // Before the listener is in place: call control makes the media once
    // the new call is taken, and they copy what the core chose.
    if (call) core_->prepareCall(line->getLineIndex(), call);
    if (call) call->setListener(this);

    callLogEntry_ = new LogLine(core_->getDataStoreHost());
    callLogEntry_->setStartDate(now);
    callLogEntry_->setEndDate(now);
    callLogEntry_->setCallType(incoming_ ? LogLine::CALL_MISSED : LogLine::CALL_OUTGOING);
    callLogEntry_->setAppCallId(traceId_);

    vrfoEnabled_ = cfg.enableVRFO || cfg.vrfoProvisioned;
    // The telephone events, the far-end camera's frames and the clickable
    // zones of the call go to the in-call controls.
    controls_ = std::make_unique<CallControls>(static_cast<CallControlsHost&>(*this));
    rfc2833Handler_ = new RFC2833Handler(controls_.get());
    h224Handler_ = new H224Handler(protocolKind() != TlcEndpoint::PROTOCOL_SIP, controls_.get(),
                                   core_->getClock());
    controls_->attachZones(call);
    logger_->info("%s: VRFO Enabled: %s.", getTag().c_str(), vrfoEnabled_ ? "ON " : "OFF");
    const int warmUp = core_->getNetworkWarmUp();
    networkEvaluator_ = std::make_unique<NetworkEvaluator>(
        warmUp > 0 ? warmUp : NetworkEvaluator::DEFAULT_WARM_UP, static_cast<int32_t>(nowMs()));

    const int live = liveHandlers_.fetch_add(1) + 1;
    logger_->debug("%p->CallHandler(%p): g_debugNumCallHandlers_ = %d", static_cast<void*>(this),
                   static_cast<void*>(call), live);
}

CallHandler::~CallHandler() {
    // The call keeps the controller it was given until it is destroyed.
    uniReleaseAndClear(rateController_);
    // The monitors' threads end here at the latest.
    startGuiStatistics(false);
    startListenerStatistics(false);
    // A call that never reached idle still hands its file over.
    finishStatistics();
    releaseMediumHandlers();
    uniReleaseAndClear(callLogEntry_);
    uniReleaseAndClear(rfc2833Handler_);
    uniReleaseAndClear(h224Handler_);
    // After the handlers it listens to; its camera timers stop here.
    controls_.reset();
    disconnectFilter_.reset();
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        const uint32_t start = startTime_.load();
        logger_->debug("%p->~CallHandler(): call time = %u", static_cast<void*>(this),
                       start == 0 ? 0u : nowMs() - start);
        const int ended = endedCalls_.fetch_add(1) + 1;
        logger_->debug("%p->~CallHandler(): g_debugTotalNumCalls_ = %d", static_cast<void*>(this),
                       ended);
    }
    const int live = liveHandlers_.fetch_sub(1) - 1;
    logger_->debug("%p->~CallHandler(): g_debugNumCallHandlers_ = %d", static_cast<void*>(this),
                   live);
}

void CallHandler::onPresentationTokenRequest(int symmetryBreaking) {
    controls_->onPresentationTokenRequest(symmetryBreaking);
}

void CallHandler::onPresentationTokenResponse(bool granted) {
    controls_->onPresentationTokenResponse(granted);
}

void CallHandler::distributeOutputBitrate() {
    controls_->adaptOutputBitrate();
}

uint32_t CallHandler::nowMs() const {
    return clock_->nowMs();
}

int CallHandler::lineIndex() const {
    return line_->getLineIndex();
}

int CallHandler::getLineIndex() const {
    return lineIndex();
}

int CallHandler::protocolKind() const {
    return endpoint_ ? endpoint_->getProtocolKind() : LogLine::PROTOCOL_NONE;
}

bool CallHandler::isTransferCall(const TlcCall* call) const {
    return call && (hadParent_ || call->hasParentCall());
}

bool CallHandler::isReplacingCall(const TlcCall* call) const {
    return call && (replacing_ || call->hasReplacedCall());
}

UniStr CallHandler::getTag() const {
    char tag[48];
    const char* suffix = "";
    if (!isPrimary_.load()) {
        const UniRef<TlcCall> call = getTlcCall();
        if (!call) {
            suffix = "_N";
        } else if (isTransferCall(call.get())) {
            suffix = "_T";
        } else if (isReplacingCall(call.get())) {
            suffix = "_R";
        } else {
            suffix = "_?";
        }
    }
    std::snprintf(tag, sizeof(tag), "CallHandler[%d%s]", lineIndex(), suffix);
    return UniStr(tag);
}

UniRef<TlcCall> CallHandler::getTlcCall() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return call_;
}

UniStr CallHandler::getCallId() const {
    const UniRef<TlcCall> call = getTlcCall();
    return call ? call->getDialogId() : UniStr();
}

uint32_t CallHandler::getCallDuration() const {
    const uint32_t start = startTime_.load();
    return start == 0 ? 0 : nowMs() - start;
}

CallRemoteInfo CallHandler::getRemoteInfo() const {
    remoteInfoLock_.lockRead();
    CallRemoteInfo copy(remoteInfo_);
    remoteInfoLock_.unlockRead();
    return copy;
}

UniStr CallHandler::getRemoteProductId() const {
    remoteInfoLock_.lockRead();
    UniStr value(remoteInfo_.productID);
    remoteInfoLock_.unlockRead();
    return value;
}

UniStr CallHandler::getRemoteVersionId() const {
    remoteInfoLock_.lockRead();
    UniStr value(remoteInfo_.versionID);
    remoteInfoLock_.unlockRead();
    return value;
}

// Call control keeps the two parties as local and remote URIs; which of them
// is called and which calling follows the call's direction.
UniStr CallHandler::getCalledId() const {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return UniStr();
    return incoming_ ? call->getLocalUri() : call->getRemoteUri();
}

UniStr CallHandler::getCallerId() const {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return UniStr();
    return incoming_ ? call->getRemoteUri() : call->getLocalUri();
}

void CallHandler::getCallBitrates(int* rxTotal, int* txTotal, int* third, int* fourth) const {
    std::lock_guard<UniMutex> guard(statsMutex_);
    if (rxTotal) *rxTotal = bitrates_[0];
    if (txTotal) *txTotal = bitrates_[1];
    if (third) *third = bitrates_[2];
    if (fourth) *fourth = bitrates_[3];
}

void CallHandler::setPrimary(bool primary) {
    isPrimary_.store(primary);
    for (int type : {TlcMedium::AUDIO, TlcMedium::VIDEO, TlcMedium::VIDEO_H239, TlcMedium::H224}) {
        if (MediumHandler* handler = mediumHandler(type)) {
            handler->setPrimaryCall(primary);
            handler->release();
        }
    }
}

void CallHandler::report(int event, int detail, const UniStr& text) {
    const UniRef<TlcCall> call = getTlcCall();
    core_->notifyCallEvent(lineIndex(), call.get(), event, detail, text);
}

void CallHandler::refreshRemoteInfo() {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    // Read from the call before the lock: the call takes its own mutex.
    CallRemoteInfo fresh;
    fresh.id = call->getRemoteUri();
    fresh.productID = call->getRemoteUserAgent();
    fresh.IPAddress = call->getRemoteContactAddress();
    fresh.display = call->getRemoteDisplayName();
    fresh.aliasList = call->getRemoteAliasList();
    remoteInfoLock_.lockWrite();
    remoteInfo_ = fresh;
    remoteInfoLock_.unlockWrite();
}

void CallHandler::logRemoteIdentity() {
    const CallRemoteInfo info = getRemoteInfo();
    const UniStr tag = getTag();
    if (!info.productID.isEmpty())
        logger_->info("%s: Remote product ID: \"%s\"", tag.c_str(), info.productID.c_str());
    if (!info.versionID.isEmpty())
        logger_->info("%s: Remote version ID: \"%s\"", tag.c_str(), info.versionID.c_str());
}

UniStr CallHandler::logRemoteAddress() {
    const UniRef<TlcCall> call = getTlcCall();
    UniStr address = call ? call->getRemoteUri() : UniStr();
    if (protocolKind() != TlcEndpoint::PROTOCOL_SIP)
        logger_->warn("%s: Unexpected endpoint protocol.", getTag().c_str());
    if (core_->isPellamorMode()) {
        if (address.startsWith("sip:")) {
            address = address.substring(4);
        } else if (address.startsWith("sips:")) {
            address = address.substring(5);
        }
        const int at = address.indexOf('@');
        if (at >= 0) {
            const UniStr alias = core_->getCfgParams().SIP_alias;
            const int aliasAt = alias.indexOf('@');
            if (aliasAt >= 0 &&
                address.substring(at).equalsIgnoreCase(alias.substring(aliasAt).c_str())) {
                address = address.substring(0, at);
            }
        }
    }
    setLogRemoteParty(address);
    return address;
}

void CallHandler::setRemoteAlias(const UniStrAbstract& text) {
    {
        std::lock_guard<std::mutex> guard(aliasMutex_);
        remoteAlias_ = text;
    }
    if (getCallLogType() == LogLine::CALL_OUTGOING) setLogRemoteParty(text);
}

int CallHandler::getCallLogType() const {
    std::lock_guard<std::mutex> guard(logEntryMutex_);
    return callLogEntry_->getCallType();
}

UniStr CallHandler::getCallLogRemoteParty() const {
    std::lock_guard<std::mutex> guard(logEntryMutex_);
    return callLogEntry_->getRemoteParty();
}

void CallHandler::markLogAnswered() {
    std::lock_guard<std::mutex> guard(logEntryMutex_);
    if (callLogEntry_->getCallType() == LogLine::CALL_MISSED)
        callLogEntry_->setCallType(LogLine::CALL_INCOMING);
}

void CallHandler::setLogRemoteParty(const UniStrAbstract& text) {
    {
        std::lock_guard<std::mutex> guard(logEntryMutex_);
        callLogEntry_->setRemoteParty(text, protocolKind());
    }
    remoteAliasLogged_.store(true);
}

UniStr CallHandler::getServerCallLegId() const {
    std::lock_guard<std::mutex> guard(aliasMutex_);
    return serverCallLegId_;
}

void CallHandler::setServerCallLegId(const UniStrAbstract& id) {
    std::lock_guard<std::mutex> guard(aliasMutex_);
    serverCallLegId_ = id;
}

UniStr CallHandler::getRemoteAlias() const {
    std::lock_guard<std::mutex> guard(aliasMutex_);
    return remoteAlias_;
}

// ---- commands --------------------------------------------------------------------------------

bool CallHandler::answer(bool log) {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return false;
    if (log) logger_->info("%s: Answering call.", getTag().c_str());
    call->answer();
    return true;
}

bool CallHandler::dropCall(int kind) {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return false;
    if (call->isIncoming()) markLogAnswered();
    TlcDropReason reason = TlcDropReason::UNDEFINED_REASON;
    if (kind == 1) reason = TlcDropReason::INCONF;
    if (kind == 2) reason = TlcDropReason::DESTINATION_REJECTION;
    // A transfer request waiting on the call's thread would hold the drop
    // queued behind it; the drop is the refusal.
    declineWaitingTransfer();
    call->drop(reason);
    return true;
}

bool CallHandler::setHold(bool onHold) {
    logger_->info("%s: Setting hold to %s.", getTag().c_str(), onHold ? "on" : "off");
    const bool wasOnHold = localHold_.exchange(onHold);
    core_->onCallHoldChanged(lineIndex(), onHold);
    // What the far end sent while held is stale: the pictures start afresh.
    if (wasOnHold && !onHold) requestVideoFastUpdates();
    return true;
}

void CallHandler::setTransferAnswer(bool accept) {
    {
        std::lock_guard<std::mutex> guard(transferMutex_);
        transferAnswer_ = accept;
        transferAnswered_ = true;
    }
    transferSignal_.notify_all();
}

void CallHandler::declineWaitingTransfer() {
    if (transferWaiters_.load() < 1) return;
    setTransferAnswer(false);
}

int CallHandler::toDisconnectDetail(int mode) {
    namespace d = call_event_detail;
    switch (static_cast<TlcCallStateMode>(mode)) {
        case TlcCallStateMode::DISCONNECTED_BUSY:
            return d::DISCONNECTED_BUSY;
        case TlcCallStateMode::DISCONNECTED_NORMAL:
            return d::DISCONNECTED_NORMAL;
        case TlcCallStateMode::DISCONNECTED_REJECT:
            return d::DISCONNECTED_REJECT;
        case TlcCallStateMode::DISCONNECTED_UNREACHABLE:
            return d::DISCONNECTED_UNREACHABLE;
        case TlcCallStateMode::DISCONNECTED_UNKNOWN:
            return d::DISCONNECTED_UNKNOWN;
        case TlcCallStateMode::DISCONNECTED_LOCAL:
            return d::DISCONNECTED_LOCAL;
        case TlcCallStateMode::DISCONNECTED_INCOMPLETE_ADDRESS:
            return d::DISCONNECTED_INCOMPLETEADDRESS;
        case TlcCallStateMode::DISCONNECTED_UNANSWERED:
            return d::DISCONNECTED_UNANSWERED;
        case TlcCallStateMode::DISCONNECTED_REPLACED:
            return d::REDIRECTING;
        case TlcCallStateMode::DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL:
            return d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL;
        case TlcCallStateMode::DISCONNECTED_MEDIA_ENCR_NEGO_REMOTE:
            return d::DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE;
        case TlcCallStateMode::DISCONNECTED_UNSUPPORTED_MEDIA:
            return d::DISCONNECTED_UNSUPPORTED_MEDIA;
        case TlcCallStateMode::DISCONNECTED_TRANSPORT_FAILURE:
            return d::DISCONNECTED_TRANSPORT_FAILURE;
        case TlcCallStateMode::DISCONNECTED_TEMPORARILY_UNAVAILABLE:
            return d::DISCONNECTED_TEMPORARY_UNAVAILABLE;
        default:
            // Mode 11 (unauthorised) is reported as unknown too: the
            // interface has never shown it as a detail of its own.
            return d::UNKNOWN;
    }
}
