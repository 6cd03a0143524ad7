#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// One entry of a DNS message's question section: the queried name (the string
// itself, dotted, without a trailing dot), its type and its class.
//
// Wire form (RFC 1035 section 4.1.2):
//   QNAME   labels, ended by a zero byte (compression pointers on reading)
//   QTYPE   16 bits, big-endian
//   QCLASS  16 bits, big-endian
class DNSQuestion : public UniStr {
public:
    DNSQuestion() = default;
    DNSQuestion(const UniStrAbstract& name, int type, int cls)
        : UniStr(name), type_(type), class_(cls) {}
    DNSQuestion(const DNSQuestion& other) = default;
    DNSQuestion& operator=(const DNSQuestion& other) = default;
    ~DNSQuestion() override = default;

    const UniStr& getName() const { return *this; }
    int getType() const { return type_; }
    int getClass() const { return class_; }
    void setType(int type) { type_ = type; }
    void setClass(int cls) { class_ = cls; }

    // Reads the question at offset of a received message of length bytes. The
    // bytes used (name + 4), or -1 when the name cannot be read or the type and
    // class lie past the end; nothing changes on failure.
    int decode(const uint8_t* message, int length, int offset);

    // Writes the question uncompressed at offset of a buffer of capacity bytes:
    // the bytes written (name + 4), or -1 when the name cannot be written or the
    // buffer is too small.
    int encode(uint8_t* buffer, int capacity, int offset) const;

private:
    int type_ = 0;
    int class_ = 0;
};
