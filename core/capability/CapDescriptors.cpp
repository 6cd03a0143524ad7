/*
 * Holds the alternative descriptors of one party and offers the work negotiation needs on them:
 * searching, filtering, copying, numbering and intersecting. Most searches and the numbering go
 * through forEachCap(), which walks descriptors, then sets, then capabilities, so "first" means
 * first in that nested order. The combined queries and the removals instead hand the question down
 * one level to CapDesc, which hands it on to its sets. New objects start with the caller's
 * reference; whatever is put into a list gets a reference of the list's own, so the builders
 * release theirs after adding.
 */
#include "capability/CapDescriptors.h"

#include "capability/CapDesc.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideo.h"
#include "capability/detail/ReferencedList.h"

using uni_detail::orOverElements;

namespace {

// The lowest payload type of the dynamic range, and the highest RTP allows.
constexpr int kFirstDynamicPayloadType = 96;
constexpr int kLastPayloadType = 127;

// The RTP/AVP payload types that RFC 6184 registered for H.264 extensions are
// also known under the ITU numbering of the same extended capabilities.
double canonicalExtendedCap(double value) {
    // These are exact floating-point comparisons: they match a value written as the same literal,
    // but a value computed by arithmetic may differ in its last bits and pass through unchanged.
    if (value == 6184.0) return 3984.0;
    if (value == 6184.1) return 3984.1;
    if (value == 6184.2) return 3984.2;
    return value;
}

}  // namespace

CapDescriptors::CapDescriptors() = default;

CapDescriptors::~CapDescriptors() {
    uni_detail::releaseAll(descriptors_);
}

int CapDescriptors::getCount() const {
    return descriptors_.size();
}

bool CapDescriptors::add(CapDesc* desc) {
    return uni_detail::addReferenced(descriptors_, desc);
}

CapDesc* CapDescriptors::peekAt(int index) const {
    return uni_detail::peekReferenced(descriptors_, index);
}

CapDesc* CapDescriptors::getAt(int index) const {
    return uni_detail::getReferenced(descriptors_, index);
}

bool CapDescriptors::removeAt(int index) {
    return uni_detail::removeReferenced(descriptors_, index);
}

// Calls visit(cap) for every capability over all descriptors and sets, in
// order, until it answers true; answers the capability it stopped at.
template <typename Visit>
Capability* CapDescriptors::forEachCap(Visit visit) const {
    // The pointers are borrowed and the counts are read again on each round, so a visitor may
    // change a capability, as assignPayloadTypes() does, but must not add or remove elements
    // during the walk.
    for (int d = 0; d < getCount(); ++d) {
        const CapDesc* desc = peekAt(d);
        for (int s = 0; s < desc->getCount(); ++s) {
            const CapSet* set = desc->peekAt(s);
            for (int c = 0; c < set->getCount(); ++c) {
                Capability* cap = set->peekAt(c);
                if (visit(cap)) return cap;
            }
        }
    }
    return nullptr;
}

CapDescriptors* CapDescriptors::clone() const {
    CapDescriptors* copy = new CapDescriptors();
    copy->number_ = number_;
    for (int i = 0; i < kMaxExtendedCaps; ++i) copy->extendedCaps_[i] = extendedCaps_[i];
    UniStr name("Clone of ");
    name += name_;
    copy->name_ = name;
    for (int d = 0; d < getCount(); ++d) {
        const CapDesc* desc = peekAt(d);
        CapDesc* descCopy = new CapDesc();
        for (int s = 0; s < desc->getCount(); ++s) {
            // The set is cloned rather than added as it is, because sharing it would let a later
            // removal or payload type assignment on the copy reach the original.
            CapSet* setCopy = desc->peekAt(s)->clone();
            // The cloned set needs the new descriptor as its owner, not the descriptor it was
            // copied from.
            setCopy->setOwner(descCopy);
            descCopy->add(setCopy);
            setCopy->release();
        }
        copy->add(descCopy);
        descCopy->release();
    }
    return copy;
}

int CapDescriptors::removeByType(int type) {
    // Removal cascades upwards: if the only capability of a descriptor's only set goes, the set is
    // dropped, then the descriptor, and the answer is still 1, since capabilities are counted and
    // not containers.
    return uni_detail::removeDroppingEmpty(
        *this, [type](CapDesc& desc) { return desc.removeByType(type); });
}

int CapDescriptors::removeByClass(int capClass) {
    return uni_detail::removeDroppingEmpty(
        *this, [capClass](CapDesc& desc) { return desc.removeByClass(capClass); });
}

int CapDescriptors::removeByRoles(int roleMask) {
    return uni_detail::removeDroppingEmpty(
        *this, [roleMask](CapDesc& desc) { return desc.removeByRoles(roleMask); });
}

bool CapDescriptors::containsType(int type) const {
    // Here 0 is compared like any other type, whereas find() and the collect methods take 0 as "no
    // filter".
    return forEachCap([type](const Capability* cap) { return cap->getType() == type; }) != nullptr;
}

bool CapDescriptors::containsClass(int capClass) const {
    return forEachCap([capClass](const Capability* cap) { return cap->getClass() == capClass; }) !=
           nullptr;
}

int CapDescriptors::getTypes(int classMask, int direction) const {
    return orOverElements(*this,
                          [&](const CapDesc& desc) { return desc.getTypes(classMask, direction); });
}

int CapDescriptors::getVideoTypes(int roleMask, int direction) const {
    return orOverElements(
        *this, [&](const CapDesc& desc) { return desc.getVideoTypes(roleMask, direction); });
}

int CapDescriptors::getVideoFormats(int typeMask) const {
    return orOverElements(
        *this, [typeMask](const CapDesc& desc) { return desc.getVideoFormats(typeMask); });
}

UniStr CapDescriptors::getTypesText() const {
    return Capability::typeMaskToString(getTypes(0, 0));
}

int CapDescriptors::getMaxBitRateBps() const {
    // Descriptors are alternatives, so their rates are not added up: one needing 64000 + 2000000
    // and another needing 64000 give 2064000.
    int largest = 0;
    for (int i = 0; i < getCount(); ++i) {
        const int bps = peekAt(i)->getMaxBitRateBps();
        if (bps > largest) largest = bps;
    }
    return largest;
}

namespace {

bool passesFilters(const Capability& cap, int type, int direction) {
    // A filter of 0 lets everything through; otherwise the value must be equal, not merely share a
    // bit.
    return (type == 0 || cap.getType() == type) &&
           (direction == 0 || cap.getDirection() == direction);
}

}  // namespace

CapSet* CapDescriptors::collectByClass(int capClass, int type, int direction) const {
    CapSet* collected = new CapSet(nullptr);
    forEachCap([&](Capability* cap) {
        if ((capClass == 0 || cap->getClass() == capClass) &&
            passesFilters(*cap, type, direction)) {
            collected->add(cap);
        }
        // Answering false keeps the walk going, so that all matches are collected and not just the
        // first.
        return false;
    });
    return collected;
}

CapSet* CapDescriptors::collectVideoByRoles(int roleMask, int type, int direction) const {
    CapSet* collected = new CapSet(nullptr);
    forEachCap([&](Capability* cap) {
        if (cap->getClass() != Capability::CLASS_VIDEO || !passesFilters(*cap, type, direction)) {
            return false;
        }
        const auto* video = dynamic_cast<const CapabilityVideo*>(cap);
        // A video capability that is not a CapabilityVideo object counts as having no roles and is
        // still put to the role test.
        const int roles = video ? video->getH239Roles() : CapabilityVideo::H239_ROLES_NONE;
        if (CapSet::rolesPass(roles, roleMask)) collected->add(cap);
        return false;
    });
    return collected;
}

Capability* CapDescriptors::findByPayloadType(int payloadType) const {
    return uni_detail::firstWithPayloadType(*this, payloadType);
}

Capability* CapDescriptors::find(int type, int capClass, int direction) const {
    Capability* cap = forEachCap([&](const Capability* c) {
        return (capClass == 0 || c->getClass() == capClass) && passesFilters(*c, type, direction);
    });
    // The walk yields a borrowed pointer; the caller is promised a reference of its own.
    if (cap) cap->addRef();
    return cap;
}

bool CapDescriptors::payloadTypeInUse(const CapDescriptors* other, int payloadType) const {
    // Both lists are searched, so a new number clashes neither with the peer's nor with one given
    // out earlier in the same run, which this list already shows.
    const CapDescriptors* lists[] = {other, this};
    for (const CapDescriptors* list : lists) {
        if (!list) continue;
        Capability* holder = list->findByPayloadType(payloadType);
        if (holder) {
            // The search added a reference that is not needed for a yes or no answer; keeping it
            // would leak the capability.
            holder->release();
            return true;
        }
    }
    return false;
}

// The other side's payload type for a capability of the same type and the same
// bit-rate bounds, when it is a dynamic one; else -1.
static int dynamicPayloadTypeOfPeer(const CapDescriptors& other, const Capability& cap) {
    // Class and direction are passed as 0, so a peer's capability counts whichever direction it
    // has.
    CapSet* sameType = other.collectByClass(0, cap.getType(), 0);
    int payloadType = -1;
    for (int i = 0; i < sameType->getCount(); ++i) {
        const Capability* candidate = sameType->peekAt(i);
        if (candidate->getMinBitRate() == cap.getMinBitRate() &&
            candidate->getMaxBitRate() == cap.getMaxBitRate()) {
            if (candidate->getPayloadType() >= kFirstDynamicPayloadType) {
                payloadType = candidate->getPayloadType();
            }
            // The first candidate with equal bounds decides, even if its number is not dynamic: if
            // it has 9 and a later one has 101, the answer is -1.
            break;
        }
    }
    sameType->release();
    return payloadType;
}

bool CapDescriptors::assignPayloadTypes(const CapDescriptors* other) {
    int next = kFirstDynamicPayloadType;
    bool ok = true;
    forEachCap([&](Capability* cap) {
        if (next > kLastPayloadType) {
            ok = false;
            return true;
        }
        // Numbers already set are kept, which makes -1 the mark of a capability still to be
        // served.
        if (cap->getPayloadType() != -1) return false;
        if (other) {
            const int peerType = dynamicPayloadTypeOfPeer(*other, *cap);
            if (peerType >= 0) cap->setPayloadType(peerType);
        }
        // Still -1 means that there is no peer list or that it had no dynamic number to reuse.
        if (cap->getPayloadType() != -1) return false;
        // If 96 and 97 are taken in either list, the capability gets 98 and the search for the
        // next one starts at 99. The counter never goes back.
        while (payloadTypeInUse(other, next)) {
            ++next;
            if (next > kLastPayloadType) {
                ok = false;
                return true;
            }
        }
        cap->setPayloadType(next);
        // 127 is handed out but counts as running out: the list is full.
        if (next == kLastPayloadType) {
            ok = false;
            return true;
        }
        ++next;
        return false;
    });
    return ok;
}

int CapDescriptors::getExtendedCapCount() const {
    // The slots are filled without gaps, so the index of the first empty one is the count.
    for (int i = 0; i < kMaxExtendedCaps; ++i) {
        if (extendedCaps_[i] == 0.0) return i;
    }
    return kMaxExtendedCaps;
}

bool CapDescriptors::addExtendedCap(double value) {
    for (double& slot : extendedCaps_) {
        if (slot == 0.0) {
            slot = value;
            return true;
        }
    }
    // All 16 slots are taken; the value is not stored.
    return false;
}

double CapDescriptors::getExtendedCap(int index) const {
    if (index < 0 || index >= kMaxExtendedCaps) return 0.0;
    return extendedCaps_[index];
}

bool CapDescriptors::hasExtendedCap(double value) const {
    // Empty slots hold 0.0, so looking for 0 would find one of them. Written as a negation, the
    // test also turns away NaN.
    if (!(value > 0.0)) return false;
    // Only the value asked for is translated; the slots are compared as they were stored. A query
    // for 6184.1 therefore finds a slot holding 3984.1.
    const double wanted = canonicalExtendedCap(value);
    for (double slot : extendedCaps_) {
        if (slot == wanted) return true;
    }
    return false;
}

CapDescriptors* CapDescriptors::intersect(const CapDescriptors& other) const {
    CapDescriptors* result = new CapDescriptors();
    UniStr name(name_);
    name += " && ";
    name += other.name_;
    result->name_ = name;
    // A negative number means unknown and must not win as the smaller one: 5000 and 3000 give
    // 3000, 5000 and -1 give 5000, and two unknowns leave -1.
    if (number_ >= 0 && other.number_ >= 0) {
        result->number_ = number_ < other.number_ ? number_ : other.number_;
    } else if (number_ >= 0) {
        result->number_ = number_;
    } else {
        result->number_ = other.number_;
    }
    for (int i = 0; i < getCount(); ++i) {
        for (int j = 0; j < other.getCount(); ++j) {
            // Each descriptor is tried against each of the other's, so 2 against 3 can give up to
            // 6 results, ordered by this list first. A pair with nothing in common yields a
            // descriptor without sets, which is left out.
            CapDesc* common = peekAt(i)->match(*other.peekAt(j));
            if (common->getCount() > 0) result->add(common);
            common->release();
        }
    }
    return result;
}

UniStr CapDescriptors::toString(bool verbose) const {
    UniStr text("\"");
    text += name_;
    text += "\"[";
    text += number_;
    text += "]:";
    if (verbose) {
        text += "\n{\n";
        for (int i = 0; i < getCount(); ++i) {
            text += "  ";
            text += i;
            text += ": ";
            text += peekAt(i)->toString(true, 4);
        }
        text += "}\n";
        return text;
    }
    uni_detail::appendShortForms(*this, text);
    return text;
}

JSON_array CapDescriptors::toJSON() const {
    return uni_detail::elementsToJSON(*this);
}

bool CapDescriptors::equals(const CapDescriptors* other, int mask) const {
    // The helper passes references while CapDesc::equals() takes a pointer, hence the address.
    return uni_detail::elementsEqual(
        *this, other,
        [mask](const CapDesc& theirs, const CapDesc& mine) { return theirs.equals(&mine, mask); });
}
