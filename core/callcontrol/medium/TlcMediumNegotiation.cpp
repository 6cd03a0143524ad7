// The negotiated side of a medium: its capability sets, output capability
// and the negotiable elements of the call's negotiations.
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "rtp/session/RtpSession.h"

// --- capability sets -------------------------------------------------------------------

CapSet* TlcMedium::getCapSetIn() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return inputCapSet_ ? inputCapSet_->clone() : nullptr;
}

CapSet* TlcMedium::getCapSetOut() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return outputCapSet_ ? outputCapSet_->clone() : nullptr;
}

CapSet* TlcMedium::getInputCapSet() const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (inputCapSet_) inputCapSet_->addRef();
    return inputCapSet_;
}

CapSet* TlcMedium::getOutputCapSet() const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (outputCapSet_) outputCapSet_->addRef();
    return outputCapSet_;
}

CapSet* TlcMedium::getNegotiableCapSetIn() const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (CapSet* set = negotiableState_.getCapSetIn()) return set;
    if (inputCapSet_) inputCapSet_->addRef();
    return inputCapSet_;
}

CapSet* TlcMedium::cloneNegotiableCapSetIn() const {
    UniRef<CapSet> set = UniRef<CapSet>::adopt(getNegotiableCapSetIn());
    return set ? set->clone() : nullptr;
}

bool TlcMedium::isNegotiableCapSetInEmpty() const {
    std::lock_guard<UniMutex> guard(mutex_);
    const CapSet* set = negotiableState_.peekCapSetIn();
    return set == nullptr || set->getCount() == 0;
}

int TlcMedium::getNegotiableDirection() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return negotiableState_.getDirection();
}

bool TlcMedium::isNegotiableRx() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return negotiableState_.hasDirection() && (negotiableState_.getDirection() & DIR_RX);
}

bool TlcMedium::isNegotiableTx() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return negotiableState_.hasDirection() && (negotiableState_.getDirection() & DIR_TX);
}

bool TlcMedium::isProposedRx() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return proposedState_.hasDirection() && (proposedState_.getDirection() & DIR_RX);
}

bool TlcMedium::isProposedTx() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return proposedState_.hasDirection() && (proposedState_.getDirection() & DIR_TX);
}

Capability* TlcMedium::findInputCapability(int payloadType) const {
    if (payloadType < 0 || payloadType >= kPayloadTypeLimit) return nullptr;
    std::lock_guard<UniMutex> guard(mutex_);
    if (const CapSet* set = negotiableState_.peekCapSetIn()) {
        if (Capability* found = set->findByPayloadType(payloadType)) return found;
    }
    return inputCapSet_ ? inputCapSet_->findByPayloadType(payloadType) : nullptr;
}

void TlcMedium::setInputCapSet(const CapSet* set) {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        CapSet* copy = set ? set->clone() : nullptr;
        uniReleaseAndClear(inputCapSet_);
        inputCapSet_ = copy;
    }
    registerInputClockRates();
    notifyListener([set](TlcMediumListener* listener) { listener->onInputCapSetChanged(set); });
}

void TlcMedium::setOutputCapSet(const CapSet* set) {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        CapSet* copy = set ? set->clone() : nullptr;
        uniReleaseAndClear(outputCapSet_);
        outputCapSet_ = copy;
        int flags = 0;
        for (int i = 0; outputCapSet_ && i < outputCapSet_->getCount(); ++i) {
            flags |= static_cast<int>(outputCapSet_->peekAt(i)->getRtcpFlags());
        }
        outputRtcpFlags_.store(flags);
    }
    notifyListener([set](TlcMediumListener* listener) { listener->onOutputCapSetChanged(set); });
}

void TlcMedium::setOutputClockRate(const Capability* capability) {
    if (!capability || !session_) return;
    int payloadType = capability->getExplicitPayloadType();
    if (payloadType < 0) payloadType = capability->getDefaultPayloadType();
    if (payloadType < 0) return;
    const int clockRate = capability->getClockRate() > 0 ? capability->getClockRate()
                                                         : capability->getDefaultClockRate();
    session_->setOutputClockRate(static_cast<unsigned>(payloadType), clockRate);
}

void TlcMedium::registerInputClockRates() {
    if (!session_) return;
    std::lock_guard<UniMutex> guard(mutex_);
    auto registerSet = [this](const CapSet* set) {
        for (int i = 0; set && i < set->getCount(); ++i) {
            const Capability* capability = set->peekAt(i);
            int payloadType = capability->getExplicitPayloadType();
            if (payloadType < 0) payloadType = capability->getDefaultPayloadType();
            if (payloadType < 0) continue;
            const int clockRate = capability->getClockRate() > 0
                                      ? capability->getClockRate()
                                      : capability->getDefaultClockRate();
            session_->setInputClockRate(static_cast<unsigned>(payloadType), clockRate);
        }
    };
    registerSet(inputCapSet_);
    registerSet(negotiableState_.peekCapSetIn());
}

void TlcMedium::setOutputCapability(const Capability* capability) {
    int limit = -1;
    if (capability && capability->getMaxBitRate() >= 0) limit = capability->getMaxBitRate() * 100;
    maxCapabilityOutput_.store(limit);
    const int previous = getMaxOutput();
    computeMaxOutputBitrate();
    setOutputClockRate(capability);
    setSuggestedCapabilityOut(capability);
    const int current = getMaxOutput();
    notifyListener([capability, previous, current](TlcMediumListener* listener) {
        listener->onOutputCapabilityChanged(capability);
        if (current != previous) listener->onMaxBitrateOutChanged(current);
    });
}

// --- negotiation --------------------------------------------------------------------------

void TlcMedium::applyProposedNegotiableState() {
    bool directionSame = false;
    bool capabilitySame = false;
    bool capSetSame = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        negotiableState_.merge(proposedState_);
        proposedState_.clear();
        directionSame =
            negotiableState_.hasDirection() && negotiableState_.getDirection() == getDirection();
        if (const Capability* wanted = negotiableState_.peekCapabilityOut()) {
            UniRef<Capability> current = UniRef<Capability>::adopt(getSuggestedCapabilityOut());
            capabilitySame = current && current->getType() == wanted->getType() &&
                             current->compare(*wanted, 0) == Capability::COMPARE_EQUAL;
        }
        if (const CapSet* wanted = negotiableState_.peekCapSetIn()) {
            capSetSame = inputCapSet_ && inputCapSet_->getCount() == wanted->getCount();
            for (int i = 0; capSetSame && i < wanted->getCount(); ++i) {
                const Capability* mine = inputCapSet_->peekAt(i);
                const Capability* theirs = wanted->peekAt(i);
                capSetSame = mine->getType() == theirs->getType() &&
                             mine->compare(*theirs, 0) == Capability::COMPARE_EQUAL;
            }
        }
    }
    if (directionSame) resolveNegotiableElements(TlcNegotiableState::ELEMENT_DIRECTION, 0, 0);
    if (capabilitySame) resolveNegotiableElements(TlcNegotiableState::ELEMENT_CAPABILITY_OUT, 0, 0);
    if (capSetSame) resolveNegotiableElements(TlcNegotiableState::ELEMENT_CAPSET_IN, 0, 0);
}

void TlcMedium::resolveNegotiableElements(int accepted, int rejected, int retriable) {
    const int any = accepted | rejected | retriable;
    UniRef<CapSet> acceptedSet;
    bool becameEmpty = false;
    int rejectedMask = 0;
    int retriableMask = 0;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        constexpr int kDirection = TlcNegotiableState::ELEMENT_DIRECTION;
        if (negotiableState_.hasDirection() && (any & kDirection)) {
            if ((rejected | retriable) & kDirection) {
                rejectedMask_ |= rejected & kDirection;
                retriableMask_ |= retriable & kDirection;
                const int direction = getDirection();
                if (!(direction & DIR_RX)) {
                    if (provisionalRxRequest_.load() != -1 ||
                        provisionalRxRequestImpl_.load() != -1) {
                        logger_->debug(
                            "Resetting provisional req bitrate status (%d impl=%d) because RX "
                            "negotiation failed.",
                            provisionalRxRequest_.load(), provisionalRxRequestImpl_.load());
                    }
                    resetProvisionalRx();
                }
                if (!(direction & DIR_TX)) {
                    if (lastRequestedTxBitrate_.load() != -1 ||
                        lastRequestedTxBitrateImpl_.load() != -1) {
                        logger_->debug(
                            "Resetting provisional req bitrate status (%d impl=%d) because TX "
                            "negotiation failed.",
                            lastRequestedTxBitrate_.load(), lastRequestedTxBitrateImpl_.load());
                    }
                    resetRequestedTx();
                }
            }
            negotiableState_.clearDirection();
        }
        constexpr int kCapSet = TlcNegotiableState::ELEMENT_CAPSET_IN;
        if (negotiableState_.peekCapSetIn() && (any & kCapSet)) {
            if ((rejected | retriable) & kCapSet) {
                rejectedMask_ |= rejected & kCapSet;
                retriableMask_ |= retriable & kCapSet;
            } else if (accepted & kCapSet) {
                acceptedSet = UniRef<CapSet>::adopt(negotiableState_.getCapSetIn());
            }
            negotiableState_.setCapSetIn(nullptr);
        }
        constexpr int kCapability = TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
        if (negotiableState_.peekCapabilityOut() && (any & kCapability)) {
            rejectedMask_ |= rejected & kCapability;
            retriableMask_ |= retriable & kCapability;
            negotiableState_.setCapabilityOut(nullptr);
        }
        if (negotiableState_.isEmpty()) {
            becameEmpty = true;
            rejectedMask = rejectedMask_;
            retriableMask = retriableMask_;
            rejectedMask_ = 0;
            retriableMask_ = 0;
        }
    }
    if (acceptedSet) setInputCapSet(acceptedSet.get());
    if (!becameEmpty) return;
    notifyListener([rejectedMask, retriableMask](TlcMediumListener* listener) {
        listener->onNegotiableElementRejected(rejectedMask, retriableMask);
    });
    UniRef<TlcMediumOwner> call = getCall();
    if (call) call->completeNegotiableElements(0, 0, 0);
}

void TlcMedium::notifyNegotiableElementsMask() {
    int mask;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        mask = getNegotiableElementsMask();
    }
    notifyListener(
        [mask](TlcMediumListener* listener) { listener->onNegotiableElementsChanged(mask); });
}

TlcNegotiableState TlcMedium::getNegotiableState() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return negotiableState_;
}

TlcNegotiableState TlcMedium::getProposedNegotiableState() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return proposedState_;
}

bool TlcMedium::isNegotiableStateEmpty() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return negotiableState_.isEmpty();
}

void TlcMedium::setNegotiableDirection(int direction) {
    std::lock_guard<UniMutex> guard(mutex_);
    negotiableState_.setDirection(direction);
}
