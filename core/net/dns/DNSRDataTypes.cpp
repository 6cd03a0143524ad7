#include "net/dns/DNSRDataTypes.h"

#include <cstring>

#include "base/stream/ByteOrder.h"
#include "net/dns/DNSMessage.h"

namespace {

// The other object as this class; callers guarantee the same type.
template <typename T>
const T& same(const DNSRData& other) {
    return static_cast<const T&>(other);
}

// Names compare by length, then byte by byte (letter case counts).
bool sameText(const UniStr& a, const UniStr& b) {
    return a.length() == b.length() && a == b;
}

// A character-string (RFC 1035 3.3): one length byte and that many bytes. The
// bytes used, or -1 when it reaches past limit.
int readCharacterString(const uint8_t* message, int limit, int offset, UniStr& text) {
    if (!byte_order::fits(offset, 1, limit)) return -1;
    const int length = message[offset];
    if (!byte_order::fits(offset + 1, length, limit)) return -1;
    text.assign(reinterpret_cast<const char*>(message + offset + 1), length);
    return 1 + length;
}

}  // namespace

// ---- A ---------------------------------------------------------------------

int DNSRDataA::decode(const uint8_t* message, int limit, int offset) {
    if (message == nullptr || !byte_order::fits(offset, kSize, limit)) return -1;
    address_ = byte_order::readU32(message + offset);
    return kSize;
}

int DNSRDataA::encode(uint8_t* buffer, int capacity, int offset) const {
    if (buffer == nullptr || !byte_order::fits(offset, kSize, capacity)) return -1;
    byte_order::writeU32(buffer + offset, address_);
    return kSize;
}

bool DNSRDataA::isEqual(const DNSRData& other) const {
    return address_ == same<DNSRDataA>(other).address_;
}

void DNSRDataA::copyFrom(const DNSRData& other) {
    address_ = same<DNSRDataA>(other).address_;
}

void DNSRDataA::appendText(UniStrBuf& text) const {
    text.appendFormat(" ip=%u.%u.%u.%u", (address_ >> 24) & 0xFF, (address_ >> 16) & 0xFF,
                      (address_ >> 8) & 0xFF, address_ & 0xFF);
}

// ---- AAAA ------------------------------------------------------------------

int DNSRDataAAAA::decode(const uint8_t* message, int limit, int offset) {
    if (message == nullptr || !byte_order::fits(offset, kSize, limit)) return -1;
    std::memcpy(address_, message + offset, kSize);
    return kSize;
}

int DNSRDataAAAA::encode(uint8_t* buffer, int capacity, int offset) const {
    if (buffer == nullptr || !byte_order::fits(offset, kSize, capacity)) return -1;
    std::memcpy(buffer + offset, address_, kSize);
    return kSize;
}

bool DNSRDataAAAA::isEqual(const DNSRData& other) const {
    return std::memcmp(address_, same<DNSRDataAAAA>(other).address_, kSize) == 0;
}

void DNSRDataAAAA::copyFrom(const DNSRData& other) {
    std::memcpy(address_, same<DNSRDataAAAA>(other).address_, kSize);
}

void DNSRDataAAAA::setAddress(const uint8_t address[16]) {
    std::memcpy(address_, address, kSize);
}

void DNSRDataAAAA::appendText(UniStrBuf& text) const {
    text.append(" ipv6=");
    for (int i = 0; i < kSize; ++i) {
        if (i > 0 && i % 2 == 0) text.append(':');
        text.appendHex8(address_[i]);
    }
}

// ---- CNAME and NS ----------------------------------------------------------

int DNSRDataCNAME::decode(const uint8_t* message, int limit, int offset) {
    return DNSMessage::decodeName(message, limit, offset, name_);
}

bool DNSRDataCNAME::isEqual(const DNSRData& other) const {
    return sameText(name_, same<DNSRDataCNAME>(other).name_);
}

void DNSRDataCNAME::copyFrom(const DNSRData& other) {
    name_ = same<DNSRDataCNAME>(other).name_;
}

void DNSRDataCNAME::appendText(UniStrBuf& text) const {
    text.append(" cname=[");
    text.append(name_);
    text.append(']');
}

int DNSRDataNS::decode(const uint8_t* message, int limit, int offset) {
    return DNSMessage::decodeName(message, limit, offset, name_);
}

bool DNSRDataNS::isEqual(const DNSRData& other) const {
    return sameText(name_, same<DNSRDataNS>(other).name_);
}

void DNSRDataNS::copyFrom(const DNSRData& other) {
    name_ = same<DNSRDataNS>(other).name_;
}

void DNSRDataNS::appendText(UniStrBuf& text) const {
    text.append(" ns=[");
    text.append(name_);
    text.append(']');
}

// ---- SOA -------------------------------------------------------------------

namespace {
constexpr int kSOANumbersSize = 20;  // serial, refresh, retry, expire, minimum
}

int DNSRDataSOA::decode(const uint8_t* message, int limit, int offset) {
    UniStr mName;
    UniStr rName;
    const int mUsed = DNSMessage::decodeName(message, limit, offset, mName);
    if (mUsed < 0) return -1;
    const int rUsed = DNSMessage::decodeName(message, limit, offset + mUsed, rName);
    if (rUsed < 0) return -1;
    const int numbers = offset + mUsed + rUsed;
    if (!byte_order::fits(numbers, kSOANumbersSize, limit)) return -1;
    mName_ = mName;
    rName_ = rName;
    const uint8_t* p = message + numbers;
    serial_ = static_cast<int>(byte_order::readU32(p));
    refresh_ = static_cast<int>(byte_order::readU32(p + 4));
    retry_ = static_cast<int>(byte_order::readU32(p + 8));
    expire_ = static_cast<int>(byte_order::readU32(p + 12));
    minimum_ = static_cast<int>(byte_order::readU32(p + 16));
    return mUsed + rUsed + kSOANumbersSize;
}

bool DNSRDataSOA::isEqual(const DNSRData& other) const {
    const auto& o = same<DNSRDataSOA>(other);
    return sameText(mName_, o.mName_) && sameText(rName_, o.rName_) && serial_ == o.serial_ &&
           refresh_ == o.refresh_ && retry_ == o.retry_ && expire_ == o.expire_ &&
           minimum_ == o.minimum_;
}

void DNSRDataSOA::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataSOA>(other);
    mName_ = o.mName_;
    rName_ = o.rName_;
    serial_ = o.serial_;
    refresh_ = o.refresh_;
    retry_ = o.retry_;
    expire_ = o.expire_;
    minimum_ = o.minimum_;
}

void DNSRDataSOA::appendText(UniStrBuf& text) const {
    text.append(" mName=[");
    text.append(mName_);
    text.append("] rName=[");
    text.append(rName_);
    text.appendFormat("] serial=%08d  refresh=%08d  retry=%08d  expire=%08d  minTTL=%08d", serial_,
                      refresh_, retry_, expire_, minimum_);
}

// ---- SRV -------------------------------------------------------------------

namespace {
constexpr int kSRVNumbersSize = 6;  // priority, weight, port
}

int DNSRDataSRV::decode(const uint8_t* message, int limit, int offset) {
    if (message == nullptr || !byte_order::fits(offset, kSRVNumbersSize, limit)) return -1;
    UniStr target;
    const int used = DNSMessage::decodeName(message, limit, offset + kSRVNumbersSize, target);
    if (used < 0) return -1;
    priority_ = byte_order::readU16(message + offset);
    weight_ = byte_order::readU16(message + offset + 2);
    port_ = byte_order::readU16(message + offset + 4);
    target_ = target;
    return kSRVNumbersSize + used;
}

bool DNSRDataSRV::isEqual(const DNSRData& other) const {
    const auto& o = same<DNSRDataSRV>(other);
    return priority_ == o.priority_ && weight_ == o.weight_ && port_ == o.port_ &&
           sameText(target_, o.target_);
}

void DNSRDataSRV::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataSRV>(other);
    priority_ = o.priority_;
    weight_ = o.weight_;
    port_ = o.port_;
    target_ = o.target_;
}

void DNSRDataSRV::appendText(UniStrBuf& text) const {
    text.append(" target=[");
    text.append(target_);
    text.appendFormat("] port=%5d  pri=%5d  weight=%5d", port_, priority_, weight_);
}

// ---- NAPTR -----------------------------------------------------------------

namespace {
constexpr int kNAPTRNumbersSize = 4;  // order, preference
}

int DNSRDataNAPTR::decode(const uint8_t* message, int limit, int offset) {
    if (message == nullptr || !byte_order::fits(offset, kNAPTRNumbersSize, limit)) return -1;
    UniStr texts[3];  // flags, service, regExp
    int position = offset + kNAPTRNumbersSize;
    for (UniStr& text : texts) {
        const int used = readCharacterString(message, limit, position, text);
        if (used < 0) return -1;
        position += used;
    }
    UniStr replacement;
    const int used = DNSMessage::decodeName(message, limit, position, replacement);
    if (used < 0) return -1;
    order_ = byte_order::readU16(message + offset);
    preference_ = byte_order::readU16(message + offset + 2);
    flags_ = texts[0];
    service_ = texts[1];
    regExp_ = texts[2];
    replacement_ = replacement;
    return position + used - offset;
}

bool DNSRDataNAPTR::isEqual(const DNSRData& other) const {
    const auto& o = same<DNSRDataNAPTR>(other);
    return sameText(flags_, o.flags_) && sameText(service_, o.service_) &&
           sameText(regExp_, o.regExp_) && sameText(replacement_, o.replacement_);
}

void DNSRDataNAPTR::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataNAPTR>(other);
    order_ = o.order_;
    preference_ = o.preference_;
    flags_ = o.flags_;
    service_ = o.service_;
    regExp_ = o.regExp_;
    replacement_ = o.replacement_;
}

void DNSRDataNAPTR::appendText(UniStrBuf& text) const {
    text.appendFormat(" order=%5d  preference=%5d flags=[", order_, preference_);
    text.append(flags_);
    text.append("] service=[");
    text.append(service_);
    text.append("] regExp=[");
    text.append(regExp_);
    text.append("] replacement=[");
    text.append(replacement_);
    text.append(']');
}

// ---- Unknown ---------------------------------------------------------------

namespace {
constexpr int kUnknownType = 0;
constexpr int kBytesShown = 4;
}  // namespace

DNSRDataUnknown::DNSRDataUnknown(int declaredLength)
    : DNSRData(kUnknownType, declaredLength), buffer_(new UniBuffer(0)) {}

DNSRDataUnknown::~DNSRDataUnknown() {
    buffer_->release();
}

int DNSRDataUnknown::decode(const uint8_t* message, int limit, int offset) {
    const int length = getLength();
    if (message == nullptr || length < 0 || !byte_order::fits(offset, length, limit)) return -1;
    if (!buffer_->append(message + offset, length)) return -1;
    return length;
}

bool DNSRDataUnknown::isEqual(const DNSRData& /*other*/) const {
    return false;
}

void DNSRDataUnknown::copyFrom(const DNSRData& other) {
    const auto& o = same<DNSRDataUnknown>(other);
    if (&o == this) return;
    buffer_->resize(0);
    buffer_->append(o.buffer_->getData(), o.buffer_->getLength());
    setDeclaredLength(o.getDeclaredLength());
}

void DNSRDataUnknown::appendText(UniStrBuf& text) const {
    const int length = buffer_->getLength();
    text.appendFormat(" [%d]{", length);
    const unsigned char* bytes = buffer_->getData();
    for (int i = 0; i < length && i < kBytesShown; ++i) {
        if (i > 0) text.append(' ');
        text.appendHex8(bytes[i]);
    }
    if (length > kBytesShown) text.append(" ...");
    text.append('}');
}
