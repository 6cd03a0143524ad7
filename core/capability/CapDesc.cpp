#include "capability/CapDesc.h"

#include <climits>

#include "capability/CapSet.h"
#include "capability/Capability.h"

CapDesc::CapDesc() {
    initList();
}

CapDesc::~CapDesc() {
    releaseSets();
    delete sets_;
}

void CapDesc::releaseSets() {
    if (!sets_) return;
    for (int i = sets_->size() - 1; i >= 0; --i) {
        CapSet* set = sets_->get(i);
        if (set) set->release();
    }
    sets_->clear();
}

void CapDesc::initList() {
    // A second call must not strand the sets it replaces: they are released.
    releaseSets();
    delete sets_;
    sets_ = new Sets(Sets::kDefaultCapacity);
}

bool CapDesc::add(CapSet* set) {
    if (!set) return false;
    if (!sets_->add(set)) return false;
    set->addRef();
    return true;
}

bool CapDesc::insertAt(CapSet* set, int index) {
    if (!set || index < 0 || index > sets_->size()) return false;
    if (!sets_->insertAt(set, index)) return false;
    set->addRef();
    return true;
}

int CapDesc::getCount() const {
    return sets_->size();
}

CapSet* CapDesc::peekAt(int index) const {
    if (index < 0 || index >= sets_->size()) return nullptr;
    return sets_->get(index);
}

CapSet* CapDesc::getAt(int index) const {
    CapSet* set = peekAt(index);
    if (set) set->addRef();
    return set;
}

bool CapDesc::removeAt(int index) {
    CapSet* set = peekAt(index);
    if (!set) return false;
    sets_->removeAt(index);
    set->release();
    return true;
}

int CapDesc::getTypes(int classMask, int direction) const {
    int types = 0;
    for (int i = 0; i < getCount(); ++i) types |= peekAt(i)->getTypes(classMask, direction);
    return types;
}

int CapDesc::getVideoTypes(int roleMask, int direction) const {
    int types = 0;
    for (int i = 0; i < getCount(); ++i) types |= peekAt(i)->getVideoTypes(roleMask, direction);
    return types;
}

int CapDesc::getVideoFormats(int typeMask) const {
    int formats = 0;
    for (int i = 0; i < getCount(); ++i) formats |= peekAt(i)->getVideoFormats(typeMask);
    return formats;
}

int CapDesc::getMaxBitRateBps() const {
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
                common->setOwner(result);
                result->add(common);
            }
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
            for (int k = 0; k < indent; ++k) text += ' ';
            text += i;
            text += ": ";
            text += peekAt(i)->toString(true, indent + 2);
        }
        return text;
    }
    for (int i = 0; i < getCount(); ++i) {
        if (i > 0) text += ", ";
        text += "{ ";
        text += peekAt(i)->toString(false, 0);
        text += " }";
    }
    return text;
}

int CapDesc::removeByType(int type) {
    return removeFromSets([type](CapSet& set) { return set.removeByType(type); });
}

int CapDesc::removeByClass(int capClass) {
    return removeFromSets([capClass](CapSet& set) { return set.removeByClass(capClass); });
}

int CapDesc::removeByRoles(int roleMask) {
    return removeFromSets([roleMask](CapSet& set) { return set.removeByRoles(roleMask); });
}

template <typename Remove>
int CapDesc::removeFromSets(Remove remove) {
    int removed = 0;
    for (int i = 0; i < getCount();) {
        CapSet* set = peekAt(i);
        removed += remove(*set);
        if (set->getCount() == 0) {
            removeAt(i);
        } else {
            ++i;
        }
    }
    return removed;
}

Capability* CapDesc::findByPayloadType(int payloadType) const {
    for (int i = 0; i < getCount(); ++i) {
        Capability* cap = peekAt(i)->findByPayloadType(payloadType);
        if (cap) return cap;
    }
    return nullptr;
}

JSON_array CapDesc::toJSON() const {
    JSON_array array;
    for (int i = 0; i < getCount(); ++i) array.add(peekAt(i)->toJSON());
    return array;
}

bool CapDesc::equals(const CapDesc* other, int mask) const {
    if (other == this) return true;
    if (!other || other->getCount() != getCount()) return false;
    for (int i = 0; i < getCount(); ++i) {
        if (!other->peekAt(i)->equals(*peekAt(i), mask)) return false;
    }
    return true;
}
