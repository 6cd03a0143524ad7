#include "net/dns/DNSResourceRecord.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "base/stream/ByteOrder.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dns/DNSResult.h"

namespace {

// TYPE, CLASS, TTL and RDLENGTH behind the owner name.
constexpr int kFixedFieldsSize = 10;

// Same length and the same bytes up to ASCII letter case (names may hold any
// byte, NUL included).
bool sameNameIgnoringCase(const UniStr& a, const UniStr& b) {
    if (a.length() != b.length()) return false;
    for (int i = 0; i < a.length(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

int capTTL(int ttl) {
    return std::min(ttl, DNSResourceRecord::kMaxTTL);
}

// ---- hosts entries ---------------------------------------------------------

constexpr const char* kEntrySeparators = " \t\r\n";
constexpr const char* kEmptyTextToken = "\"\"";

// "IN", "CSNET", "CHAOS", "HESIOD" (any case) give 1 to 4; anything else 0.
int classFromWord(const UniStr& word) {
    static const char* const kClasses[] = {"IN", "CSNET", "CHAOS", "HESIOD"};
    for (int i = 0; i < 4; ++i) {
        if (word.equalsIgnoreCase(kClasses[i])) return i + 1;
    }
    return 0;
}

// Four "."-separated parts, each of digits and below 256.
bool isDottedQuad(const UniStr& text) {
    UniStrList parts(text, ".", false);
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const UniStr& part = parts.get(i);
        if (part.isEmpty() || !part.isNumeric()) return false;
        int value = 0;
        for (int k = 0; k < part.length(); ++k) {
            value = value * 10 + (part[k] - '0');
            if (value > 255) return false;
        }
    }
    return true;
}

DNSRData* aFromTokens(const UniStrList& tokens) {
    if (tokens.size() != 4 || !isDottedQuad(tokens.get(3))) return nullptr;
    // inet_addr's reading (a leading 0 means octal); its all-ones error value
    // is taken as 0.
    const in_addr_t network = inet_addr(tokens.get(3).c_str());
    auto* data = new DNSRDataA();
    data->setAddress(network == INADDR_NONE ? 0 : ntohl(network));
    return data;
}

DNSRData* srvFromTokens(const UniStrList& tokens) {
    if (tokens.size() != 7) return nullptr;
    auto* data = new DNSRDataSRV();
    data->setPort(tokens.get(3).toInt());
    data->setPriority(tokens.get(4).toInt());
    data->setWeight(tokens.get(5).toInt());
    data->setTarget(tokens.get(6));
    return data;
}

const UniStr& textToken(const UniStrList& tokens, int index) {
    const UniStr& token = tokens.get(index);
    return token.equals(kEmptyTextToken) ? UniStr::EMPTY : token;
}

DNSRData* naptrFromTokens(const UniStrList& tokens) {
    if (tokens.size() != 9) return nullptr;
    auto* data = new DNSRDataNAPTR();
    data->setOrder(tokens.get(3).toInt());
    data->setPreference(tokens.get(4).toInt());
    data->setFlags(textToken(tokens, 5));
    data->setService(textToken(tokens, 6));
    data->setRegExp(textToken(tokens, 7));
    data->setReplacement(textToken(tokens, 8));
    return data;
}

}  // namespace

DNSResourceRecord::DNSResourceRecord(const UniStrAbstract& name, int cls, int ttl, uint32_t arrival,
                                     DNSRData* data)
    : name_(name),
      type_(data != nullptr ? data->getType() : 0),
      class_(cls),
      ttl_(capTTL(ttl)),
      dataLength_(data != nullptr ? data->getLength() : -1),
      data_(data),
      arrival_(arrival) {}

DNSResourceRecord::~DNSResourceRecord() {
    delete data_;
}

int DNSResourceRecord::decode(const uint8_t* message, int length, int offset) {
    UniStr name;
    const int nameUsed = DNSMessage::decodeName(message, length, offset, name);
    if (nameUsed < 0) return -1;
    const int fixed = offset + nameUsed;
    if (!byte_order::fits(fixed, kFixedFieldsSize, length)) return -1;
    const uint8_t* p = message + fixed;
    const int type = byte_order::readU16(p);
    const int cls = byte_order::readU16(p + 2);
    const int ttl = static_cast<int>(byte_order::readU32(p + 4));
    const int dataLength = byte_order::readU16(p + 8);
    const int dataStart = fixed + kFixedFieldsSize;
    if (!byte_order::fits(dataStart, dataLength, length)) return -1;

    // The data is read within its own RDLENGTH window.
    DNSRData* data = DNSRData::createRData(type, dataLength);
    const int dataUsed = data->decode(message, dataStart + dataLength, dataStart);
    delete data_;
    data_ = data;
    name_ = name;
    type_ = type;
    class_ = cls;
    ttl_ = capTTL(ttl);  // signed: a TTL with the top bit set stays negative
    dataLength_ = dataLength;
    return nameUsed + kFixedFieldsSize + (dataUsed >= 0 ? dataUsed : dataLength);
}

void DNSResourceRecord::copyFrom(const DNSResourceRecord& other) {
    if (&other == this) return;
    name_ = other.name_;
    type_ = other.type_;
    class_ = other.class_;
    ttl_ = other.ttl_;
    dataLength_ = other.dataLength_;
    result_ = other.result_;
    negative_ = other.negative_;
    arrival_ = other.arrival_;
    delete data_;
    data_ = other.data_ != nullptr ? other.data_->clone() : nullptr;
}

bool DNSResourceRecord::equals(const DNSResourceRecord& other) const {
    if (!sameNameIgnoringCase(name_, other.name_) || type_ != other.type_ ||
        class_ != other.class_) {
        return false;
    }
    if (data_ == nullptr || other.data_ == nullptr) return data_ == other.data_;
    return data_->equals(*other.data_);
}

bool DNSResourceRecord::isAlive(uint32_t now) const {
    const uint32_t lifetime = ttl_ > 0 ? static_cast<uint32_t>(ttl_) * 1000u : 0u;
    return now - arrival_ < lifetime;
}

UniStr DNSResourceRecord::toString(bool verbose) const {
    UniStrBuf text;
    if (verbose) {
        text.append(static_cast<const void*>(this));
        text.append(' ');
    }
    text.append('[');
    text.append(name_);
    text.appendFormat("] %6s %5s arrival=%8d TTL=%6d", DNSMessage::className(class_),
                      DNSMessage::typeName(type_), static_cast<int>(arrival_), ttl_);
    if (result_ != 0) {
        text.append(' ');
        text.append(dnsResultName(result_));
    }
    if (data_ != nullptr) text.append(data_->toString(false));
    return UniStr(text);
}

DNSResourceRecord* DNSResourceRecord::fromHostsEntry(const UniStrAbstract& text, uint32_t arrival) {
    const UniStrList tokens(text, kEntrySeparators, true);
    if (tokens.size() < 3) return nullptr;  // owner name, class and type are needed
    const int cls = classFromWord(tokens.get(1));
    if (cls == 0) return nullptr;

    const UniStr& type = tokens.get(2);
    DNSRData* data = nullptr;
    if (type.equalsIgnoreCase("A")) {
        data = aFromTokens(tokens);
    } else if (type.equalsIgnoreCase("SRV")) {
        data = srvFromTokens(tokens);
    } else if (type.equalsIgnoreCase("NAPTR")) {
        data = naptrFromTokens(tokens);
    }
    if (data == nullptr) return nullptr;
    return new DNSResourceRecord(tokens.get(0), cls, 0, arrival, data);
}
