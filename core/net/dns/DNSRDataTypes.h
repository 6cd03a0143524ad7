#pragma once

#include <cstdint>

#include "base/container/UniBuffer.h"
#include "base/text/UniStr.h"
#include "net/dns/DNSRData.h"

// The record-data classes, one per record type that the DNS client reads.
// Fields hold the wire values; 16-bit fields start at -1, names empty.

// A (RFC 1035 3.4.1): ADDRESS, 32 bits.
class DNSRDataA : public DNSRData {
public:
    explicit DNSRDataA(int declaredLength = -1) : DNSRData(TYPE_A, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    int encode(uint8_t* buffer, int capacity, int offset) const override;
    int getEncodedLength() const override { return kSize; }
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataA(getDeclaredLength()); }
    void appendText(UniStrBuf& text) const override;  // " ip=a.b.c.d"

    // The first dotted-decimal octet in the most significant byte.
    uint32_t getAddress() const { return address_; }
    void setAddress(uint32_t address) { address_ = address; }

    static constexpr int kSize = 4;

private:
    uint32_t address_ = 0;
};

// AAAA (RFC 3596): ADDRESS, 128 bits in wire order.
class DNSRDataAAAA : public DNSRData {
public:
    explicit DNSRDataAAAA(int declaredLength = -1) : DNSRData(TYPE_AAAA, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    int encode(uint8_t* buffer, int capacity, int offset) const override;
    int getEncodedLength() const override { return kSize; }
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataAAAA(getDeclaredLength()); }
    // " ipv6=" and eight groups of four hex digits separated by ":".
    void appendText(UniStrBuf& text) const override;

    const uint8_t* getAddress() const { return address_; }
    void setAddress(const uint8_t address[16]);

    static constexpr int kSize = 16;

private:
    uint8_t address_[kSize] = {};
};

// CNAME (RFC 1035 3.3.1): one domain name.
class DNSRDataCNAME : public DNSRData {
public:
    explicit DNSRDataCNAME(int declaredLength = -1) : DNSRData(TYPE_CNAME, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataCNAME(getDeclaredLength()); }
    void appendText(UniStrBuf& text) const override;  // " cname=[name]"
    virtual const UniStr& getCName() const { return name_; }

private:
    UniStr name_;
};

// NS (RFC 1035 3.3.11): one domain name.
class DNSRDataNS : public DNSRData {
public:
    explicit DNSRDataNS(int declaredLength = -1) : DNSRData(TYPE_NS, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataNS(getDeclaredLength()); }
    void appendText(UniStrBuf& text) const override;  // " ns=[name]"
    virtual const UniStr& getNS() const { return name_; }

private:
    UniStr name_;
};

// SOA (RFC 1035 3.3.13): MNAME, RNAME, then SERIAL, REFRESH, RETRY, EXPIRE and
// MINIMUM, 32 bits each.
class DNSRDataSOA : public DNSRData {
public:
    explicit DNSRDataSOA(int declaredLength = -1) : DNSRData(TYPE_SOA, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataSOA(getDeclaredLength()); }
    void appendText(UniStrBuf& text) const override;
    virtual const UniStr& getMName() const { return mName_; }
    virtual const UniStr& getRName() const { return rName_; }

    int getSerial() const { return serial_; }
    int getRefresh() const { return refresh_; }
    int getRetry() const { return retry_; }
    int getExpire() const { return expire_; }
    int getMinimum() const { return minimum_; }

private:
    UniStr mName_;
    UniStr rName_;
    int serial_ = -1;
    int refresh_ = -1;
    int retry_ = -1;
    int expire_ = -1;
    int minimum_ = -1;
};

// SRV (RFC 2782): PRIORITY, WEIGHT, PORT (16 bits each), then TARGET.
class DNSRDataSRV : public DNSRData {
public:
    explicit DNSRDataSRV(int declaredLength = -1) : DNSRData(TYPE_SRV, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataSRV(getDeclaredLength()); }
    void appendText(UniStrBuf& text) const override;

    virtual void setPriority(int priority) { priority_ = priority; }
    virtual void setWeight(int weight) { weight_ = weight; }
    virtual void setPort(int port) { port_ = port; }
    virtual void setTarget(const UniStrAbstract& target) { target_ = target; }
    virtual int getPriority() const { return priority_; }
    virtual int getWeight() const { return weight_; }
    virtual int getPort() const { return port_; }
    virtual const UniStr& getTarget() const { return target_; }

private:
    int priority_ = -1;
    int weight_ = -1;
    int port_ = -1;
    UniStr target_;
};

// NAPTR (RFC 3403): ORDER, PREFERENCE (16 bits each), FLAGS, SERVICES and
// REGEXP (character-strings: a length byte and that many bytes), REPLACEMENT.
class DNSRDataNAPTR : public DNSRData {
public:
    explicit DNSRDataNAPTR(int declaredLength = -1) : DNSRData(TYPE_NAPTR, declaredLength) {}

    int decode(const uint8_t* message, int limit, int offset) override;
    // The four texts; order and preference take no part.
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataNAPTR(getDeclaredLength()); }
    void appendText(UniStrBuf& text) const override;

    virtual void setOrder(int order) { order_ = order; }
    virtual void setPreference(int preference) { preference_ = preference; }
    virtual void setFlags(const UniStrAbstract& flags) { flags_ = flags; }
    virtual void setService(const UniStrAbstract& service) { service_ = service; }
    virtual void setRegExp(const UniStrAbstract& regExp) { regExp_ = regExp; }
    virtual void setReplacement(const UniStrAbstract& replacement) { replacement_ = replacement; }
    virtual int getOrder() const { return order_; }
    virtual int getPreference() const { return preference_; }
    virtual const UniStr& getFlags() const { return flags_; }
    virtual const UniStr& getService() const { return service_; }
    virtual const UniStr& getRegExp() const { return regExp_; }
    virtual const UniStr& getReplacement() const { return replacement_; }

private:
    int order_ = -1;
    int preference_ = -1;
    UniStr flags_;
    UniStr service_;
    UniStr regExp_;
    UniStr replacement_;
};

// Any other type: the raw data bytes (declared length of them). Its type field
// is 0; two such objects are never equal.
class DNSRDataUnknown : public DNSRData {
public:
    explicit DNSRDataUnknown(int declaredLength = -1);
    ~DNSRDataUnknown() override;
    DNSRDataUnknown(const DNSRDataUnknown&) = delete;
    DNSRDataUnknown& operator=(const DNSRDataUnknown&) = delete;

    // Reads getLength() bytes; -1 when no length was declared.
    int decode(const uint8_t* message, int limit, int offset) override;
    bool isEqual(const DNSRData& other) const override;
    void copyFrom(const DNSRData& other) override;
    DNSRData* createEmpty() const override { return new DNSRDataUnknown(getDeclaredLength()); }
    // " [length]{0a 0b 0c 0d ...}": at most four bytes shown.
    void appendText(UniStrBuf& text) const override;

    const UniBuffer& getBuffer() const { return *buffer_; }

private:
    UniBuffer* buffer_;
};
