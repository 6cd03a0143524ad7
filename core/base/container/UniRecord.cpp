#include "base/container/UniRecord.h"

#include <cstring>

namespace {

template <typename Key>
int compareIntegers(Key own, Key other) {
    if (own > other) return 1;
    return own < other ? -1 : 0;
}

}  // namespace

// --- UniRecord ------------------------------------------------------------

UniStr UniRecord::getValue(const UniStrAbstract& name) const {
    const int index = getFieldIndex(name);
    return index < 0 ? UniStr() : getValue(index);
}

UniStr UniRecord::getValueText(int index) const {
    return getValue(index);
}

UniStr UniRecord::getFieldName(int /*index*/) const {
    return UniStr();
}

bool UniRecord::isValid() const {
    return true;
}

void UniRecord::copyKeyTo(UniRecord* /*other*/) const {}

UniRecord* UniRecord::cloneWithKey() const {
    UniRecord* copy = clone();
    if (copy) copyKeyTo(copy);
    return copy;
}

// --- UniRecordInt ---------------------------------------------------------

void UniRecordInt::copyKeyTo(UniRecord* other) const {
    if (hasSameKeyType(other)) static_cast<UniRecordInt*>(other)->key_ = key_;
}

void UniRecordInt::getKey(void* out) const {
    if (out) *static_cast<int32_t*>(out) = key_;
}

int UniRecordInt::compareKey(const void* key) const {
    if (!key) return 1;
    return compareIntegers(key_, *static_cast<const int32_t*>(key));
}

int UniRecordInt::compareKeyWith(const UniRecord* other) const {
    if (!hasSameKeyType(other)) return 1;
    const int32_t otherKey = static_cast<const UniRecordInt*>(other)->key_;
    return compareKey(&otherKey);
}

// --- UniRecordINT64_T -----------------------------------------------------

void UniRecordINT64_T::copyKeyTo(UniRecord* other) const {
    if (hasSameKeyType(other)) static_cast<UniRecordINT64_T*>(other)->key_ = key_;
}

void UniRecordINT64_T::getKey(void* out) const {
    if (out) *static_cast<int64_t*>(out) = key_;
}

int UniRecordINT64_T::compareKey(const void* key) const {
    if (!key) return 1;
    return compareIntegers(key_, *static_cast<const int64_t*>(key));
}

int UniRecordINT64_T::compareKeyWith(const UniRecord* other) const {
    if (!hasSameKeyType(other)) return 1;
    const int64_t otherKey = static_cast<const UniRecordINT64_T*>(other)->key_;
    return compareKey(&otherKey);
}

// --- UniRecordStr ---------------------------------------------------------

void UniRecordStr::copyKeyTo(UniRecord* other) const {
    if (hasSameKeyType(other)) static_cast<UniRecordStr*>(other)->key_ = key_;
}

void UniRecordStr::getKey(void* out) const {
    if (out) static_cast<UniStrAbstract*>(out)->assign(key_);
}

int UniRecordStr::compareKey(const void* key) const {
    if (!key) return 1;
    return std::strcmp(key_.c_str(), static_cast<const UniStrAbstract*>(key)->c_str());
}

int UniRecordStr::compareKeyWith(const UniRecord* other) const {
    if (!hasSameKeyType(other)) return 1;
    const UniStr otherKey(static_cast<const UniRecordStr*>(other)->key_);
    return compareKey(static_cast<const UniStrAbstract*>(&otherKey));
}
