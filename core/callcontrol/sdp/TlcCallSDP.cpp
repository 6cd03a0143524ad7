#include "callcontrol/sdp/TlcCallSDP.h"

#include <mutex>
#include <utility>

#include "base/logging/UniLogger.h"
#include "base/time/UniTimer.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/sdp/TlcMediumSDP.h"
#include "callcontrol/sdp/detail/SdpDigest.h"
#include "net/tls/AuthCertificate.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/session/SDPDescSession.h"

namespace {

constexpr int kMediumOrder[] = {TlcMedium::AUDIO, TlcMedium::VIDEO, TlcMedium::VIDEO_H239,
                                TlcMedium::H224};

}  // namespace

TlcCallSDP::TlcCallSDP(TlcEndpoint* endpoint, int maxOutputBps, int maxInputBps,
                       MillisecondClock* clock)
    : TlcCall(endpoint, maxOutputBps, maxInputBps, clock) {}

TlcCallSDP::~TlcCallSDP() = default;

UniRef<TlcMediumSDP> TlcCallSDP::sdpMedium(int type) const {
    // Every medium comes from createMedium, which answers SDP media only.
    return UniRef<TlcMediumSDP>::adopt(static_cast<TlcMediumSDP*>(TlcCall::getMedium(type)));
}

std::vector<UniRef<TlcMediumSDP>> TlcCallSDP::sdpMedia() const {
    std::vector<UniRef<TlcMediumSDP>> media;
    for (int type : kMediumOrder) {
        if (UniRef<TlcMediumSDP> medium = sdpMedium(type)) media.push_back(std::move(medium));
    }
    return media;
}

// --- the SDP code's view of the call ----------------------------------------------------

SDPMediumHandler* TlcCallSDP::getMedium(int mediumType) {
    // The call owns its media for as long as it runs the SDP processing, so
    // the pointer handed out stays valid without a reference of its own.
    return sdpMedium(mediumType).get();
}

bool TlcCallSDP::sendsEmptyPacketsToNewAddress() {
    return sipOption2_.load();
}

void TlcCallSDP::setSessionBandwidths(bool remote, int tias, int bandwidth) {
    (void)bandwidth;
    if (tias <= 0) return;
    for (const auto& medium : sdpMedia()) {
        if (remote) {
            medium->setMaxMediumOutput(tias);
        } else {
            medium->setMaxMediumInput(tias);
        }
    }
}

void TlcCallSDP::onPresentationDirectionChanged(int newDirection, int oldDirection) {
    onRemotePresentationChanged(newDirection, oldDirection);
}

// --- descriptions ------------------------------------------------------------------------

void TlcCallSDP::rememberRemoteMediaLines(SDPDescSession& description) {
    int position = 0;
    for (int i = 0; i < description.getFieldCount(); ++i) {
        UniRef<SDPField> line = description.getFieldAt(i);
        if (!line || line->getType() != SDPField::TYPE_M) continue;
        ++position;
        if (position > kRememberedMediaCapacity) break;
        auto copy = UniRef<SDPFieldM>::adopt(static_cast<SDPFieldM*>(line->clone()));
        copy->setMediaIndex(position);
        copy->setPort(0, 1);
        if (position <= static_cast<int>(rememberedLines_.size())) {
            rememberedLines_[static_cast<size_t>(position - 1)] = copy;
        } else {
            rememberedLines_.push_back(copy);
        }
    }
}

int TlcCallSDP::getRememberedMediaCount() const {
    std::lock_guard<UniMutex> guard(callMutex());
    return static_cast<int>(rememberedLines_.size());
}

void TlcCallSDP::countDescription(int flags) {
    lastFlags_.store(flags);
    const bool local = flags & SDP_LOCAL;
    const bool remote = flags & SDP_REMOTE;
    if (!local && !remote) return;
    if (flags & SDP_OFFER) {
        (local ? localOffers_ : remoteOffers_).fetch_add(1);
    } else if (flags & SDP_ANSWER) {
        (local ? localAnswers_ : remoteAnswers_).fetch_add(1);
    }
}

void TlcCallSDP::processRemoteSDP(SDPDescSession* description, int flags) {
    if (!description) return;
    MediaSessionChangeStarted();
    {
        std::lock_guard<UniMutex> guard(callMutex());
        rememberRemoteMediaLines(*description);
    }
    description->processRemoteDescription(static_cast<SDPCallHandler*>(this), flags);
    MediaSessionChangeCompleted();
    countDescription(flags);
    if ((flags & SDP_REMOTE) && (flags & SDP_ANSWER)) onOfferSettled();
}

bool TlcCallSDP::isOfferAwaitingAnswer() const {
    // An answer that never comes (a lost ACK of a delayed offer, say) holds
    // negotiations back no longer than an unanswered negotiation is kept.
    return offerAwaitingAnswer_.load() && nowMs() - offerSentMs_.load() < NEGOTIATION_GIVE_UP_MS;
}

void TlcCallSDP::onOfferSettled() {
    offerAwaitingAnswer_.store(false);
    runQueuedNegotiation();
}

int TlcCallSDP::nextLocalOfferFlags() const {
    const bool first = localOffers_.load() + localAnswers_.load() == 0;
    return SDP_LOCAL | SDP_OFFER | (first ? SDP_FIRST : SDP_LATER);
}

int TlcCallSDP::nextLocalAnswerFlags() const {
    const bool first = localOffers_.load() + localAnswers_.load() == 0;
    return SDP_LOCAL | SDP_ANSWER | (first ? SDP_FIRST : SDP_LATER);
}

void TlcCallSDP::adoptProposalsForAnswer() {
    const std::vector<UniRef<TlcMediumSDP>> media = sdpMedia();
    for (const auto& medium : media) {
        if (!medium->isNegotiableStateEmpty()) return;
    }
    if (!adoptProposalIfIdle()) return;
    for (const auto& medium : media) medium->applyProposedNegotiableState();
}

void TlcCallSDP::writeSessionVersion(SDPDescSession& description, int flags) {
    UniRef<SDPField> field = description.findField(SDPField::TYPE_O, 0, 0);
    auto* origin = dynamic_cast<SDPFieldO*>(field.get());
    if (!origin) return;
    if (flags & SDP_FIRST) {
        sessionId_.store(origin->getSessionId());
        sessionVersion_.store(origin->getSessionVersion());
        lastLocalDigest_ = sdp_detail::sha256Hex(description.toString());
        return;
    }
    // The version moves only when the description differs from the last one
    // this side sent (RFC 3264 section 8): a repeated description keeps it.
    origin->setSessionId(sessionId_.load());
    origin->setSessionVersion(sessionVersion_.load());
    UniStr digest = sdp_detail::sha256Hex(description.toString());
    const bool repeated = digest.equals(lastLocalDigest_.c_str());
    if (!repeated) {
        const uint32_t version = sessionVersion_.load() + 1;
        sessionVersion_.store(version);
        origin->setSessionVersion(version);
        digest = sdp_detail::sha256Hex(description.toString());
    }
    lastLocalDigest_ = digest;
    if (flags & SDP_OFFER) repeatedOffers_.store(repeated ? repeatedOffers_.load() + 1 : 0);
}

void TlcCallSDP::buildLocalSDP(SDPDescSession* description, int flags) {
    if (!description) return;
    {
        std::lock_guard<UniMutex> guard(callMutex());
        description->removeAllMedia();
        for (const auto& line : rememberedLines_) {
            UniRef<SDPField> copy = UniRef<SDPField>::adopt(line->clone());
            description->addField(copy.get());
        }
    }
    if (flags & SDP_LOCAL) {
        // The media write their sections under their own locks, without the
        // call mutex: resolving their elements may reach the call's listener,
        // which never runs with the call mutex held. Only the call thread
        // builds descriptions, so nothing else changes the layout meanwhile.
        if ((flags & SDP_ANSWER) && (flags & SDP_LATER)) adoptProposalsForAnswer();
        for (const auto& medium : sdpMedia()) medium->writeLocalSDP(description, flags);
        applyNegotiableOutputCapabilities();
        writeSessionVersion(*description, flags);
        if (flags & SDP_OFFER) {
            offerSentMs_.store(nowMs());
            offerAwaitingAnswer_.store(true);
        }
    }
    countDescription(flags);
}

// --- negotiation steps -----------------------------------------------------------------------

void TlcCallSDP::applyNegotiableOutputCapabilities() {
    const std::vector<UniRef<TlcMediumSDP>> media = sdpMedia();
    for (const auto& medium : media) {
        const TlcNegotiableState state = medium->getNegotiableState();
        if (const Capability* capability = state.peekCapabilityOut()) {
            medium->setOutputCapability(capability);
        }
    }
    for (const auto& medium : media) {
        medium->resolveNegotiableElements(TlcNegotiableState::ELEMENT_CAPABILITY_OUT, 0, 0);
    }
}

void TlcCallSDP::checkSDPChange() {
    applyNegotiableOutputCapabilities();
    const std::vector<UniRef<TlcMediumSDP>> media = sdpMedia();
    bool changes = false;
    for (const auto& medium : media) {
        if (medium->hasNegotiableChanges()) {
            changes = true;
            break;
        }
    }
    const UniStr name = getName();
    if (!changes) {
        getLogger()->info("%s: Identical SDP does not need to be updated.", name.c_str());
        for (const auto& medium : media) {
            medium->resolveNegotiableElements(TlcNegotiableState::ELEMENT_CAPSET_IN, 0, 0);
        }
        return;
    }
    if (!isAlive()) return;
    const int flags = lastFlags_.load();
    if ((flags & SDP_REMOTE) && (flags & SDP_OFFER)) {
        getLogger()->info("%s: Nego scheduled for local SDP answer.", name.c_str());
    } else if ((flags & SDP_LOCAL) && (flags & SDP_OFFER)) {
        getLogger()->info("%s: Nego postponed after remote SDP answer.", name.c_str());
        UniTimer* timer = getSendCapabilityTimer();
        if (timer && !timer->isRunning()) timer->start();
    } else if (repeatedOffers_.load() >= kMaxRepeatedOffers) {
        // The same offer was answered the same way already: the far end will
        // not give what the media want, and a further offer only repeats.
        getLogger()->warn(
            "%s: Nego not offered again: %d unchanged offer(s) in a row were answered without "
            "the change; the media keep what was answered.",
            name.c_str(), repeatedOffers_.load());
        constexpr int kAll = TlcNegotiableState::ELEMENT_CAPSET_IN |
                             TlcNegotiableState::ELEMENT_DIRECTION |
                             TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
        for (const auto& medium : media) medium->resolveNegotiableElements(0, kAll, 0);
    } else {
        getLogger()->info("%s: Nego in SDP offer.", name.c_str());
        sendCapabilities();
    }
}

void TlcCallSDP::onNegotiationStarted(const UniStr& wishes) {
    if (wishes.equals(lastWishes_.c_str())) return;
    lastWishes_ = wishes;
    repeatedOffers_.store(0);
}

bool TlcCallSDP::canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy policy) {
    if (getMediaEncryptionPolicy() != static_cast<int>(TlcMediaEncryptionPolicy::DISABLED)) {
        return false;
    }
    if (policy == TlcMediaEncryptionPolicy::DISABLED) return true;
    // The endpoint's certificate: configured, or made once for all its calls
    // (a new key per call cost both sides a key generation on the call's path).
    UniRef<AuthCertificate> certificate;
    if (TlcEndpoint* endpoint = getEndpoint()) {
        certificate = UniRef<AuthCertificate>::adopt(endpoint->getDtlsCertificate());
    }
    if (!certificate) {
        // A detached call (no endpoint any more) makes its own.
        TlcDtlsCertificate::Params params;
        params.commonName = getCertificateUri();
        certificate = UniRef<AuthCertificate>::adopt(TlcDtlsCertificate::make(params));
    }
    {
        std::lock_guard<UniMutex> guard(certificateMutex_);
        certificate_ = certificate;
    }
    return certificate->isValid();
}

AuthCertificate* TlcCallSDP::getDtlsCertificate() const {
    std::lock_guard<UniMutex> guard(certificateMutex_);
    if (certificate_) certificate_->addRef();
    return certificate_.get();
}

bool TlcCallSDP::lastWasRemoteOffer() const {
    const int flags = lastFlags_.load();
    return (flags & SDP_REMOTE) && (flags & SDP_OFFER);
}

bool TlcCallSDP::maySdesKeysTravel() {
    if (isSdesAllowed()) return true;
    const TlcEpConfig* config = getEndpointConfig();
    if (config == nullptr || !config->sdesOverPlainSignalling) return false;
    if (!sdesInClearLogged_.exchange(true)) {
        getLogger()->warn(
            "%s: SRTP master keys (RFC 4568) travel in SDP over signalling without TLS: "
            "allowed by the endpoint setting for old peers; anyone on the path can read them.",
            getName().c_str());
    }
    return true;
}

void TlcCallSDP::reportMediaEncryptionFailure(int mediumType, const char* reason) {
    encryptionFailures_.fetch_add(1);
    getLogger()->error(
        "%s: Media encryption failed on %s medium (%s); the medium sends and accepts nothing.",
        getName().c_str(), TlcMedium::mediumTypeName(mediumType), reason ? reason : "");
    onMediaEncryptionFailed(mediumType);
}
