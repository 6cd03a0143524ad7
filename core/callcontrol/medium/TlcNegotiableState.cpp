#include "callcontrol/medium/TlcNegotiableState.h"

#include "base/text/UniStrBuf.h"
#include "callcontrol/medium/TlcMedium.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"

namespace {

template <typename T>
T* cloneOrNull(const T* object) {
    return object ? object->clone() : nullptr;
}

}  // namespace

TlcNegotiableState::TlcNegotiableState(const CapSet* capSetIn, int direction,
                                       const Capability* capabilityOut)
    : direction_(direction),
      capSetIn_(cloneOrNull(capSetIn)),
      capabilityOut_(cloneOrNull(capabilityOut)) {}

TlcNegotiableState::TlcNegotiableState(const TlcNegotiableState& other)
    : direction_(other.direction_),
      capSetIn_(cloneOrNull(other.capSetIn_)),
      capabilityOut_(cloneOrNull(other.capabilityOut_)) {}

TlcNegotiableState& TlcNegotiableState::operator=(const TlcNegotiableState& other) {
    if (this == &other) return *this;
    // Clones first, so that assigning a record that shares objects is safe.
    CapSet* set = cloneOrNull(other.capSetIn_);
    Capability* capability = cloneOrNull(other.capabilityOut_);
    clear();
    direction_ = other.direction_;
    capSetIn_ = set;
    capabilityOut_ = capability;
    return *this;
}

TlcNegotiableState::~TlcNegotiableState() {
    clear();
}

void TlcNegotiableState::clear() {
    direction_ = DIRECTION_UNSET;
    uniReleaseAndClear(capSetIn_);
    uniReleaseAndClear(capabilityOut_);
}

void TlcNegotiableState::merge(const TlcNegotiableState& other) {
    if (other.capSetIn_) setCapSetIn(other.capSetIn_);
    if (other.capabilityOut_) setCapabilityOut(other.capabilityOut_);
    if (other.hasDirection()) direction_ = other.direction_;
}

bool TlcNegotiableState::isEmpty() const {
    return !hasDirection() && capSetIn_ == nullptr && capabilityOut_ == nullptr;
}

CapSet* TlcNegotiableState::getCapSetIn() const {
    if (capSetIn_) capSetIn_->addRef();
    return capSetIn_;
}

Capability* TlcNegotiableState::getCapabilityOut() const {
    if (capabilityOut_) capabilityOut_->addRef();
    return capabilityOut_;
}

CapSet* TlcNegotiableState::cloneCapSetIn() const {
    return cloneOrNull(capSetIn_);
}

Capability* TlcNegotiableState::cloneCapabilityOut() const {
    return cloneOrNull(capabilityOut_);
}

void TlcNegotiableState::setCapSetIn(const CapSet* set) {
    CapSet* copy = cloneOrNull(set);
    uniReleaseAndClear(capSetIn_);
    capSetIn_ = copy;
}

void TlcNegotiableState::setCapabilityOut(const Capability* capability) {
    Capability* copy = cloneOrNull(capability);
    uniReleaseAndClear(capabilityOut_);
    capabilityOut_ = copy;
}

UniStr TlcNegotiableState::toString(bool verbose) const {
    UniStrBuf text;
    bool first = true;
    auto separate = [&]() {
        if (!first) text.append(", ");
        first = false;
    };
    if (hasDirection()) {
        separate();
        text.append("mediumDir: ");
        text.append(TlcMedium::directionName(direction_));
    }
    if (capSetIn_) {
        separate();
        text.append("capSetIn: ");
        text.append(capSetIn_->toString(verbose, 0));
    }
    if (capabilityOut_) {
        separate();
        text.append("capabilityOut: ");
        text.append(capabilityOut_->toString(verbose));
    }
    return UniStr(text);
}
