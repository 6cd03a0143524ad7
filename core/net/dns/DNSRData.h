#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"

// Record data of a DNS resource record (RDATA): the abstract base of one class
// per record type (DNSRDataTypes.h). Each class reads its part of a received
// message, copies and compares itself, and prints itself into the one-line
// texts of the DNS client's log.
//
// Readers take the whole message (compression pointers are relative to its
// start) and a limit: no byte at or past limit is read. Record data is read
// with the end of its RDLENGTH window as the limit.
class DNSRData {
public:
    // Record type codes of the classes here (RFC 1035, 3596, 2782, 3403).
    static constexpr int TYPE_A = 1;
    static constexpr int TYPE_NS = 2;
    static constexpr int TYPE_CNAME = 5;
    static constexpr int TYPE_SOA = 6;
    static constexpr int TYPE_AAAA = 28;
    static constexpr int TYPE_SRV = 33;
    static constexpr int TYPE_NAPTR = 35;

    virtual ~DNSRData() = default;

    // Reads the data at offset; the bytes consumed, or -1.
    virtual int decode(const uint8_t* message, int limit, int offset) = 0;
    // Writes the data at offset of a buffer of capacity bytes; the bytes written,
    // or -1 when the class cannot be written or the buffer is too small.
    virtual int encode(uint8_t* buffer, int capacity, int offset) const;
    // What encode writes, or -1.
    virtual int getEncodedLength() const;
    // Same content; called only with an object of the same type.
    virtual bool isEqual(const DNSRData& other) const = 0;
    // Takes the other's content; called only with an object of the same type.
    virtual void copyFrom(const DNSRData& other) = 0;
    // A new object of the same class with the same declared length and initial
    // content; the caller owns it.
    virtual DNSRData* createEmpty() const = 0;
    // Appends the one-line text of the content.
    virtual void appendText(UniStrBuf& text) const = 0;

    int getType() const { return type_; }
    // The declared length (RDLENGTH) given at creation; -1 for none.
    int getDeclaredLength() const { return length_; }
    // The declared length when it is 0 or more, else getEncodedLength.
    int getLength() const { return length_ >= 0 ? length_ : getEncodedLength(); }

    // False when the types differ, else isEqual.
    bool equals(const DNSRData& other) const;
    // Same type: copyFrom, the other's declared length, true. Else false, no change.
    bool assign(const DNSRData& other);
    // A copy with the same content and declared length; the caller owns it.
    DNSRData* clone() const;
    // encode; a result of 0 or more becomes the declared length.
    int encodeAt(uint8_t* buffer, int capacity, int offset);
    // The content's text; verbose adds the object's address and type name in
    // front and " size=" (and " size_=" when it differs) behind.
    UniStr toString(bool verbose) const;

    // The record-data factory: A 1, NS 2, CNAME 5, SOA 6, AAAA 28, SRV 33,
    // NAPTR 35 get their own class, every other type DNSRDataUnknown. The
    // declared length is -1 when the caller has no data. The caller owns it.
    static DNSRData* createRData(int type, int declaredLength);

protected:
    DNSRData(int type, int declaredLength) : type_(type), length_(declaredLength) {}
    DNSRData(const DNSRData&) = default;
    DNSRData& operator=(const DNSRData&) = default;

    void setDeclaredLength(int length) { length_ = length; }

private:
    int type_;
    int length_;
};
