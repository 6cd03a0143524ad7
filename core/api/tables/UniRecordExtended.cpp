#include "api/tables/UniRecordExtended.h"

#include <cstring>
#include <string>

UniRecordExtended::UniRecordExtended(UniRecord* source, const UniStrList& fieldNames)
    : source_(source) {
    if (source_ != nullptr) source_->addRef();
    std::string key;
    for (int i = 0; source_ != nullptr && i < fieldNames.size(); ++i) {
        const int index = source_->getFieldIndex(fieldNames.get(i));
        if (index < 0) continue;
        if (!key.empty()) key.push_back(' ');
        const UniStr value = source_->getValue(index);
        for (char c : value.view()) key.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    key_ = UniStr(key.data(), static_cast<int>(key.size()));
}

UniRecordExtended::UniRecordExtended(const UniRecordExtended& other)
    : UniRecordINT64_T(), source_(other.source_), key_(other.key_) {
    if (source_ != nullptr) source_->addRef();
}

UniRecordExtended::~UniRecordExtended() {
    if (source_ != nullptr) source_->release();
}

UniStr UniRecordExtended::getValue(int index) const {
    return index == 0 ? key_ : UniStr();
}

UniStr UniRecordExtended::getFieldName(int /*index*/) const {
    return UniStr(FIELD_NAME);
}

bool UniRecordExtended::setValue(const UniStrAbstract& /*name*/, const UniStrAbstract& /*value*/) {
    return false;
}

bool UniRecordExtended::hasField(const UniStrAbstract& name) const {
    return name.view() == FIELD_NAME;
}

int UniRecordExtended::getFieldIndex(const UniStrAbstract& name) const {
    return hasField(name) ? 0 : -1;
}

int UniRecordExtended::compareField(int index, const UniRecord* other) const {
    if (index != 0 || other == nullptr) return 0;
    const auto* wrapped = static_cast<const UniRecordExtended*>(other);
    return std::strcmp(key_.c_str(), wrapped->key_.c_str());
}

UniRecord* UniRecordExtended::clone() const {
    return new UniRecordExtended(*this);
}
