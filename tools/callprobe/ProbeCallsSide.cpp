#include "ProbeCallsSide.h"

#include <utility>

#include "ProbeCallAudio.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "capability/Capability.h"
#include "testsupport/FreePorts.h"

namespace callprobe {

namespace {

// RTP ports for the endpoint's calls: audio, video, presentation and far-end
// camera data, RTP and RTCP each, with room for a second call.
constexpr int kRtpPorts = 16;

// The endpoint's configuration: the probe's address and ports, SRTP
// required or not, every audio codec the medium handler encodes and decodes
// and the three video codecs, and the presentation and far-end camera
// control only when asked for.
CfgParams endpointConfiguration(const ProbeCallsSide::Options& options, int port) {
    CfgParams cfg;
    const int rtp = loopback_test::freeLoopbackPorts(kRtpPorts);
    cfg.IPlocal = UniStr(options.bindAddress.c_str());
    cfg.SIP_localport = UniStr(std::to_string(port).c_str());
    cfg.RTPportLow = UniStr(std::to_string(rtp).c_str());
    cfg.RTPportHigh = UniStr(std::to_string(rtp + kRtpPorts - 1).c_str());
    cfg.SIP_alias = UniStr(options.name.c_str());
    cfg.SIP_useTCP = false;
    cfg.SIP_useTLS = options.tls;
    cfg.SIP_mediaEncryption = options.srtp ? 2 : 0;
    int codecs = 0;
    for (const ProbeCodec& codec : probeCodecs()) codecs |= codec.type;
    if (options.video.bitRate > 0)
        codecs |= Capability::TYPE_H264 | Capability::TYPE_H263 | Capability::TYPE_H261;
    if (options.farCamera) codecs |= Capability::TYPE_H224;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = codecs;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = codecs;
    // The presentation stream on the people video's codecs, when asked for.
    const bool presentation = options.video.bitRate > 0 && options.video.presentation;
    cfg.enableH239 = cfg.UseH239 = presentation;
    if (presentation) {
        const int video = Capability::TYPE_H264 | Capability::TYPE_H263 | Capability::TYPE_H261;
        cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = video;
        cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = video;
    }
    // The far-end camera data medium only with H.224 among the enabled codec
    // classes: with it on while they leave H.224 out, the callee refuses
    // about half the calls 488 instead of declining that medium alone.
    cfg.enableH224 = cfg.UseH224 = options.farCamera;
    return cfg;
}

}  // namespace

ProbeCallsSide::ProbeCallsSide(Options options) : options_(std::move(options)) {
    port_ = options_.port > 0 ? options_.port : loopback_test::freeSignalingPort();
    core_ = std::make_unique<ProbeCallCore>(options_.name, endpointConfiguration(options_, port_),
                                            options_.media, options_.video, options_.toneHz,
                                            options_.answerAfterMs);
    lines_ = std::make_unique<LinesManager>(core_.get(), core_->getNumLines());
    core_->setLines(lines_.get());
    core_->setDataStoreHost(options_.store);
    handler_ = UniRef<EndpointHandler>::adopt(new EndpointHandler(core_.get(), lines_.get()));
}

ProbeCallsSide::~ProbeCallsSide() {
    stop();
    // The calls' media go before the lines and the core.
    core_->forgetCalls();
}

bool ProbeCallsSide::start() {
    if (!handler_->init()) return false;
    const std::shared_ptr<TlcEndpoint> endpoint = handler_->getEndpoint();
    auto* sip = dynamic_cast<TlcEndpointSIP*>(endpoint.get());
    if (sip == nullptr) return false;
    sip->setSipMessageListener(options_.sipMessages);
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
    handler_->uninit();
}

std::string ProbeCallsSide::uri() const {
    return "sip:" + options_.name + "@" + options_.bindAddress + ":" + std::to_string(port_);
}

int ProbeCallsSide::dial(const std::string& dialString) {
    return handler_->makeCall(0, UniStr(dialString.c_str()), UniStr(), UniStr(), UniStr());
}

int ProbeCallsSide::endpointCalls() const {
    const std::shared_ptr<TlcEndpoint> endpoint = handler_->getEndpoint();
    return endpoint ? endpoint->getCallCount() : 0;
}

UniRef<CallHandler> ProbeCallsSide::callHandler() const {
    const UniRef<LineController> line = lines_->getLineController(0);
    return line ? line->getCallHandler() : UniRef<CallHandler>();
}

bool ProbeCallsSide::hangUp() {
    const UniRef<LineController> line = lines_->getLineController(0);
    const UniRef<CallHandler> handler = line ? line->getCallHandler() : UniRef<CallHandler>();
    return handler && handler->dropCall(0);
}

}  // namespace callprobe
