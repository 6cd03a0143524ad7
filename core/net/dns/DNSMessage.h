#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "net/dns/DNSQuestion.h"

// The common base of DNSRequest and DNSResponse: the RFC 1035 header fields and
// the question section, the header and question codec, the one-line text of
// the DNS client's log, and the domain-name codec that questions and records
// share. Reference counted (count 1 at creation).
//
// Header (RFC 1035 section 4.1.1), 12 bytes, big-endian:
//   0-1   ID
//   2     QR(7) OPCODE(6..3) AA(2) TC(1) RD(0)
//   3     RA(7) Z(6..4) RCODE(3..0)
//   4-5   QDCOUNT    6-7 ANCOUNT    8-9 NSCOUNT    10-11 ARCOUNT
//   12    questions, then the answer, authority and additional records
//
// Every reader takes the received datagram's length and reads nothing at or
// past it; a message that ends early, a name that is too long or a compression
// pointer that does not point backwards makes the reading fail with -1 and a
// log line, never read out of bounds.
class DNSMessage : public ReferencedObject {
public:
    static constexpr int kHeaderSize = 12;
    // RFC 1035 2.3.4: a name takes at most 255 bytes on the wire, a label 63.
    static constexpr int kMaxNameLength = 255;
    static constexpr int kMaxLabelLength = 63;

    static constexpr int OPCODE_QUERY = 0;
    static constexpr int OPCODE_IQUERY = 1;
    static constexpr int OPCODE_STATUS = 2;

    // Reads the header (QR and RCODE excepted: the class fixes the kind, and the
    // response reads RCODE itself) and the questions, appending them. The offset
    // just past the questions, or -1.
    virtual int decode(const uint8_t* data, int length);
    virtual int getId() const { return id_; }
    virtual int getOpcode() const { return opcode_; }
    virtual int getQuestionCount() const { return questions_.size(); }
    // Null outside [0, count); the message keeps ownership.
    virtual DNSQuestion* getQuestion(int index) const;
    virtual int getZ() const { return z_; }
    virtual bool isQuery() const { return !response_; }
    virtual bool isResponse() const { return response_; }
    virtual bool isTruncated() const { return truncated_; }
    virtual bool isRecursionDesired() const { return recursionDesired_; }
    virtual void setId(int id) { id_ = id; }
    virtual void setOpcode(int opcode) { opcode_ = opcode; }
    virtual void setResponse() { response_ = true; }
    virtual void setQuery() { response_ = false; }
    // Appends and takes ownership; false for null or when the list cannot grow
    // (the question is then not taken).
    virtual bool addQuestion(DNSQuestion* question);
    // "RES id=    5  QUERY NA RD RA z=0 ..." then the subclass's details.
    virtual UniStr toString(bool verbose) const;
    // Writes a one-question query into out (capacity bytes): the header with
    // the id, the opcode and RD, QDCOUNT 1, then the question. The bytes
    // written, or -1 when the message does not hold exactly one question, the
    // name cannot be written or out is too small.
    virtual int encode(uint8_t* out, int capacity) const;
    // The subclass's part of toString.
    virtual void appendDetails(UniStrBuf& text, bool verbose) const = 0;

    bool isAuthoritative() const { return authoritative_; }
    bool isRecursionAvailable() const { return recursionAvailable_; }
    void setRecursionDesired(bool desired) { recursionDesired_ = desired; }

    // Decodes the name at offset of a message of length bytes into name
    // (replaced only on success): the bytes the name occupies at offset (its
    // labels and zero byte, or its labels and the two pointer bytes), or -1 when
    // a length byte is 64..191, a read reaches past length, a compression
    // pointer does not point before the bytes read so far, or the name passes
    // 255 bytes.
    static int decodeName(const uint8_t* message, int length, int offset, UniStr& name);
    // Writes name (split at ".", empty parts skipped) as uncompressed labels and
    // a zero byte at offset of a buffer of capacity bytes: the bytes written, or
    // -1 when a label passes 63 bytes, the name 255, or the buffer is too small.
    static int encodeName(uint8_t* buffer, int capacity, int offset, const UniStrAbstract& name);
    // "A", "NS", "CNAME", ... ("???" for types without a name).
    static const char* typeName(int type);
    // "UNK", "IN", "CSNET", "CHAOS", "HESIOD"; "???" otherwise.
    static const char* className(int cls);

protected:
    DNSMessage() = default;
    // Deletes the questions, last first.
    ~DNSMessage() override;

    // " %6s %5s " with the question's class and type names, then its name;
    // " NULL" for none.
    static void appendQuestion(UniStrBuf& text, const DNSQuestion* question);
    // One warning line about a message that could not be read.
    static void logMalformed(const char* format, ...) __attribute__((format(printf, 1, 2)));

    using Questions = TUniVector<DNSQuestion*, true, DNSQuestion*&>;

    int id_ = -1;
    int opcode_ = -1;
    int z_ = 0;
    bool response_ = false;
    bool authoritative_ = false;
    bool truncated_ = false;
    bool recursionDesired_ = false;
    bool recursionAvailable_ = false;
    Questions questions_;
};
