#include "callcontrol/medium/TlcChannel.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/Capability.h"

const char* TlcChannel::channelStateName(int state) {
    switch (state) {
        case OFFERING:
            return "OFFERING";
        case CONNECTED:
            return "CONNECTED";
        case DISCONNECTED:
            return "DISCONNECTED";
        case STATEIDLE:
            return "STATEIDLE";
        default:
            return "?";
    }
}

const char* TlcChannel::channelStateModeName(int mode) {
    static const char* const kNames[] = {
        "CREATED",
        "OFFERINGLOCAL",
        "OFFERINGREMOTE",
        "CONNECTEDACTIVE",
        "CONNECTEDINACTIVE",
        "DISCONNECTEDLOCAL",
        "DISCONNECTEDREMOTE",
        "DISCONNECTEDMASTERSLAVECONFLICT",
        "DISCONNECTEDREASONUNKNOWN",
        "DISCONNECTEDREASONREOPEN",
        "DISCONNECTEDREASONRESERVATIONFAILURE",
    };
    if (mode < 0 || mode > DISCONNECTEDREASONRESERVATIONFAILURE) return "?";
    return kNames[mode];
}

UniStr TlcChannel::typeTag(const TlcChannel* channel) {
    if (!channel) return UniStr("NULL");
    UniStrBuf text;
    text.append(channel->isInput() ? "I_" : "O_");
    switch (channel->medium_ ? channel->medium_->getMediumType() : -1) {
        case TlcMedium::AUDIO:
            text.append("AUDIO");
            break;
        case TlcMedium::VIDEO:
            text.append("VIDEO");
            break;
        case TlcMedium::VIDEO_H239:
            text.append("H239 ");
            break;
        default:
            text.append("DATA ");
            break;
    }
    return UniStr(text);
}

TlcChannel::TlcChannel(TlcMedium* medium, Capability* capability)
    : logger_(UniLogger::getLogger(kLoggerName)), medium_(medium), capability_(capability) {
    if (capability_) capability_->addRef();
    if (medium_) {
        UniRef<TlcMediumOwner> call = medium_->getCall();
        if (call) {
            counted_.store(true);
            call->onChannelCreated();
        }
    }
}

TlcChannel::~TlcChannel() {
    uniReleaseAndClear(capability_);
}

void TlcChannel::setListener(TlcChannelListener* listener) {
    std::lock_guard<UniMutex> guard(channelMutex_);
    listener_ = listener;
}

Capability* TlcChannel::getCapability() const {
    std::lock_guard<UniMutex> guard(channelMutex_);
    if (capability_) capability_->addRef();
    return capability_;
}

int TlcChannel::getCapabilityType() const {
    std::lock_guard<UniMutex> guard(channelMutex_);
    return capability_ ? capability_->getType() : 0;
}

int TlcChannel::getMaxBitRate() const {
    std::lock_guard<UniMutex> guard(channelMutex_);
    return capability_ ? capability_->getMaxBitRate() : 0;
}

UniRef<TlcMediumOwner> TlcChannel::getCall() const {
    return medium_ ? medium_->getCall() : nullptr;
}

bool TlcChannel::isAudio() const {
    return medium_ && medium_->getMediumType() == TlcMedium::AUDIO;
}
bool TlcChannel::isVideo() const {
    return medium_ && medium_->getMediumType() == TlcMedium::VIDEO;
}
bool TlcChannel::isVideoH239() const {
    return medium_ && medium_->getMediumType() == TlcMedium::VIDEO_H239;
}
bool TlcChannel::isH224() const {
    return medium_ && medium_->getMediumType() == TlcMedium::H224;
}

const char* TlcChannel::directionName() const {
    return isInput() ? "IN" : "OUT";
}

UniStr TlcChannel::getName() const {
    UniStrBuf text;
    if (medium_) text.append(medium_->getName());
    text.append("-Chn");
    text.append(directionName());
    text.append('_');
    text.append(static_cast<const void*>(this));
    text.append('[');
    {
        std::lock_guard<UniMutex> guard(channelMutex_);
        if (capability_) {
            text.append(capability_->toString(true));
        } else {
            text.append('?');
        }
    }
    const int flags = getRtcpFlags();
    if (flags > 0) {
        text.append(" RFC-");
        text.append(flags);
    }
    text.append(']');
    return UniStr(text);
}

bool TlcChannel::setDynamicPT(int pt) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Setting dynamic PT=%d", getName().c_str(), pt);
    }
    if (pt != kNoDynamicPT && (pt < kFirstDynamicPT || pt > kLastDynamicPT)) return false;
    dynamicPT_.store(pt, std::memory_order_relaxed);
    return true;
}

void TlcChannel::handle_stateChanged(int state, int mode) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Channel state: %s, stateMode: %s", getName().c_str(),
                       channelStateName(state), channelStateModeName(mode));
    }
    const int previousState = state_.exchange(state, std::memory_order_acq_rel);
    const int previousMode = stateMode_.exchange(mode, std::memory_order_acq_rel);

    TlcChannelListener* listener;
    {
        std::lock_guard<UniMutex> guard(channelMutex_);
        listener = listener_;
    }
    // Keeps the channel whole until the end, since STATEIDLE drops the
    // creation reference and the medium forgets its own.
    UniRef<TlcChannel> self(this);

    switch (state) {
        case OFFERING:
            if (listener) listener->onChannelOffering(this, mode);
            break;
        case CONNECTED:
            if (listener) listener->onChannelConnected(this, mode);
            if (!medium_) break;
            if (previousState != CONNECTED) {
                medium_->onChannelConnected(this);
            } else if ((mode == CONNECTEDACTIVE || mode == CONNECTEDINACTIVE) &&
                       mode != previousMode) {
                medium_->onChannelActivity(this);
            }
            break;
        case DISCONNECTED:
            if (listener) listener->onChannelDisconnected(this, mode);
            if (!medium_) break;
            if (previousState == CONNECTED || previousState == DISCONNECTED ||
                previousState == STATEIDLE) {
                medium_->onChannelDisconnected(this);
            } else {
                medium_->onChannelRefused(this, mode == DISCONNECTEDMASTERSLAVECONFLICT);
            }
            break;
        case STATEIDLE:
            if (listener) listener->onChannelIdle(this, mode);
            if (medium_) {
                if (previousState == OFFERING || previousState == STATE_CREATED) {
                    medium_->onChannelRefused(this, mode == DISCONNECTEDMASTERSLAVECONFLICT);
                } else if (previousState == CONNECTED || previousState == STATEIDLE) {
                    medium_->onChannelDisconnected(this);
                }
                medium_->onChannelReleased(this);
            }
            if (counted_.exchange(false)) {
                UniRef<TlcMediumOwner> call = medium_ ? medium_->getCall() : nullptr;
                if (call) call->onChannelIdle();
            }
            // Only once, however often STATEIDLE is reported.
            if (previousState != STATEIDLE) release();
            break;
        default:
            logger_->error("%s: unknown channel state: %d", getName().c_str(), state);
            break;
    }
}

bool TlcChannel::post(int methodId, int v1, int v2, int v3) {
    if (!medium_) return false;
    auto context = std::make_unique<MethodContext>(methodId, v1);
    context->value2 = v2;
    context->value3 = v3;
    context->target = UniRef<ReferencedObject>(this);
    return medium_->postToCall(std::move(context));
}

void TlcChannel::close() {
    post(TlcChannel_Close);
}

void TlcChannel::handleStateChanged(int state, int mode) {
    if (!medium_) return;
    UniRef<TlcMediumOwner> call = medium_->getCall();
    if (!call) return;
    if (call->isCallThread()) {
        handle_stateChanged(state, mode);
    } else {
        post(TlcChannel_HandleStateChanged, state, mode);
    }
}

void TlcChannel::setActive(bool active) {
    if (getState() != CONNECTED) return;
    handle_stateChanged(CONNECTED, active ? CONNECTEDACTIVE : CONNECTEDINACTIVE);
}

bool TlcChannel::forgetCall() {
    return counted_.exchange(false);
}

void TlcChannel::executeMethod(MethodContext& context) {
    TlcChannel* channel = context.targetAs<TlcChannel>();
    if (!channel) return;
    switch (context.id) {
        case TlcChannel_Close:
            channel->handle_close();
            return;
        case TlcChannel_HandleStateChanged:
            channel->handle_stateChanged(context.value, context.value2);
            return;
        default:
            break;
    }
    if (channel->isInput()) {
        auto* in = static_cast<TlcInChannel*>(channel);
        switch (context.id) {
            case TlcChannel_requestChangeBitrate:
                in->handle_requestChangeBitrate(context.value);
                break;
            case TlcChannel_requestFastUpdate:
                in->handle_requestFastUpdate();
                break;
            case TlcChannel_requestFastUpdateGOB:
                in->handle_requestFastUpdateGOB(context.value, context.value2);
                break;
            case TlcChannel_requestFastUpdateMB:
                in->handle_requestFastUpdateMB(context.value, context.value2, context.value3);
                break;
            case TlcInChannel_Answer:
                in->handle_answer();
                break;
            default:
                break;
        }
        return;
    }
    if (context.id == TlcOutChannel_Open) {
        auto* out = static_cast<TlcOutChannel*>(channel);
        if (!out->handle_open() && out->getMedium()) {
            out->getMedium()->resolveNegotiableElements(
                0,
                TlcNegotiableState::ELEMENT_DIRECTION | TlcNegotiableState::ELEMENT_CAPABILITY_OUT,
                0);
        }
    }
}

void TlcInChannel::answer() {
    post(TlcInChannel_Answer);
}
void TlcInChannel::requestChangeBitrate(int bps) {
    post(TlcChannel_requestChangeBitrate, bps);
}
void TlcInChannel::requestFastUpdate() {
    post(TlcChannel_requestFastUpdate);
}
void TlcInChannel::requestFastUpdateGOB(int first, int count) {
    post(TlcChannel_requestFastUpdateGOB, first, count);
}
void TlcInChannel::requestFastUpdateMB(int a, int b, int c) {
    post(TlcChannel_requestFastUpdateMB, a, b, c);
}

void TlcOutChannel::open() {
    post(TlcOutChannel_Open);
}

int TlcOutChannel::onFastUpdateRequest() {
    if (getState() != CONNECTED) return -1;
    if (TlcChannelListener* listener = currentListener()) listener->onFastUpdate(this);
    if (getMedium()) getMedium()->onFastUpdateRequested();
    return 0;
}

int TlcOutChannel::onFastUpdateGOBRequest(int first, int count) {
    if (getState() != CONNECTED) return -1;
    if (TlcChannelListener* listener = currentListener()) {
        listener->onFastUpdateGOB(this, first, count);
    }
    if (getMedium()) getMedium()->onFastUpdateRequested();
    return 0;
}

int TlcOutChannel::onFastUpdateMBRequest(int a, int b, int c) {
    if (getState() != CONNECTED) return -1;
    if (TlcChannelListener* listener = currentListener()) listener->onFastUpdateMB(this, a, b, c);
    if (getMedium()) getMedium()->onFastUpdateRequested();
    return 0;
}

int TlcOutChannel::onChangeBitrateRequest(int bps) {
    if (getState() != CONNECTED) return -1;
    setLastRequestedBitrate(bps);
    if (TlcChannelListener* listener = currentListener()) listener->onBitrateChange(this, bps);
    if (getMedium()) getMedium()->onBitrateRequested(bps);
    return 0;
}

TlcChannelListener* TlcChannel::currentListener() const {
    std::lock_guard<UniMutex> guard(channelMutex_);
    return listener_;
}
