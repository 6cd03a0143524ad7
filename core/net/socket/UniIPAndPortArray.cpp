#include "net/socket/UniIPAndPortArray.h"

#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"

namespace {

const UniIPAndPort& zeroEntry() {
    static const UniIPAndPort zero;
    return zero;
}

}  // namespace

UniIPAndPortArray::UniIPAndPortArray(const UniIPAndPortArray& other) {
    insertAll(other, -1);
}

UniIPAndPortArray& UniIPAndPortArray::operator=(const UniIPAndPortArray& other) {
    if (this == &other) return *this;
    clear();
    insertAll(other, -1);
    return *this;
}

UniIPAndPortArray::~UniIPAndPortArray() {
    clear();
}

void UniIPAndPortArray::clear() {
    for (UniIPAndPort* entry : entries_) delete entry;
    entries_.clear();
}

const UniIPAndPort& UniIPAndPortArray::getAt(int index) const {
    UniIPAndPort* entry = entries_.get(index);
    return entry != nullptr ? *entry : zeroEntry();
}

bool UniIPAndPortArray::insert(const UniIPAndPort& value, int index) {
    auto* copy = new UniIPAndPort(value);
    if (!entries_.insertAt(copy, index)) {
        delete copy;
        return false;
    }
    return true;
}

int UniIPAndPortArray::insertAll(const UniIPAndPortArray& other, int index) {
    if (index < 0 || index > getCount()) index = getCount();
    // Copies first: inserting an array into itself must see the old entries.
    const int count = other.getCount();
    TUniVector<UniIPAndPort*> copies(count);
    for (int i = 0; i < count; ++i) copies.add(new UniIPAndPort(other.getAt(i)));
    int inserted = 0;
    for (UniIPAndPort* copy : copies) {
        if (entries_.insertAt(copy, index + inserted)) {
            ++inserted;
        } else {
            delete copy;
        }
    }
    return inserted;
}

bool UniIPAndPortArray::replaceAt(int index, const UniIPAndPort& value) {
    UniIPAndPort* entry = entries_.get(index);
    if (entry == nullptr) return false;
    *entry = value;
    return true;
}

bool UniIPAndPortArray::removeAt(int index) {
    UniIPAndPort* entry = entries_.get(index);
    if (entry == nullptr || !entries_.removeAt(index)) return false;
    delete entry;
    return true;
}

int UniIPAndPortArray::indexOf(const DSocketAddr& address, bool hostOnly) const {
    for (int i = 0; i < getCount(); ++i) {
        const DSocketAddr& candidate = entries_.get(i)->getAddress();
        if (hostOnly ? candidate.equalsHost(address) : candidate.equals(address)) return i;
    }
    return -1;
}

UniStr UniIPAndPortArray::toString(const char* separator) const {
    UniStrBuf text;
    for (int i = 0; i < getCount(); ++i) {
        if (i > 0 && separator != nullptr) text.append(separator);
        text.append(entries_.get(i)->toString());
    }
    return UniStr(text);
}

bool UniIPAndPortArray::equals(const UniIPAndPortArray* other) const {
    if (other == nullptr || other->getCount() != getCount()) return false;
    for (int i = 0; i < getCount(); ++i) {
        if (!getAt(i).getAddress().equals(other->getAt(i).getAddress())) return false;
    }
    return true;
}

void UniIPAndPortArray::setFromString(const char* text) {
    clear();
    if (text == nullptr) return;
    const UniStrList pieces(UniStr(text), ' ', true);
    for (int i = 0; i < pieces.size(); ++i) {
        const UniIPAndPort entry(pieces.get(i));
        if (!contains(entry.getAddress(), false)) insert(entry, -1);
    }
}
