#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"

// A datagram that the DNS client received with the response bit set: the
// header, the questions, the response code (RCODE) and the answer, authority
// and additional records, each held with one reference.
class DNSResponse : public DNSMessage {
public:
    static constexpr int RCODE_NO_ERROR = 0;
    static constexpr int RCODE_FORMAT_ERROR = 1;
    static constexpr int RCODE_SERVER_FAILURE = 2;
    static constexpr int RCODE_NAME_ERROR = 3;
    static constexpr int RCODE_NOT_IMPLEMENTED = 4;
    static constexpr int RCODE_REFUSED = 5;

    // QR 1, RCODE 0, empty sections.
    DNSResponse();

    // Reads RCODE, the header and questions, then ANCOUNT, NSCOUNT and ARCOUNT
    // records into their sections. The bytes read (never more than length), or
    // -1 with a log line when the header, a question or a record cannot be
    // read; the records read before a failing one stay in their sections.
    int decode(const uint8_t* data, int length) override;

    // " ts=<received at> <RCODE name>" and the questions; then the section
    // sizes, or with verbose every question and record on a line of its own.
    void appendDetails(UniStrBuf& text, bool verbose) const override;

    int getResponseCode() const { return responseCode_; }
    uint32_t getReceivedAt() const { return receivedAt_; }
    void setReceivedAt(uint32_t tick) { receivedAt_ = tick; }

    // Section access; null outside the range. The response keeps its reference.
    int getAnswerCount() const { return answers_.size(); }
    DNSResourceRecord* getAnswer(int index) const { return answers_.get(index); }
    int getAuthorityCount() const { return authority_.size(); }
    DNSResourceRecord* getAuthority(int index) const { return authority_.get(index); }
    int getAdditionalCount() const { return additional_.size(); }
    DNSResourceRecord* getAdditional(int index) const { return additional_.get(index); }

    // The 11-character names "__NO_ERROR_", "ERR_FORMAT ", "ERR_SERVER ",
    // "ERR_NAME   ", "ERR_NOTIMPL", "ERR_REFUSED", else "_UNKNOWN_%2d".
    static UniStr responseCodeName(int code);

protected:
    // Releases every record, last first.
    ~DNSResponse() override;

private:
    using Records = TUniVector<DNSResourceRecord*, true, DNSResourceRecord*&>;

    // Reads count records at *offset into section; false (logged) on failure.
    bool decodeSection(const uint8_t* data, int length, int count, const char* sectionName,
                       Records& section, int* offset);

    int responseCode_ = 0;
    Records answers_;
    Records authority_;
    Records additional_;
    uint32_t receivedAt_ = 0;
};
