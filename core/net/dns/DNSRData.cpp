#include "net/dns/DNSRData.h"

#include "net/dns/DNSMessage.h"
#include "net/dns/DNSRDataTypes.h"

int DNSRData::encode(uint8_t* /*buffer*/, int /*capacity*/, int /*offset*/) const {
    return -1;
}

int DNSRData::getEncodedLength() const {
    return -1;
}

bool DNSRData::equals(const DNSRData& other) const {
    return type_ == other.type_ && isEqual(other);
}

bool DNSRData::assign(const DNSRData& other) {
    if (type_ != other.type_) return false;
    copyFrom(other);
    length_ = other.length_;
    return true;
}

DNSRData* DNSRData::clone() const {
    DNSRData* copy = createEmpty();
    if (copy != nullptr && copy->type_ == type_) {
        copy->copyFrom(*this);
        copy->length_ = length_;
    }
    return copy;
}

int DNSRData::encodeAt(uint8_t* buffer, int capacity, int offset) {
    const int written = encode(buffer, capacity, offset);
    if (written >= 0) length_ = written;
    return written;
}

UniStr DNSRData::toString(bool verbose) const {
    UniStrBuf text;
    if (verbose) {
        text.append(static_cast<const void*>(this));
        text.appendFormat(" %5s", DNSMessage::typeName(type_));
    }
    appendText(text);
    if (verbose) {
        const int length = getLength();
        text.appendFormat(" size=%d", length);
        if (length != length_) text.appendFormat(" size_=%d", length_);
    }
    return UniStr(text);
}

DNSRData* DNSRData::createRData(int type, int declaredLength) {
    switch (type) {
        case TYPE_A:
            return new DNSRDataA(declaredLength);
        case TYPE_NS:
            return new DNSRDataNS(declaredLength);
        case TYPE_CNAME:
            return new DNSRDataCNAME(declaredLength);
        case TYPE_SOA:
            return new DNSRDataSOA(declaredLength);
        case TYPE_AAAA:
            return new DNSRDataAAAA(declaredLength);
        case TYPE_SRV:
            return new DNSRDataSRV(declaredLength);
        case TYPE_NAPTR:
            return new DNSRDataNAPTR(declaredLength);
        default:
            return new DNSRDataUnknown(declaredLength);
    }
}
