#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "net/dns/DNSRData.h"

// A DNS resource record as the DNS client reads, caches and logs it: owner
// name, type, class, time to live, its record data, and for negative answers
// the result code. Reference counted (count 1 at creation).
//
// Wire form (RFC 1035 section 4.1.3), big-endian:
//   NAME      labels or a compression pointer
//   TYPE      16 bits
//   CLASS     16 bits
//   TTL       32 bits (signed here; capped at 604800 s)
//   RDLENGTH  16 bits
//   RDATA     RDLENGTH bytes, read by the DNSRData class of TYPE
class DNSResourceRecord : public ReferencedObject {
public:
    // Seven days: no record is believed for longer.
    static constexpr int kMaxTTL = 604800;

    // Type 0, class 0, TTL -1, data length -1, no data, arrival 0.
    DNSResourceRecord() = default;
    // Takes ownership of data (may be null). TTL capped at kMaxTTL; type and
    // data length come from the data (0 and -1 without data).
    DNSResourceRecord(const UniStrAbstract& name, int cls, int ttl, uint32_t arrival,
                      DNSRData* data);

    // Reads the record at offset of a received message of length bytes: the
    // bytes it occupies, or -1 when its owner name cannot be read or its fixed
    // fields or RDLENGTH reach past the end (the record is then unchanged). Data
    // that fails to read leaves the record with whatever the data object holds,
    // and the record still occupies its RDLENGTH.
    int decode(const uint8_t* message, int length, int offset);

    // Takes every field of other and a clone of its data.
    void copyFrom(const DNSResourceRecord& other);
    // Names equal ignoring case, same type and class, equal data (two records
    // without data are equal; one without is not).
    bool equals(const DNSResourceRecord& other) const;
    // Whether now (millisecond tick, wrapping) is less than TTL seconds after
    // the arrival.
    bool isAlive(uint32_t now) const;
    // "[name]  class  type arrival=... TTL=..." with the result name and the
    // data's text; verbose puts the object's address in front.
    UniStr toString(bool verbose) const;

    // A record from one configured hosts entry (the text after the DNS client's
    // entry marker): "name class A a.b.c.d", "name class SRV port priority weight
    // target" or "name class NAPTR order preference flags service regexp
    // replacement" ("" for an empty text). TTL 0. Null for anything else.
    static DNSResourceRecord* fromHostsEntry(const UniStrAbstract& text, uint32_t arrival);

    const UniStr& getName() const { return name_; }
    int getType() const { return type_; }
    int getClass() const { return class_; }
    int getTTL() const { return ttl_; }
    int getDataLength() const { return dataLength_; }
    const DNSRData* getData() const { return data_; }
    int getResult() const { return result_; }
    bool isNegative() const { return negative_; }
    uint32_t getArrival() const { return arrival_; }

    void setResult(int result) { result_ = result; }
    void setNegative(bool negative) { negative_ = negative; }
    void setArrival(uint32_t arrival) { arrival_ = arrival; }

protected:
    ~DNSResourceRecord() override;

private:
    UniStr name_;
    int type_ = 0;
    int class_ = 0;
    int ttl_ = -1;
    int dataLength_ = -1;
    DNSRData* data_ = nullptr;
    int result_ = 0;
    bool negative_ = false;
    uint32_t arrival_ = 0;
};
