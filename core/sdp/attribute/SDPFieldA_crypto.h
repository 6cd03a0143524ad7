#pragma once

#include <cstdint>

#include "base/text/UniStrList.h"
#include "sdp/attribute/SDPFieldA.h"

// a=crypto:<tag> <crypto-suite> <key-params> [<session-params>]   (RFC 4568)
//
//   key-params  = <method> ":" <info>, several allowed
//   inline info = <base64 key||salt> ["|" <lifetime>] ["|" <MKI>:<MKI length>]
//   lifetime    = <decimal> | "2^" <decimal exponent>
//
// Suite names are those of the SRTP suite table; no "acap:" prefix is ever
// read or written.
class SDPFieldA_crypto : public SDPFieldA {
public:
    // Session-parameter flag bits.
    static constexpr int PARAM_UNENCRYPTED_SRTP = 0x01;
    static constexpr int PARAM_UNENCRYPTED_SRTCP = 0x02;
    static constexpr int PARAM_UNAUTHENTICATED_SRTP = 0x04;
    static constexpr int PARAM_FEC_ORDER_SRTP_FEC = 0x10;

    // FEC order values.
    static constexpr int FEC_ORDER_OTHER = 0;
    static constexpr int FEC_ORDER_UNSPECIFIED = 1;
    static constexpr int FEC_ORDER_FEC_SRTP = 2;
    static constexpr int FEC_ORDER_SRTP_FEC = 3;

    // Decoded bytes an inline key may have when a line is parsed.
    static constexpr int kInlineKeyCapacity = 128;
    // Largest MKI length in bytes.
    static constexpr int kMaxMkiLength = 128;
    // Largest "2^" exponent: 2^62 is the largest power of two that the signed
    // 64-bit lifetime holds.
    static constexpr int kMaxLifetimeExponent = 62;

    explicit SDPFieldA_crypto(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;
    bool acceptsAcap() const override { return false; }
    int getAcapNumber() const override { return 0; }
    void setAcapNumber(int /*number*/) override { acapNumber_ = 0; }

    // Tag -1, no suite, no key or session parameter.
    void reset();

    int getTag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const UniStr& getSuite() const { return suite_; }
    // The name of a suite bit; false, changing nothing, for a bit without one.
    bool setSuite(int suiteBit);

    // Appends "<method>:<info>"; the index it got.
    int addKeyParam(const UniStrAbstract& method, const UniStrAbstract& info);
    int getKeyParamCount() const { return keyParams_.size(); }
    // False when the key parameter at index is missing, empty or has no ":".
    bool getKeyParam(int index, UniStr& method, UniStr& info) const;
    const UniStrList& getSessionParams() const { return sessionParams_; }
    UniStrList& sessionParams() { return sessionParams_; }

    // Checks and decodes the info of an inline key. On entry keyLength holds
    // the capacity of key; on return the decoded length. Lifetime, MKI value
    // and MKI length are -1 when absent (each output may be null).
    static bool parseKeyInfo(const UniStrAbstract& info, unsigned char* key, int& keyLength,
                             int64_t* lifetime, int* mkiValue, int* mkiLength);
    // The info text of an inline key. With powerOfTwo the lifetime given is
    // the exponent. A negative lifetime or MKI value leaves that part out.
    static UniStr formatKeyInfo(const unsigned char* key, int keyLength, int64_t lifetime,
                                bool powerOfTwo, int mkiValue, int mkiLength);

    int getSessionParamFlags() const;
    bool setSessionParamFlags(int flags);
    int getFecOrder() const;
    bool setFecOrder(int value);
    static const char* fecOrderName(int value);
    static int fecOrderFromName(const char* name);
    // First session parameter at or after start that begins with the prefix
    // (any case), or -1.
    int findSessionParam(const char* prefix, int start) const;
    // Negative: removes every "KDR=" ("WSH=") parameter; otherwise rewrites
    // the first one and removes later ones, adding none.
    void setKDR(int value);
    void setWSH(int value);

protected:
    ~SDPFieldA_crypto() override = default;

private:
    void setNumericParam(const char* prefix, int value);

    int tag_ = -1;
    UniStr suite_;
    UniStrList keyParams_;
    UniStrList sessionParams_;
};
