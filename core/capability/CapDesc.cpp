/*
 * Keeps an ordered array of capability sets and answers questions about the whole by asking each
 * set and combining the results: type and format masks are OR-ed, bit rates are added, removal
 * counts are totalled. The list helpers work on the array or, for the combined answers, on the
 * descriptor itself, while the lambdas here say what to ask of a set. match() builds a new
 * descriptor out of two. initList() has to run before the other methods, since they dereference
 * the array pointer without a check; the constructor sees to that.
 */
#include "capability/CapDesc.h"

#include <climits>

#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/detail/ReferencedList.h"

using uni_detail::elementsEqual;
using uni_detail::orOverElements;

CapDesc::CapDesc() {
    // While the constructor runs, this virtual call reaches CapDesc's own version, so an override
    // in a derived class takes no part here.
    initList();
}

CapDesc::~CapDesc() {
    // The array holds plain pointers, so deleting it alone would leave the descriptor's reference
    // on each set unreturned.
    uni_detail::releaseAll(*sets_);
    delete sets_;
}

void CapDesc::initList() {
    // A second call must not strand the sets it replaces: they are released.
    if (sets_) uni_detail::releaseAll(*sets_);
    delete sets_;
    sets_ = new Sets(Sets::kDefaultCapacity);
}

bool CapDesc::add(CapSet* set) {
    return uni_detail::addReferenced(*sets_, set);
}

bool CapDesc::insertAt(CapSet* set, int index) {
    return uni_detail::insertReferenced(*sets_, set, index);
}

int CapDesc::getCount() const {
    return sets_->size();
}

CapSet* CapDesc::peekAt(int index) const {
    return uni_detail::peekReferenced(*sets_, index);
}

CapSet* CapDesc::getAt(int index) const {
    return uni_detail::getReferenced(*sets_, index);
}

bool CapDesc::removeAt(int index) {
    return uni_detail::removeReferenced(*sets_, index);
}

int CapDesc::getTypes(int classMask, int direction) const {
    return orOverElements(*this,
                          [&](const CapSet& set) { return set.getTypes(classMask, direction); });
}

int CapDesc::getVideoTypes(int roleMask, int direction) const {
    return orOverElements(
        *this, [&](const CapSet& set) { return set.getVideoTypes(roleMask, direction); });
}

int CapDesc::getVideoFormats(int typeMask) const {
    return orOverElements(*this,
                          [typeMask](const CapSet& set) { return set.getVideoFormats(typeMask); });
}

int CapDesc::getMaxBitRateBps() const {
    // Adding in 64 bits keeps the sum from overflowing before it is clamped: two sets of
    // 1500000000 bit/s give 3000000000, which is returned as INT_MAX (2147483647).
    long long sum = 0;
    for (int i = 0; i < getCount(); ++i) sum += peekAt(i)->getMaxBitRateBps();
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

CapDesc* CapDesc::match(const CapDesc& other) const {
    CapDesc* result = new CapDesc();
    for (int i = 0; i < getCount(); ++i) {
        for (int j = 0; j < other.getCount(); ++j) {
            CapSet* common = peekAt(i)->match(*other.peekAt(j));
            if (common->getCount() > 0) {
                // The common set belongs to the new descriptor, not to either of the two that were
                // matched.
                common->setOwner(result);
                result->add(common);
            }
            // Gives back the reference match() returned. A set that was added lives on through the
            // result's own reference; an empty one is dropped here.
            common->release();
        }
    }
    return result;
}

UniStr CapDesc::toString(bool verbose, int indent) const {
    UniStr text;
    if (verbose) {
        text += "CapDesc\n";
        for (int i = 0; i < getCount(); ++i) {
            // With indent 4 the line begins with four blanks and "0: ", and the set is told to
            // indent its own lines by 6.
            for (int k = 0; k < indent; ++k) text += ' ';
            text += i;
            text += ": ";
            text += peekAt(i)->toString(true, indent + 2);
        }
        return text;
    }
    uni_detail::appendShortForms(*this, text);
    return text;
}

int CapDesc::removeByType(int type) {
    return uni_detail::removeDroppingEmpty(*this,
                                           [type](CapSet& set) { return set.removeByType(type); });
}

int CapDesc::removeByClass(int capClass) {
    return uni_detail::removeDroppingEmpty(
        *this, [capClass](CapSet& set) { return set.removeByClass(capClass); });
}

int CapDesc::removeByRoles(int roleMask) {
    return uni_detail::removeDroppingEmpty(
        *this, [roleMask](CapSet& set) { return set.removeByRoles(roleMask); });
}

Capability* CapDesc::findByPayloadType(int payloadType) const {
    return uni_detail::firstWithPayloadType(*this, payloadType);
}

JSON_array CapDesc::toJSON() const {
    return uni_detail::elementsToJSON(*this);
}

bool CapDesc::equals(const CapDesc* other, int mask) const {
    return elementsEqual(*this, other, [mask](const CapSet& theirs, const CapSet& mine) {
        return theirs.equals(mine, mask);
    });
}
