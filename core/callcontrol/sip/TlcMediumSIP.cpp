#include "callcontrol/sip/TlcMediumSIP.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sip/TlcSipMediumSignalling.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/session/SDPDescSession.h"

namespace {

constexpr const char* kFastUpdateBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder>"
    "<picture_fast_update></picture_fast_update></to_encoder></vc_primitive></media_control>";
constexpr const char* kBitrateHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><";
constexpr const char* kBitrateOpen = "><to_encoder><change_bitrate>";
constexpr const char* kBitrateClose = "</change_bitrate></to_encoder></";
constexpr const char* kBitrateTail = "></media_control>";

constexpr int kAllElementsRetriable = 0x7FFFFFFF;

}  // namespace

TlcMediumSIP::TlcMediumSIP(TlcCallSDP* call, TlcSipMediumSignalling* signalling, int mediumType,
                           TlcRetryTimerFactory* timers)
    : TlcMediumSDP(call, mediumType, timers), signalling_(call ? signalling : nullptr) {}

TlcMediumSIP::~TlcMediumSIP() {
    if (TlcSipMediumSignalling* sip = signalling()) {
        std::lock_guard<UniMutex> guard(infoMutex_);
        if (fastUpdateTransaction_ > 0) sip->releaseTransaction(fastUpdateTransaction_);
        if (bitrateTransaction_ > 0) sip->releaseTransaction(bitrateTransaction_);
    }
}

TlcSipMediumSignalling* TlcMediumSIP::signalling() const {
    // The medium holds a reference of its call until it goes IDLE, and these
    // operations run on the call thread before that.
    UniRef<TlcMediumOwner> owner = getCall();
    return owner ? signalling_ : nullptr;
}

// --- INFO bodies --------------------------------------------------------------------

const char* TlcMediumSIP::primitiveName(int mediumType) {
    switch (mediumType) {
        case AUDIO:
            return "ac_primitive";
        case VIDEO:
            return "vc_primitive";
        case VIDEO_H239:
            return "vcpres_primitive";
        default:
            return nullptr;
    }
}

UniStr TlcMediumSIP::fastUpdateInfoBody() {
    return UniStr(kFastUpdateBody);
}

UniStr TlcMediumSIP::changeBitrateInfoBody(int mediumType, int bps) {
    const char* primitive = primitiveName(mediumType);
    if (!primitive) return UniStr();
    UniStr body(kBitrateHead);
    body = body + primitive + kBitrateOpen + bps + kBitrateClose + primitive + kBitrateTail;
    return body;
}

// --- requests by INFO ----------------------------------------------------------------

bool TlcMediumSIP::requestFastUpdateImpl() {
    const int type = TlcMedium::getMediumType();
    if (type != VIDEO && type != VIDEO_H239) return false;
    std::lock_guard<UniMutex> guard(infoMutex_);
    TlcSipMediumSignalling* sip = signalling();
    const UniStr name = TlcMedium::getName();
    if (sip && sip->isMethodAllowedByPeer(TlcSipMediumSignalling::METHOD_INFO) == 0) {
        getLogger()->error("%s: Cannot request fast update using RFC-5168 (unsupported by remote).",
                           name.c_str());
        return false;
    }
    if (fastUpdateTransaction_ > 0 && sip) {
        if (sip->isTransactionInProgress(fastUpdateTransaction_)) {
            getLogger()->warn(
                "%s: Cannot request fast update using RFC-5168 (previous transaction still in "
                "progress).",
                name.c_str());
            return false;
        }
        sip->releaseTransaction(fastUpdateTransaction_);
        fastUpdateTransaction_ = 0;
    }
    if (sip) {
        const int transaction = sip->sendInfoInDialog(kMediaControlType, fastUpdateInfoBody());
        if (transaction > 0) fastUpdateTransaction_ = transaction;
    }
    return true;
}

int TlcMediumSIP::requestChangeBitrateImpl(int bps) {
    if (TlcMedium::getMediumType() == H224) return -1;
    std::lock_guard<UniMutex> guard(infoMutex_);
    TlcSipMediumSignalling* sip = signalling();
    const UniStr name = TlcMedium::getName();
    if (sip && sip->isMethodAllowedByPeer(TlcSipMediumSignalling::METHOD_INFO) == 0) {
        getLogger()->error(
            "%s: Cannot request change bitrate to %d bps using custom-INFO (unsupported by "
            "remote).",
            name.c_str(), bps);
        return -1;
    }
    if (bitrateTransaction_ > 0 && sip) {
        if (sip->isTransactionInProgress(bitrateTransaction_)) {
            getLogger()->warn(
                "%s: Cannot request change bitrate to %d bps using custom-INFO (previous "
                "transaction still in progress).",
                name.c_str(), bps);
            return -1;
        }
        sip->releaseTransaction(bitrateTransaction_);
        bitrateTransaction_ = 0;
    }
    if (sip) {
        const int transaction = sip->sendInfoInDialog(
            kMediaControlType, changeBitrateInfoBody(TlcMedium::getMediumType(), bps));
        if (transaction > 0) bitrateTransaction_ = transaction;
    }
    return bps;
}

// --- negotiation ---------------------------------------------------------------------

int TlcMediumSIP::getNegotiableElementsMask() const {
    UniRef<TlcCallSDP> call = getSdpCall();
    if (!call) return 0;
    int mask = 0;
    const bool connected = call->getState() == TlcCallState::CONNECTED;
    if (connected || call->lastWasRemoteOffer()) {
        bool dialogReady = !call->isIncoming();
        if (!dialogReady) {
            TlcSipMediumSignalling* sip = signallingOf(call);
            dialogReady = sip && sip->hasReceivedAck();
        }
        if (dialogReady) {
            mask |= TlcNegotiableState::ELEMENT_CAPSET_IN | TlcNegotiableState::ELEMENT_DIRECTION;
        }
    }
    UniRef<CapSet> output = UniRef<CapSet>::adopt(TlcMedium::getOutputCapSet());
    if (output && output->getCount() > 0) mask |= TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
    return mask;
}

Capability* TlcMediumSIP::getSuggestedCapabilityOut() const {
    auto* self = const_cast<TlcMediumSIP*>(this);
    std::lock_guard<TlcMediumSIP> guard(*self);
    if (suggestedOut_) suggestedOut_->addRef();
    return suggestedOut_.get();
}

void TlcMediumSIP::setSuggestedCapabilityOut(const Capability* capability) {
    std::lock_guard<TlcMediumSIP> guard(*this);
    suggestedOut_ =
        capability ? UniRef<Capability>::adopt(capability->clone()) : UniRef<Capability>();
}

Capability* TlcMediumSIP::getCurrentRxCapability() const {
    const int payloadType = getCurrentRxPayloadType();
    if (payloadType < 0) return nullptr;
    return findInputCapability(payloadType);
}

void TlcMediumSIP::onNegotiationApplied() {
    if (TlcMedium::getMediumType() != VIDEO_H239) return;
    UniRef<TlcCallSDP> call = getSdpCall();
    TlcSipMediumSignalling* sip = signallingOf(call);
    if (!sip || sip->getH239EmulationMode() != TlcSipMediumSignalling::H239_MODE_RFC_4796) return;
    const int token = call->getNegotiatingState().presentationToken;
    if (token == 1) {
        setNegotiableDirection(DIR_TX);
    } else if (token == 0) {
        setNegotiableDirection(TlcMedium::getDirection() & DIR_RX);
    }
}

// --- this side's section ----------------------------------------------------------------

void TlcMediumSIP::writePresentationForm(SDPDescSession& description, int section) {
    UniRef<TlcCallSDP> call = getSdpCall();
    TlcSipMediumSignalling* sip = signallingOf(call);
    if (!sip || sip->getH239EmulationMode() != TlcSipMediumSignalling::H239_MODE_RFC_4796) {
        description.setMediaName(section, "control");
        return;
    }
    description.setMediaName(section, "video");
    if (const UniRef<SDPFieldA> content = description.findAttribute(section, "content")) {
        content->setAttrValue("slides");
        return;
    }
    auto content = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, section));
    content->setName("content");
    content->setAttrValue("slides");
    description.addField(content.get());
}

void TlcMediumSIP::writeLocalSDP(SDPDescSession* description, int flags) {
    if (!description) return;
    UniRef<CapSet> caps = UniRef<CapSet>::adopt(getNegotiableCapSetIn());
    const bool hasCaps = caps && caps->getCount() > 0;
    const int mediumType = TlcMedium::getMediumType();
    const bool offer = flags & SDPDescSession::FLAG_OFFER;
    const bool firstOffer = offer && (flags & SDPDescSession::FLAG_FIRST);
    bool newLine = false;
    if (firstOffer) {
        if (!hasCaps) return;
        newLine = true;
    } else if (offer && (flags & SDPDescSession::FLAG_LOCAL) && getSectionIndex() < 0 && hasCaps) {
        const int found = description->findMediaByMediumType(mediumType, 0);
        if (found > 0) {
            setSectionIndex(found);
        } else {
            newLine = true;
        }
    }
    if (newLine) {
        const int section = description->countMedia() + 1;
        auto line = UniRef<SDPFieldM>::adopt(new SDPFieldM(section));
        line->setMedia(SDPDescSession::mediumTypeSdpName(mediumType));
        line->setPort(0, 1);
        line->setProtocol(transportProtocolToSDP(TlcMedium::getTransportProtocol()));
        setSectionIndex(description->addField(line.get()) ? section : -1);
    }
    const int section = getSectionIndex();
    if (section < 0 || !description->hasMediaIndex(section)) {
        resolveNegotiableElements(0, 0, kAllElementsRetriable);
        return;
    }
    description->resetMedia(section, hasCaps ? 0 : SDPDescSession::RESET_KEEP_FORMATS);
    description->mergeMediaFromCapDescriptors(this, false, section, flags);
    if (mediumType == VIDEO_H239) writePresentationForm(*description, section);
    registerInputClockRates();
}
