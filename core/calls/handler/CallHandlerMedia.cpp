// The call handler's media: one medium handler per medium of the call, the
// input capability set proposed on each, what the negotiation reports back,
// the presentation's marks and token, and what the handlers ask of the call.

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "calls/handler/CallHandler.h"
#include "calls/host/CallCore.h"
#include "calls/media/CallCapabilities.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "capability/TlcCallNegotiableState.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerH224.h"
#include "media/handler/MediumHandlerH239.h"
#include "media/handler/MediumHandlerV.h"
#include "rtp/shared/RtpSessionTypes.h"

namespace {

// The configuration's "debug" text as an object; an unreadable text counts
// as an empty object.
JSON_object debugSettings(const UniStr& debug) {
    JSON_object settings;
    if (!debug.isEmpty() && !settings.fromString(debug)) settings = JSON_object();
    return settings;
}

template <typename Handler>
MediumHandler* counted(Handler* handler) {
    if (handler == nullptr) return nullptr;
    handler->addRef();
    return handler;
}

}  // namespace

std::atomic<int> CallHandler::liveMediumHandlers_{0};

CfgParams CallHandler::getCfgParams() const {
    return core_->getCfgParams();
}

bool CallHandler::isHighEndVideoEnabled() const {
    return core_->isHighEndVideoEnabled();
}

// ---- creation ----------------------------------------------------------------------------------

void CallHandler::onMediumCreated(TlcMedium* medium) {
    if (medium == nullptr) return;
    const int type = medium->getMediumType();
    const UniStr tag = getTag();
    // Built outside mediaMutex_: a handler's constructor takes its own
    // locks, under which it later asks this owner for its other handlers.
    MediumHandlerA* audio = nullptr;
    MediumHandlerV* video = nullptr;
    MediumHandlerH239* presentation = nullptr;
    MediumHandlerH224* data = nullptr;
    MediumHandler* created = nullptr;
    bool duplicate = false;
    {
        std::lock_guard<std::mutex> guard(mediaMutex_);
        duplicate = (type == TlcMedium::AUDIO && mediumHandlerA_ != nullptr) ||
                    (type == TlcMedium::VIDEO && mediumHandlerV_ != nullptr) ||
                    (type == TlcMedium::VIDEO_H239 && mediumHandlerH239_ != nullptr) ||
                    (type == TlcMedium::H224 && mediumHandlerH224_ != nullptr);
    }
    if (!duplicate) {
        // Only the call's thread creates handlers: none appears meanwhile.
        switch (type) {
            case TlcMedium::AUDIO:
                audio = core_->createAudioHandler(lineIndex(), medium, this, rfc2833Handler_);
                if (audio == nullptr)
                    audio = new MediumHandlerA(medium, this, core_->getMediumAudioLines(),
                                               rfc2833Handler_, "MediumHandlerA");
                created = audio;
                break;
            case TlcMedium::VIDEO:
                video = core_->createVideoHandler(lineIndex(), medium, this);
                if (video == nullptr)
                    video = new MediumHandlerV(medium, this, core_->getMediumVideoLines(),
                                               "MediumHandlerV");
                created = video;
                break;
            case TlcMedium::VIDEO_H239:
                if (MediumHandlerV* made = core_->createVideoHandler(lineIndex(), medium, this)) {
                    presentation = dynamic_cast<MediumHandlerH239*>(made);
                    if (presentation == nullptr) {
                        logger_->error(
                            "%s: The core's presentation handler is not one; the "
                            "manager's takes the medium.",
                            tag.c_str());
                        made->release();
                    }
                }
                if (presentation == nullptr)
                    presentation =
                        new MediumHandlerH239(medium, this, core_->getMediumVideoLines());
                created = presentation;
                break;
            case TlcMedium::H224:
                created = data =
                    new MediumHandlerH224(h224Handler_, medium, this, "MediumHandlerH224");
                break;
            default:
                break;
        }
        std::lock_guard<std::mutex> guard(mediaMutex_);
        if (audio != nullptr) mediumHandlerA_ = audio;
        if (video != nullptr) mediumHandlerV_ = video;
        if (presentation != nullptr) mediumHandlerH239_ = presentation;
        if (data != nullptr) mediumHandlerH224_ = data;
    }
    if (duplicate) {
        // Call control makes one medium of a type per call; a second one
        // would leave its handler without an owner that releases it.
        logger_->error("%s: A MediumHandler for medium type %d exists already.", tag.c_str(), type);
        return;
    }
    switch (type) {
        case TlcMedium::AUDIO:
            logger_->info("%s: Created AUDIO MediumHandler.", tag.c_str());
            break;
        case TlcMedium::VIDEO:
            logger_->info("%s: Created VIDEO_PEOPLE MediumHandler.", tag.c_str());
            break;
        case TlcMedium::VIDEO_H239:
            logger_->info("%s: Created VIDEO_PRESENTATION MediumHandler.", tag.c_str());
            break;
        case TlcMedium::H224:
            logger_->info("%s: Created H.224 MediumHandler.", tag.c_str());
            break;
        default:
            logger_->error("%s: Cannot create MediumHandler for unrecognized medium type.",
                           tag.c_str());
            break;
    }
    if (created != nullptr) {
        liveMediumHandlers_.fetch_add(1);
        created->setPrimaryCall(isPrimary_.load());
        // Outside the lock: attaching applies the medium's state through the
        // handler, which asks this owner for its other handlers.
        created->attach();
    }
    if (created != nullptr && (type == TlcMedium::VIDEO || type == TlcMedium::VIDEO_H239)) {
        const JSON_object settings = debugSettings(core_->getCfgParams().debug);
        created->setFecDebugOptions(*settings.getObject(UniStr("FEC")));
    }
    medium->updateLocalRtcpFlags(RtpSessionTypes::RTCP_RSIZE, true);

    CapSet* set = createCapSetIn(medium);
    if (created != nullptr) created->setNoCapabilities(set);
    if (set != nullptr && set->getCount() > 0) {
        // The presentation's direction follows the token.
        const bool withDirection = type != TlcMedium::VIDEO_H239;
        const UniRef<CapSet> current = UniRef<CapSet>::adopt(medium->getInputCapSet());
        if (!current || current->getCount() == 0) {
            // Call control writes the call's first offer or answer from the
            // medium's own elements and takes proposals only into later
            // ones: a medium that has described nothing yet is given the set
            // and direction, so that the first exchange carries them.
            medium->setInputCapSet(set);
            if (withDirection) medium->setDirection(TlcMedium::DIR_RXTX);
        } else {
            TlcNegotiableState state(nullptr, TlcNegotiableState::DIRECTION_UNSET, nullptr);
            state.setCapSetIn(set);
            if (withDirection) state.setDirection(TlcMedium::DIR_RXTX);
            medium->proposeNegotiableState(state);
            negotiationPending_.store(true);
        }
    }
    if (set != nullptr) set->release();
}

CapDescriptors* CallHandler::buildCapDescriptors(TlcCall* call) {
    if (call == nullptr) return nullptr;
    const CfgParams cfg = core_->getCfgParams();
    const LocalCapabilityConfig config =
        LocalCapabilityConfig::fromCfg(cfg, core_->isHighEndVideoEnabled());
    LocalCapabilityCall facts;
    facts.sip = protocolKind() == TlcEndpoint::PROTOCOL_SIP;
    facts.mediaEncryptionPolicy = call->getMediaEncryptionPolicy();
    if (endpoint_ != nullptr) {
        facts.endpointInputBps = endpoint_->getMaxRateRx();
        facts.endpointOutputBps = endpoint_->getMaxRateTx();
    } else {
        // A call made without an endpoint carries its own limits.
        facts.endpointInputBps = call->getMaxInputBitrate();
        facts.endpointOutputBps = call->getMaxOutputBitrate();
    }
    for (int i = 0; i < REQUESTED_MASK_COUNT; ++i)
        facts.request[i] = requestedCapabilityMasks_[i].load();
    const LocalCapabilityPlan plan = CallCapabilities::buildCapDescriptors(config, facts, logger_);
    for (int i = 0; i < 8; ++i) localCapabilityMasks_[i].store(plan.masks[i]);
    return CallCapabilities::createDescriptors(
        plan,
        [call](int input, int output, int rx, int tx, int flags, int formatsRx, int formatsTx) {
            return call->createNegotiator(input, output, rx, tx, flags, formatsRx, formatsTx);
        });
}

void CallHandler::setRequestedCapabilityMasks(const int32_t* values) {
    if (values == nullptr) return;
    for (int i = 0; i < REQUESTED_MASK_COUNT; ++i) requestedCapabilityMasks_[i].store(values[i]);
}

int32_t CallHandler::getRequestedCapabilityMask(int index) const {
    return index >= 0 && index < REQUESTED_MASK_COUNT ? requestedCapabilityMasks_[index].load()
                                                      : -1;
}

CapSet* CallHandler::createCapSetIn(TlcMedium* medium) {
    if (medium == nullptr) return nullptr;
    const UniRef<TlcCall> call = getTlcCall();
    CapDescriptors* descriptors = buildCapDescriptors(call.get());
    if (descriptors == nullptr) {
        logger_->warn("%s: No local capabilities for medium type %d.", getTag().c_str(),
                      medium->getMediumType());
        return nullptr;
    }
    const UniStr tag = getTag();
    CapSet* set = CallCapabilities::createCapSetIn(
        *descriptors, medium->getMediumType(), protocolKind() == TlcEndpoint::PROTOCOL_SIP,
        vrfoEnabled_, static_cast<uint32_t>(medium->getAllowedSecurityMask()), logger_,
        tag.c_str());
    descriptors->release();
    if (set == nullptr) return nullptr;
    // The members the core refuses leave; the rest keep their order.
    auto* kept = new CapSet();
    for (int i = 0; i < set->getCount(); ++i) {
        Capability* cap = set->peekAt(i);
        if (core_->offersCapability(lineIndex(), medium->getMediumType(), *cap)) kept->add(cap);
    }
    if (kept->getCount() == set->getCount()) {
        kept->release();
        return set;
    }
    set->release();
    return kept;
}

CapSet* CallHandler::getCapSetForUnrecognisedInput(int mediumType) {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return nullptr;
    TlcMedium* medium = call->getMedium(mediumType);
    if (medium == nullptr) return nullptr;
    CapSet* set = createCapSetIn(medium);
    medium->release();
    return set;
}

// ---- what the negotiation reports ------------------------------------------------------------

// Every answer to a hold offer gives the audio handler the far end's set
// again, and it proposes its capability with both directions; negotiating
// that at once sends an offer the holding side answers as before, and the
// two endpoints trade offers for as long as the hold lasts. A proposal made
// while the call is held, by either side, waits for the resume.
bool CallHandler::isHeldEitherWay(TlcCall* call) {
    if (localHold_.load() || call->isRemoteOnHold()) return true;
    MediumHandler* audio = mediumHandler(TlcMedium::AUDIO);
    if (audio == nullptr) return false;
    const int direction = audio->getDirection();
    audio->release();
    return (direction & TlcMedium::DIR_TX) == 0 &&
           (direction & (TlcMedium::DIR_RX | TlcMedium::DIR_INACTIVE)) != 0;
}

void CallHandler::negotiateWaitingProposal(TlcCall* call) {
    if (call == nullptr || !negotiationPending_.load() || isHeldEitherWay(call)) return;
    if (negotiationPending_.exchange(false)) call->negotiateProposed();
}

void CallHandler::onMediaSessionChangeDone() {
    const UniRef<TlcCall> call = getTlcCall();
    negotiateWaitingProposal(call.get());
}

void CallHandler::onNegotiableElementRejected(int mask, int retriableMask) {
    const UniStr tag = getTag();
    if (!CallCapabilities::onNegotiableElementRejected(logger_, tag.c_str(), mask, retriableMask,
                                                       negotiationPending_.load()))
        return;
    for (int type : {TlcMedium::AUDIO, TlcMedium::VIDEO, TlcMedium::VIDEO_H239, TlcMedium::H224}) {
        if (MediumHandler* handler = mediumHandler(type)) {
            handler->retryRejectedProposals();
            handler->release();
        }
    }
}

void CallHandler::onPresentationTokenOwned(bool owned) {
    presentationTokenOwned_.store(owned);
    if (MediumHandler* handler = mediumHandler(TlcMedium::VIDEO_H239)) {
        static_cast<MediumHandlerV*>(handler)->updateEncoderState();
        handler->release();
    }
}

void CallHandler::requestPresentationToken() {
    const UniRef<TlcCall> call = getTlcCall();
    if (!call) return;
    call->proposeNegotiableState(TlcCallNegotiableState(-1, -1, 1));
    call->negotiateProposed();
}

void CallHandler::onPresentationCapabilityChosen() {
    presentationSwitched_.store(true);
}

void CallHandler::onPresentationFailed() {
    presentationSwitched_.store(false);
    presentationFailed_.store(true);
}

// Steps 3 to 6 of the end of a media-session change; the hold step is the
// call events'.
void CallHandler::completeMediaSessionChange(TlcCall* call) {
    negotiateWaitingProposal(call);
    if (presentationSwitched_.load()) {
        core_->onCallEvent(lineIndex(), call_event::VIDEOSHARING_TO_VIDEO_H239, 0);
    } else if (presentationFailed_.load()) {
        // Nothing here confirms that the shared content goes out on the people
        // video, so a failed presentation is reported as failed.
        core_->onCallEvent(lineIndex(), call_event::VIDEO_H239_TX_FAILED, 0);
    }
    if (MediumHandler* handler = mediumHandler(TlcMedium::VIDEO_H239)) {
        if ((handler->getDirection() & TlcMedium::DIR_TX) == 0)
            handler->updateTransmitEvents(handler->getDirection());
        handler->release();
    }
    presentationSwitched_.store(false);
    presentationFailed_.store(false);
}

// ---- the handlers ------------------------------------------------------------------------------

MediumHandler* CallHandler::mediumHandler(int type) {
    std::lock_guard<std::mutex> guard(mediaMutex_);
    switch (type) {
        case TlcMedium::AUDIO:
            return counted(mediumHandlerA_);
        case TlcMedium::VIDEO:
            return counted(mediumHandlerV_);
        case TlcMedium::VIDEO_H239:
            return counted(mediumHandlerH239_);
        case TlcMedium::H224:
            return counted(mediumHandlerH224_);
        default:
            return nullptr;
    }
}

MediumHandler* CallHandler::getMediumHandlerA() {
    return mediumHandler(TlcMedium::AUDIO);
}

MediumHandler* CallHandler::getMediumHandlerV() {
    return mediumHandler(TlcMedium::VIDEO);
}

MediumHandler* CallHandler::getMediumHandlerH239() {
    return mediumHandler(TlcMedium::VIDEO_H239);
}

MediumHandler* CallHandler::getMediumHandlerH224() {
    return mediumHandler(TlcMedium::H224);
}

void CallHandler::requestVideoFastUpdates() {
    for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        if (MediumHandler* handler = mediumHandler(type)) {
            if (handler->isReceiving()) static_cast<MediumHandlerV*>(handler)->requestFastUpdate();
            handler->release();
        }
    }
}

void CallHandler::applyFecSettings(const UniStr& debugText) {
    const JSON_object settings = debugSettings(debugText);
    const JSON_object* fec = settings.getObject(UniStr("FEC"));
    for (int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        if (MediumHandler* handler = mediumHandler(type)) {
            handler->setFecDebugOptions(*fec);
            handler->release();
        }
    }
}

void CallHandler::endPresentationStreams() {
    if (MediumHandler* handler = mediumHandler(TlcMedium::VIDEO_H239)) {
        handler->updateTransmitEvents(TlcMedium::DIR_DISABLED);
        handler->release();
    }
}

void CallHandler::releaseMediumHandlers() {
    MediumHandler* handlers[4];
    {
        std::lock_guard<std::mutex> guard(mediaMutex_);
        handlers[0] = mediumHandlerA_;
        handlers[1] = mediumHandlerV_;
        handlers[2] = mediumHandlerH239_;
        handlers[3] = mediumHandlerH224_;
        mediumHandlerA_ = nullptr;
        mediumHandlerV_ = nullptr;
        mediumHandlerH239_ = nullptr;
        mediumHandlerH224_ = nullptr;
    }
    static const char* const kNames[4] = {"MediumHandlerA", "MediumHandlerV", "MediumHandlerH239",
                                          "MediumHandlerH224"};
    // Outside the lock: the end events go through this owner now, and a
    // handler someone else still holds reports to no one afterwards; each
    // release waits for a call into this owner that one of the handler's
    // threads (its encoder's, say) is still making, so none runs past here.
    for (int i = 0; i < 4; ++i) {
        if (handlers[i] == nullptr) continue;
        handlers[i]->ownerReleases();
        handlers[i]->release();
        liveMediumHandlers_.fetch_sub(1);
        logger_->info("%p->~CallHandler(): released %s", static_cast<void*>(this), kNames[i]);
    }
}

// ---- to the core -------------------------------------------------------------------------------

void CallHandler::postCallEvent(int line, int event, int detail) {
    core_->onCallEvent(line, event, detail);
}

void CallHandler::notifyMediaEncryption(int line, int mediumType, int directions, int suite,
                                        int detail) {
    core_->notifyMediaEncryption(line, mediumType, directions, suite, detail);
}

void CallHandler::notifyRemoteVideoSize(int line, bool presentation, int width, int height) {
    core_->notifyRemoteVideoSize(line, presentation, width, height);
}

void CallHandler::notifyConferenceMetadata(int line, bool presentation, const UniStr& text) {
    core_->notifyConferenceMetadata(line, presentation, text);
}

UniStr CallHandler::defaultMediumHandlerConfig() {
    JSON_object vrfo;
    vrfo.set(UniStr("RX"), JSON_primitive(false));
    vrfo.set(UniStr("TX"), JSON_primitive(false));
    JSON_object fec;
    fec.fromString(MediumHandler::defaultFecDebugOptions());
    JSON_object config;
    config.set(UniStr("VRFO"), vrfo);
    config.set(UniStr("FEC"), fec);
    return config.toString();
}
