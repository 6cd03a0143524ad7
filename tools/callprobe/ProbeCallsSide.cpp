#include "ProbeCallsSide.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "ProbeCallAudio.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointHandlerSIP.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "capability/Capability.h"
#include "conference/ConferenceEndpointCore.h"
#include "settings/CfgTypes.h"
#include "testbed/FreePorts.h"

namespace callprobe {

namespace {

// RTP ports for each of the endpoint's calls: audio and video, RTP and RTCP
// each (the configuration below offers no presentation and no far-end
// camera data); room for four calls at least (a line's next call may start
// while call control still lets the last go).
constexpr int kLineRtpPorts = 4;
constexpr int kLeastLineRtpPorts = 16;
constexpr int kVideoFormatsUpTo1080p =
    CFG_VF_SQCIF | CFG_VF_QCIF | CFG_VF_CIF | CFG_VF_CIF4 | CFG_VF_QHD | CFG_VF_720P | CFG_VF_1080P;

// The endpoint's configuration: the probe's address and ports, SRTP
// required or not, every audio codec the medium handler encodes and decodes
// (or the one asked for) and the three video codecs (or the one asked for),
// and the presentation and far-end camera control only when asked for.
CfgParams endpointConfiguration(const ProbeCallsSide::Options& options, int port) {
    CfgParams cfg;
    const int ports = std::max(kLeastLineRtpPorts, kLineRtpPorts * options.lines);
    const int rtp = loopback_test::freeLoopbackPorts(ports);
    cfg.IPlocal = UniStr(options.bindAddress.c_str());
    cfg.SIP_localport = UniStr(std::to_string(port).c_str());
    // A claimed run keeps out of the ports tests beside the probe bind; a
    // run too long to claim (many lines) leaves the configuration's range.
    if (rtp > 0) {
        cfg.RTPportLow = UniStr(std::to_string(rtp).c_str());
        cfg.RTPportHigh = UniStr(std::to_string(rtp + ports - 1).c_str());
    }
    cfg.SIP_alias = UniStr(options.name.c_str());
    const SipAccount& account = options.account;
    cfg.SIP_useTCP = options.tcp || account.transport == "tcp";
    cfg.SIP_useTLS = options.tls || account.transport == "tls";
    if (!account.user.empty()) {
        // The endpoint handler registers the account and answers the
        // registrar's challenges from it.
        cfg.SIP_alias = UniStr(account.user.c_str());
        cfg.SIP_useRegistrar = true;
        cfg.SIP_registrar = UniStr(account.domain.c_str());
        cfg.SIP_customportRegistrar =
            UniStr(account.port != 0 ? std::to_string(account.port).c_str() : "");
        cfg.SIP_registrar_useTLS = account.transport == "tls";
        cfg.SIP_authUsername = UniStr(account.user.c_str());
        cfg.SIP_authPassword = UniStr(account.password.c_str());
    }
    cfg.SIP_mediaEncryption = options.srtp ? 2 : 0;
    int codecs = 0;
    for (const ProbeCodec& codec : probeCodecs()) codecs |= codec.type;
    // The masks hold codec types: one rate of G.722.1 is picked from the
    // set by the core (ProbeCallCore::offersCapability).
    if (options.codec != nullptr) codecs = options.codec->type;
    const int video = options.video.codecType != 0
                          ? options.video.codecType
                          : Capability::TYPE_H264 | Capability::TYPE_H263 | Capability::TYPE_H261;
    if (options.video.bitRate > 0) {
        codecs |= video;
        // Every size up to 1080p, as the probe's file cameras may send it
        // (--camera-size): the application's default prefers none above
        // 960 x 540, which would hold the higher rates' steps below their
        // sizes.
        cfg.videoFormatsRxPreference = cfg.videoFormatsTxPreference = kVideoFormatsUpTo1080p;
    }
    if (options.farCamera) codecs |= Capability::TYPE_H224;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = codecs;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = codecs;
    // The presentation stream on the people video's codecs, when asked for.
    const bool presentation = options.video.bitRate > 0 && options.video.presentation;
    cfg.enableH239 = cfg.UseH239 = presentation;
    if (presentation) {
        cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = video;
        cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = video;
    }
    // The far-end camera data medium only for --fecc: the probe's other
    // calls never carried one.
    cfg.enableH224 = cfg.UseH224 = options.farCamera;
    cfg.EnableAutoInBwControl = options.rateControl;
    return cfg;
}

}  // namespace

ProbeCallsSide::ProbeCallsSide(Options options) : options_(std::move(options)) {
    port_ = options_.port > 0 ? options_.port : loopback_test::freeSignalingPort();
    core_ = std::make_unique<ProbeCallCore>(options_.name, endpointConfiguration(options_, port_),
                                            options_.media, options_.video, options_.toneHz,
                                            options_.answerAfterMs, options_.lines);
    lines_ = std::make_unique<LinesManager>(core_.get(), core_->getNumLines());
    core_->setLines(lines_.get());
    core_->setDataStoreHost(options_.store);
    core_->setStatistics(options_.stats);
    core_->setOffer(options_.codec, options_.srtp && options_.dtls);
    handler_ = EndpointHandlerSIP::create(core_.get(), lines_.get());
}

ProbeCallsSide::~ProbeCallsSide() {
    stop();
    // The calls' media go before the lines and the core.
    core_->forgetCalls();
}

bool ProbeCallsSide::start() {
    // Before init: the first REGISTER may be answered before init returns.
    handler_->setSipMessageListener(options_.sipMessages);
    if (!handler_->init()) return false;
    started_ = true;
    return true;
}

void ProbeCallsSide::stop() {
    if (!started_) return;
    started_ = false;
    if (const std::shared_ptr<TlcEndpoint> endpoint = handler_->getEndpoint()) {
        if (auto* sip = dynamic_cast<TlcEndpointSIP*>(endpoint.get()))
            sip->setSipMessageListener(nullptr);
    }
    // The unregistration ends the conferences (reported); what is left of
    // them ends before the endpoint goes.
    handler_->uninit();
    core_->setConferencing(nullptr);
    if (conferencing_) conferencing_->stop();
    conferencing_.reset();
}

namespace {

// The conferencing and the endpoint it publishes through, which goes after it.
struct HeldConferencing {
    HeldConferencing(std::shared_ptr<TlcEndpoint> own, ConferenceReportListener& reports,
                     int serviceApiVersion, const std::string& serviceTarget)
        : endpoint(std::move(own)),
          conferencing(*endpoint, reports, serviceApiVersion, UniStr(serviceTarget.c_str())) {}
    const std::shared_ptr<TlcEndpoint> endpoint;
    ConferenceEndpointCore conferencing;
};

}  // namespace

void ProbeCallsSide::enableConferencing(ConferenceReportListener& reports,
                                        const std::string& serviceTarget, int serviceApiVersion) {
    std::shared_ptr<TlcEndpoint> endpoint = handler_->getEndpoint();
    if (!endpoint || conferencing_) return;
    auto held = std::make_shared<HeldConferencing>(std::move(endpoint), reports, serviceApiVersion,
                                                   serviceTarget);
    conferencing_ = std::shared_ptr<ConferenceEndpointCore>(held, &held->conferencing);
    core_->setConferencing(conferencing_);
}

// Its account's address with a registrar (sips: over TLS), else
// "sip:name@address:port".
std::string ProbeCallsSide::uri() const {
    // Appended piece by piece: GCC 12's -Wrestrict takes the optimised
    // "literal" + std::to_string(...) for an overlapping copy.
    const SipAccount& account = options_.account;
    std::string text;
    if (!account.user.empty()) {
        text = account.transport == "tls" ? "sips:" : "sip:";
        text += account.user;
        text += '@';
        text += account.domain;
        if (account.port != 0) {
            text += ':';
            text += std::to_string(account.port);
        }
        return text;
    }
    text = "sip:";
    text += options_.name;
    text += '@';
    text += options_.bindAddress;
    text += ':';
    text += std::to_string(port_);
    return text;
}

int ProbeCallsSide::dial(const std::string& dialString) {
    return handler_->makeCall(0, UniStr(dialString.c_str()), UniStr(), UniStr(), UniStr());
}

int ProbeCallsSide::awaitRegistration(int timeoutMs, std::string* why) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The first outcome counts: the recovery's later attempts after a
        // refusal are not waited for.
        for (const ProbeCallCore::Registration& status : core_->registrations()) {
            if (status.event == RegistrationStatus::EVENT_REGISTERED) return status.event;
            if (status.event == RegistrationStatus::EVENT_UNREGISTERED ||
                status.event == RegistrationStatus::EVENT_FINAL_REGISTRATION_FAILURE) {
                if (why != nullptr) *why = status.verbose;
                return status.event;
            }
        }
        if (std::chrono::steady_clock::now() >= due) return RegistrationStatus::EVENT_NONE;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ProbeCallsSide::unregistered() {
    // The last word on the account, once the endpoint has gone, is
    // UNREGISTERED after its last REGISTERED.
    bool registered = false;
    bool released = false;
    for (const ProbeCallCore::Registration& status : core_->registrations()) {
        if (status.event == RegistrationStatus::EVENT_REGISTERED) {
            registered = true;
            released = false;
        } else if (status.event == RegistrationStatus::EVENT_UNREGISTERED && registered) {
            released = true;
        }
    }
    return released;
}

int ProbeCallsSide::endpointCalls() const {
    const std::shared_ptr<TlcEndpoint> endpoint = handler_->getEndpoint();
    return endpoint ? endpoint->getCallCount() : 0;
}

UniRef<CallHandler> ProbeCallsSide::callHandler() const {
    return callHandler(0);
}

UniRef<CallHandler> ProbeCallsSide::callHandler(int line) const {
    const UniRef<LineController> controller = lines_->getLineController(line);
    return controller ? controller->getCallHandler() : UniRef<CallHandler>();
}

bool ProbeCallsSide::hangUp() {
    const UniRef<CallHandler> handler = callHandler();
    return handler && handler->dropCall(0);
}

int ProbeCallsSide::hangUpAll() {
    int dropped = 0;
    for (int index = 0; index < lines_->getNumLines(); ++index) {
        const UniRef<LineController> line = lines_->getLineController(index);
        const UniRef<CallHandler> handler = line ? line->getCallHandler() : UniRef<CallHandler>();
        if (handler && handler->dropCall(0)) ++dropped;
    }
    return dropped;
}

UniRef<CallHandler> ProbeCallsSide::callHandler() {
    const UniRef<LineController> line = lines_->getLineController(0);
    return line ? line->getCallHandler() : UniRef<CallHandler>();
}

}  // namespace callprobe
