#include "capability/CapSet.h"

#include <climits>

#include "base/text/UniStrBuf.h"
#include "capability/detail/CapSetMatch.h"
#include "capability/detail/CapabilityVideoAccess.h"
#include "capability/detail/ReferencedList.h"

CapSet::CapSet(CapDesc* owner) : owner_(owner) {}

CapSet::~CapSet() {
    for (int i = 0; i < caps_.size(); ++i) caps_[i]->release();
}

bool CapSet::rolesPass(int roles, int roleMask) {
    if (roleMask < 0) return true;
    if (roleMask == 0) return roles < 1;
    return roles >= 0 && (roles & roleMask) != 0;
}

int CapSet::getTypes(int classMask, int direction) const {
    int types = 0;
    for (int i = 0; i < caps_.size(); ++i) {
        const Capability* cap = caps_[i];
        if (classMask != 0 && (cap->getClass() & classMask) == 0) continue;
        if (direction != 0 && cap->getDirection() != direction) continue;
        types |= cap->getType();
    }
    return types;
}

int CapSet::getVideoTypes(int roleMask, int direction) const {
    int types = 0;
    for (int i = 0; i < caps_.size(); ++i) {
        const Capability* cap = caps_[i];
        if (cap->getClass() != Capability::CLASS_VIDEO) continue;
        if (direction != 0 && cap->getDirection() != direction) continue;
        if (!rolesPass(uni_detail::capabilityH239Roles(*cap), roleMask)) continue;
        types |= cap->getType();
    }
    return types;
}

int CapSet::getVideoFormats(int typeMask) const {
    int formats = 0;
    for (int i = 0; i < caps_.size(); ++i) {
        const Capability* cap = caps_[i];
        if (cap->getClass() != Capability::CLASS_VIDEO || (cap->getType() & typeMask) == 0) {
            continue;
        }
        formats |= uni_detail::capabilityVideoFormats(*cap);
    }
    return formats;
}

int CapSet::getMaxBitRateBps() const {
    int maxRate = 0;
    for (int i = 0; i < caps_.size(); ++i) {
        const int rate = caps_[i]->getMaxBitRate();
        if (rate > maxRate) maxRate = rate;
    }
    // Rates come from peers and JSON: saturate rather than overflow.
    if (maxRate > INT_MAX / 100) return INT_MAX;
    return maxRate * 100;
}

CapSet* CapSet::match(const CapSet& other) const {
    CapSet* result = new CapSet(nullptr);
    for (int i = 0; i < caps_.size(); ++i) {
        const Capability* own = caps_[i];
        for (int j = 0; j < other.caps_.size(); ++j) {
            const Capability* theirs = other.caps_[j];
            if (theirs->getType() != own->getType()) continue;
            Capability* candidate = own->clone();
            if (uni_detail::narrowMatchCandidate(*candidate, *theirs) &&
                !result->holdsEqual(*candidate)) {
                result->add(candidate);
            }
            candidate->release();
        }
    }
    return result;
}

bool CapSet::holdsEqual(const Capability& candidate) const {
    for (int i = 0; i < caps_.size(); ++i) {
        const Capability* held = caps_[i];
        if (held->getType() == candidate.getType() && held->compare(candidate, 0) == 0) {
            return true;
        }
    }
    return false;
}

UniStr CapSet::toString(bool verbose, int indent) const {
    UniStrBuf out;
    if (verbose) {
        out.append("CapSet[");
        out.append(static_cast<const void*>(this));
        out.append("]\n");
        for (int i = 0; i < caps_.size(); ++i) {
            for (int k = 0; k < indent; ++k) out.append(' ');
            out.append(i);
            out.append(": ");
            out.append(caps_[i]->toString(true));
            out.append('\n');
        }
        return UniStr(out);
    }
    out.append("{ ");
    for (int i = 0; i < caps_.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(caps_[i]->toString(false));
    }
    out.append(" }");
    return UniStr(out);
}

JSON_array CapSet::toJSON() const {
    JSON_array array;
    for (int i = 0; i < caps_.size(); ++i) array.add(caps_[i]->toJSON());
    return array;
}

CapSet* CapSet::clone() const {
    CapSet* copy = new CapSet(nullptr);
    for (int i = 0; i < caps_.size(); ++i) {
        Capability* cap = caps_[i]->clone();
        copy->add(cap);
        cap->release();
    }
    return copy;
}

Capability* CapSet::getAt(int index) const {
    return uni_detail::getReferenced(caps_, index);
}

Capability* CapSet::peekAt(int index) const {
    return uni_detail::peekReferenced(caps_, index);
}

bool CapSet::add(Capability* cap) {
    return uni_detail::addReferenced(caps_, cap);
}

Capability* CapSet::findByType(int type) const {
    for (int i = 0; i < caps_.size(); ++i) {
        if (caps_[i]->getType() == type) return getAt(i);
    }
    return nullptr;
}

Capability* CapSet::findByPayloadType(int payloadType) const {
    for (int i = 0; i < caps_.size(); ++i) {
        if (caps_[i]->getPayloadType() == payloadType) return getAt(i);
    }
    return nullptr;
}

template <typename Predicate>
int CapSet::removeIf(Predicate pick) {
    int kept = 0;
    const int count = caps_.size();
    for (int i = 0; i < count; ++i) {
        Capability* cap = caps_[i];
        if (pick(*cap)) {
            cap->release();
        } else {
            caps_[kept++] = cap;
        }
    }
    while (caps_.size() > kept) caps_.removeAt(caps_.size() - 1);
    return count - kept;
}

int CapSet::removeByType(int type) {
    return removeIf([type](const Capability& cap) { return cap.getType() == type; });
}

int CapSet::removeByClass(int mediaClass) {
    return removeIf([mediaClass](const Capability& cap) { return cap.getClass() == mediaClass; });
}

int CapSet::removeByRoles(int roleMask) {
    return removeIf([roleMask](const Capability& cap) {
        if (cap.getClass() != Capability::CLASS_VIDEO) return false;
        return rolesPass(uni_detail::capabilityH239Roles(cap), roleMask);
    });
}

void CapSet::setCryptoSuites(uint32_t suites) {
    for (int i = 0; i < caps_.size(); ++i) caps_[i]->setCryptoSuites(suites);
}

bool CapSet::equals(const CapSet& other, int mask) const {
    if (&other == this) return true;
    if (other.caps_.size() != caps_.size()) return false;
    for (int i = 0; i < caps_.size(); ++i) {
        const Capability* mine = caps_[i];
        const Capability* theirs = other.caps_[i];
        if (mine->getType() != theirs->getType()) return false;
        if (theirs->compare(*mine, mask) != Capability::COMPARE_EQUAL) return false;
    }
    return true;
}
