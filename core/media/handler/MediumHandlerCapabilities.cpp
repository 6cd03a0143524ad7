// Capabilities and negotiation: which capabilities the handler takes in and
// sends, the choice of the output capability under the media encryption
// policy, the proposals made to the medium and the retries of rejected ones.
#include "base/logging/UniLogger.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"

namespace {

// A capability's crypto suites say which security it needs: none (0) takes
// whatever the medium uses, the NONE suite alone is plain RTP, any other
// suite SRTP. As a mask of the medium's security kinds:
int securityKindsOf(uint32_t suites) {
    // The two tests are independent: NONE together with a real suite gives both kinds, so such a
    // capability fits a medium that allows either one.
    int kinds = 0;
    if (suites & static_cast<uint32_t>(TlcMedium::SUITE_NONE)) kinds |= TlcMedium::SECURITY_RTP;
    if (suites & ~static_cast<uint32_t>(TlcMedium::SUITE_NONE)) kinds |= TlcMedium::SECURITY_SRTP;
    return kinds;
}

bool isUnencrypted(uint32_t suites) {
    // An exact comparison, not a bit test: NONE offered beside a real suite can still be encrypted
    // and does not count as unencrypted.
    return suites == uint32_t(TlcMedium::SUITE_NONE);
}

UniStr setText(const CapSet* set) {
    return set ? set->toString(false, 0) : UniStr("NULL");
}

const char* txCodecSampleName(const Capability& capability) {
    switch (capability.getClass()) {
        case Capability::CLASS_AUDIO:
            return "audio.tx.codec";
        case Capability::CLASS_VIDEO:
            return "video.tx.codec";
        default:
            // No sample name means that onOutputCapabilityChanged() records no codec for this
            // class.
            return nullptr;
    }
}

// The negotiable elements, in the order their rejections are reported, with
// the retry bit each leaves (0: none).
struct RejectableElement {
    // A single bit of the element masks, so an entry can be tested against a mask and cleared from
    // it.
    int element;
    int retryBit;
    const char* warning;
};
constexpr RejectableElement kRejectableElements[] = {
    {TlcNegotiableState::ELEMENT_CAPABILITY_OUT, 0,
     "%s: Proposed OUTPUT Capability was rejected (%sretriable)."},
    {TlcNegotiableState::ELEMENT_CAPSET_IN, MediumHandler::RETRY_CAPSET_IN,
     "%s: Proposed INPUT CapSet was rejected (%sretriable)."},
    {TlcNegotiableState::ELEMENT_DIRECTION, MediumHandler::RETRY_DIRECTION,
     "%s: Proposed medium direction was rejected (%sretriable)."},
};

}  // namespace

// ---- acceptance ---------------------------------------------------------------------------

bool MediumHandler::acceptsInputCapability(const Capability* capability) const {
    if (!capability) return false;
    const int kinds = securityKindsOf(capability->getCryptoSuites());
    // A capability without suites skips this test, since it leaves the security to the medium. One
    // with suites needs at least one kind that the medium allows.
    if (kinds != 0 && (kinds & medium_->getAllowedSecurityMask()) == 0) return false;
    // Types and the owner's media types are bit masks, so sharing one bit is enough.
    return (capability->getType() & getOwner()->getInputMediaTypes()) != 0;
}

bool MediumHandler::acceptsOutputCapability(const Capability* capability,
                                            bool requireEncryption) const {
    if (!capability) return false;
    const uint32_t suites = capability->getCryptoSuites();
    if (suites != 0) {
        // Refuses just the capability whose sole suite is NONE. One that names no suite at all
        // still passes here; findBestOutputCapability() has its own switch for that case.
        if (requireEncryption && isUnencrypted(suites)) return false;
        if ((securityKindsOf(suites) & medium_->getAllowedSecurityMask()) == 0) return false;
    }
    return (capability->getType() & getOwner()->getOutputMediaTypes()) != 0;
}

// ---- the output capability -----------------------------------------------------------------

const Capability* MediumHandler::findBestOutputCapability(const CapSet& set, bool requireEncryption,
                                                          bool refuseClear) const {
    // The handler's class order outranks the far end's order, which decides within a class. With
    // classes A then B and a far-end set of b1, a1, a2, the answer is a1. The returned pointer
    // belongs to the set and is valid only as long as the set is.
    const int classes = getCapabilityClassCount();
    for (int index = 0; index < classes; ++index) {
        const int mask = getCapabilityClass(index);
        for (int i = 0; i < set.getCount(); ++i) {
            const Capability* capability = set.peekAt(i);
            if (!(capability->getType() & mask)) continue;
            // Used for a plain transport under a required policy, where a capability that names no
            // security would go out unencrypted.
            if (refuseClear && capability->getCryptoSuites() == 0) continue;
            if (acceptsOutputCapability(capability, requireEncryption)) return capability;
        }
    }
    return nullptr;
}

Capability* MediumHandler::chooseOutputCapabilityFrom(const CapSet* set) const {
    if (!set) return nullptr;
    const int policy = medium_->getEncryptionPolicy();
    const Capability* best = nullptr;
    if (policy == TlcMedium::POLICY_ENABLED) {
        // Encryption is preferred, not demanded: the second search runs only when the first finds
        // nothing, and then admits capabilities whose single suite is NONE.
        best = findBestOutputCapability(*set, true, false);
        if (!best) best = findBestOutputCapability(*set, false, false);
    } else if (policy == TlcMedium::POLICY_REQUIRED) {
        // A capability that names no security is sent as the transport
        // carries it: over a plain transport (a plain answer taken before
        // the policy was required) it would go in clear.
        const bool plainTransport = !isTransportEncrypted();
        best = findBestOutputCapability(*set, true, plainTransport);
        if (!best && plainTransport && set->getCount() > 0) {
            logger_->warn(
                "%s: Media encryption is REQUIRED and the transport %s is not "
                "encrypted: no OUTPUT capability chosen.",
                name(), TlcMedium::transportProtocolName(medium_->getTransportProtocol()));
        }
    } else {
        best = findBestOutputCapability(*set, false, false);
    }
    if (!best) return nullptr;
    // The choice points into the far end's set, which the caller may drop at once, as
    // chooseOutputCapability() does. The caller therefore gets a copy that it owns, or null if the
    // final check turns it down.
    auto clone = UniRef<Capability>::adopt(best->clone());
    // The caller takes the clone's reference when it is accepted.
    return acceptsChosenOutputCapability(clone.get()) ? clone.release() : nullptr;
}

Capability* MediumHandler::chooseOutputCapability() const {
    // The local reference releases the medium's set on return, while the chosen copy lives on with
    // the caller.
    UniRef<CapSet> set = UniRef<CapSet>::adopt(medium_->getCapSetOut());
    return chooseOutputCapabilityFrom(set.get());
}

UniRef<Capability> MediumHandler::getOutputCapability() const {
    std::lock_guard<std::mutex> guard(capabilityMutex_);
    return outputCapability_;
}

int MediumHandler::negotiableElements() const {
    // The medium reads its protocol's state under its data mutex; its
    // reports never hold that mutex, so taking it here is safe.
    std::lock_guard<TlcMedium> guard(*medium_);
    return medium_->getNegotiableElementsMask();
}

// ---- the far end's sets and the medium's choice ---------------------------------------------

void MediumHandler::onInputCapSetChanged(const CapSet* set) {
    if (!set) {
        logger_->warn("%s: INPUT capability set changed to NULL.", name());
    } else if (set->getCount() == 0) {
        logger_->warn("%s: INPUT capability set changed (empty).", name());
    } else {
        logger_->info("%s: INPUT capability set changed to %s.", name(), setText(set).c_str());
    }
}

void MediumHandler::onOutputCapSetChanged(const CapSet* set) {
    // Read before the capability lock is taken, so the medium's lock is never acquired inside it
    // here.
    const bool directionNegotiable =
        (negotiableElements() & TlcNegotiableState::ELEMENT_DIRECTION) != 0;
    {
        std::lock_guard<std::mutex> guard(capabilityMutex_);
        // Nothing is being sent, no output capability exists and the direction can't be proposed
        // yet, so the set is parked. If any of the three fails, the set is handled at once.
        if (!transmitting_.load() && !outputCapability_ && !directionNegotiable) {
            logger_->info(
                "%s: Cannot negotiate medium direction yet. Delaying OUTPUT capability "
                "set %s.",
                name(), setText(set).c_str());
            // Keeps a copy, because the set is the caller's. A newer set that arrives while
            // waiting replaces the parked one.
            pendingOutputCapSet_ = UniRef<CapSet>::adopt(set ? set->clone() : nullptr);
            return;
        }
    }
    logger_->info("%s: OUTPUT capability set changed to %s.", name(), setText(set).c_str());
    UniRef<Capability> capability = UniRef<Capability>::adopt(chooseOutputCapabilityFrom(set));
    const bool presentation = mediumType_ == TlcMedium::VIDEO_H239;
    if (capability) {
        // Starts with the direction unset, so for a presentation medium the proposal carries just
        // the output capability. Other media ask for both directions in the same proposal.
        TlcNegotiableState state(nullptr, TlcNegotiableState::DIRECTION_UNSET, capability.get());
        if (presentation) {
            getOwner()->setPresentationSwitch();
        } else {
            state.setDirection(TlcMedium::DIR_RXTX);
        }
        medium_->proposeNegotiableState(state);
        getOwner()->setCapabilitiesPending();
    } else if (presentation && getOwner()->isPresentationTokenOwned()) {
        getOwner()->endPresentationAsFailed();
    }
}

void MediumHandler::onNegotiableElementsChanged(int mask) {
    if (!(mask & TlcNegotiableState::ELEMENT_DIRECTION)) return;
    UniRef<CapSet> pending;
    {
        std::lock_guard<std::mutex> guard(capabilityMutex_);
        // Taken out under the lock and applied after it is released, because
        // onOutputCapSetChanged() locks the same non-recursive mutex. Emptying the member also
        // keeps the set from being applied twice.
        pending = std::move(pendingOutputCapSet_);
        pendingOutputCapSet_ = UniRef<CapSet>();
    }
    if (!pending) return;
    logger_->info("%s: Applying pending OUTPUT capability set.", name());
    // Runs the whole change again, through a derived class's handling too where that overrides it.
    // If the direction is no longer negotiable by then, the set is parked once more.
    onOutputCapSetChanged(pending.get());
}

void MediumHandler::onOutputCapabilityChanged(const Capability* capability) {
    UniRef<Capability> copy;
    if (capability) {
        if (measureRepo_->isEnabled()) {
            if (const char* sample = txCodecSampleName(*capability)) {
                measureRepo_->pushText(sample, capability->getName().c_str());
            }
        }
        logger_->info("%s: OUTPUT Capability changed: %s.", name(),
                      capability->toString(false).c_str());
        // Cloned before the lock is taken, which leaves a plain assignment inside it. Readers in
        // getOutputCapability() therefore get either the old capability or the complete new one.
        copy = UniRef<Capability>::adopt(capability->clone());
    } else {
        logger_->warn("%s: OUTPUT Capability changed: NULL.", name());
    }
    {
        std::lock_guard<std::mutex> guard(capabilityMutex_);
        outputCapability_ = copy;
    }
    const int direction = medium_->getDirection();
    // A presentation medium updates its transmit events only when its direction includes sending.
    // Other media do so on each change, so losing the capability is noticed as well.
    if ((direction & TlcMedium::DIR_TX) || mediumType_ != TlcMedium::VIDEO_H239) {
        updateTransmitEvents(direction);
    }
}

void MediumHandler::onInputCapabilityChanged(const Capability* capability) {
    if (capability) {
        logger_->info("%s: INPUT Capability changed: %s.", name(),
                      capability->toString(false).c_str());
    } else {
        logger_->info("%s: INPUT Capability changed: NULL.", name());
    }
    // A null capability is passed on too, both to the tag and to the medium, so the previous
    // codec's values don't linger.
    inputCodecTag_.store(MediumCodecTag::of(capability));
    medium_->setMaxCapabilityInput(capability);
}

void MediumHandler::setNoCapabilities(const CapSet* set) {
    // A missing set and an empty one count the same.
    noCapabilities_.store(!set || set->getCount() == 0);
}

// ---- rejected proposals ---------------------------------------------------------------------

void MediumHandler::onNegotiableElementRejected(int rejectedMask, int retriableMask) {
    // Working copies: each known element is reported and its bit cleared from both, so whatever is
    // left at the end is an element the table doesn't know and is logged as an error.
    int rejected = rejectedMask;
    int retriable = retriableMask;
    for (const RejectableElement& element : kRejectableElements) {
        if (!((rejected | retriable) & element.element)) continue;
        logger_->warn(element.warning, name(), (retriable & element.element) ? "" : "not ");
        retryMask_.fetch_or(element.retryBit);
        rejected &= ~element.element;
        retriable &= ~element.element;
    }
    if (rejected) logger_->error("%s: Unknown negotiable element rejected %x.", name(), rejected);
    if (retriable) {
        logger_->error("%s: Unknown negotiable element retriable %x.", name(), retriable);
    }
}

bool MediumHandler::retryRejectedProposals() {
    const int mask = retryMask_.load();
    // The retry bits are compared directly with the medium's element mask, so the RETRY_ constants
    // have to match the element bits they stand for. If none of the waiting elements is negotiable
    // now, the mask is kept for a later call.
    if (mask == 0 || (mask & negotiableElements()) == 0) return false;
    TlcNegotiableState state;
    if (mask & RETRY_CAPSET_IN) {
        UniRef<CapSet> set =
            UniRef<CapSet>::adopt(getOwner()->getCapSetForUnrecognisedInput(mediumType_));
        // When the owner has no set to offer, an empty one is proposed, so the state still carries
        // an input set.
        if (!set) set = UniRef<CapSet>::adopt(new CapSet());
        state.setCapSetIn(set.get());
    }
    // A presentation medium never asks for both directions here, in line with
    // onOutputCapSetChanged().
    if ((mask & RETRY_DIRECTION) && mediumType_ != TlcMedium::VIDEO_H239) {
        state.setDirection(TlcMedium::DIR_RXTX);
    }
    medium_->proposeNegotiableState(state);
    retryMask_.store(0);
    return true;
}
