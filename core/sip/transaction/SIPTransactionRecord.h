#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket/DSocketAddr.h"
#include "net/uri/URI.h"

class SIPMessage;

// What a non-INVITE server transaction over UDP keeps once its final response
// has gone out. For the rest of Timer J (32 s) the transaction only has to
// recognise retransmissions of its request and send the same datagram back,
// so the parsed request and response (some 18 KB together) are let go and
// these texts stay (well under 1 KB for a usual request):
//
//   from the request   top Via branch and sent-by (host:port), Call-ID, From
//                      and To tags, CSeq number and method, local address;
//                      for RFC 2543 peers (a branch without the magic cookie)
//                      also the Request-URI and the whole top Via text
//   from the response  its status, its To tag (RFC 2543 ACK rule), the
//                      datagram exactly as sent and where it went
//
// Immutable once captured: any thread may read it.
class SIPTransactionRecord {
public:
    // The magic cookie that starts an RFC 3261 branch.
    static constexpr std::string_view kMagicCookie = "z9hG4bK";

    // The record of a request and the final response sent to it as
    // `datagram` to `destination`; null when the request has no top Via, or
    // an address is neither IPv4 nor IPv6.
    static std::unique_ptr<SIPTransactionRecord> capture(SIPMessage* request, SIPMessage* response,
                                                         std::string_view datagram,
                                                         const DSocketAddr& destination);

    // --- the request ----------------------------------------------------------
    std::string_view branch() const { return piece(BRANCH); }
    std::string_view sentBy() const { return piece(SENT_BY); }
    bool hasMagicCookie() const { return branch().starts_with(kMagicCookie); }
    std::string_view callId() const { return piece(CALL_ID); }
    std::string_view fromTag() const { return piece(FROM_TAG); }
    std::string_view toTag() const { return piece(TO_TAG); }
    int cseq() const { return cseq_; }
    int cseqMethod() const { return cseqMethod_; }
    int method() const { return method_; }
    DSocketAddr localAddress() const { return local_.get(); }
    // Null for RFC 3261 branches.
    const URI* requestUri() const { return rfc2543_ ? &rfc2543_->requestUri : nullptr; }
    // Empty for RFC 3261 branches.
    std::string_view viaText() const { return piece(VIA_TEXT); }

    // --- the response -----------------------------------------------------------
    int status() const { return status_; }
    // Empty for RFC 3261 branches.
    std::string_view responseToTag() const { return piece(RESPONSE_TO_TAG); }
    std::string_view datagram() const { return piece(DATAGRAM); }
    DSocketAddr destination() const { return destination_.get(); }

    // Bytes held, the object included (for the tests' memory figure).
    size_t footprint() const;

private:
    // The texts, one after the other in text_.
    enum Piece {
        DATAGRAM,
        BRANCH,
        SENT_BY,
        CALL_ID,
        FROM_TAG,
        TO_TAG,
        VIA_TEXT,
        RESPONSE_TO_TAG,
        PIECE_COUNT
    };

    // An IPv4 or IPv6 socket address in the bytes it needs.
    class CompactAddress {
    public:
        bool set(const DSocketAddr& address);
        DSocketAddr get() const;

    private:
        unsigned char bytes_[28] = {};
        unsigned char length_ = 0;
    };

    struct Rfc2543 {
        URI requestUri;
    };

    SIPTransactionRecord() = default;
    std::string_view piece(Piece which) const {
        const uint32_t begin = which == 0 ? 0 : ends_[which - 1];
        return std::string_view(text_).substr(begin, ends_[which] - begin);
    }

    std::string text_;
    uint32_t ends_[PIECE_COUNT] = {};
    int cseq_ = -1;
    int cseqMethod_ = 0;
    int method_ = 0;
    int status_ = 0;
    CompactAddress local_;
    CompactAddress destination_;
    std::unique_ptr<Rfc2543> rfc2543_;
};
