#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class UniBuffer;
class UniLogger;

// What a codec needs to answer one NTLM challenge (type 2) message.
struct NtlmResponseInput {
    UniStr user;
    UniStr domain;
    UniStr password;
    unsigned char serverChallenge[8] = {};
    unsigned char clientChallenge[8] = {};
    // Windows file time (100 ns units since 1601) for the NTLMv2 blob.
    uint64_t timestamp = 0;
    // The challenge's target information (AV pairs), copied whole into the
    // NTLMv2 blob; may be null with length 0.
    const unsigned char* targetInfo = nullptr;
    int targetInfoLength = 0;
};

// The NTLM response and signature algorithms of one protocol version:
//
//   version  class                                    LM response   NT response
//   0        MsNtlmCodec                              LMv1          NTLMv1
//   1        MsNtlmCodecNtlmV1WithExtendedSecurity    cc + zeros    NTLM2 session
//   2        MsNtlmV2Codec                            LMv2 / zeros  NTLMv2
//
// Version 0 signs with CRC-32 and RC4; versions 1 and 2 with HMAC-MD5 and a
// per-message sealing key (datagram mode). Codecs are made by msNtlmCodecNew
// and deleted by their user.
class MsNtlmCodec {
public:
    MsNtlmCodec();
    virtual ~MsNtlmCodec();
    MsNtlmCodec(const MsNtlmCodec&) = delete;
    MsNtlmCodec& operator=(const MsNtlmCodec&) = delete;

    // Byte n (0..3, least significant first) of the authenticate message's
    // flag word: 55 82 00 60 here, 55 82 98 62 for versions 1 and 2; 0 for
    // any other n.
    virtual unsigned char getFlagByte(int n) const;
    // The 16-byte message signature with this version's algorithm; false when
    // a primitive fails (an empty key for version 0).
    virtual bool sign(const UniBuffer& sessionKey, uint32_t randomPad, uint32_t sequence,
                      const void* message, int length, unsigned char signature[16]) const;
    // The challenge carried MsvAvTimestamp (only NTLMv2 cares).
    virtual void noteServerTimestamp() {}
    // Replace response's content with the LM challenge response.
    virtual bool getLMResponse(const NtlmResponseInput& input, UniBuffer& response);
    // Replace response's content with the NT challenge response and
    // sessionBaseKey's with the session base key (empty when the version
    // gives none).
    virtual bool getNTResponse(const NtlmResponseInput& input, UniBuffer& response,
                               UniBuffer& sessionBaseKey);

    int getVersion() const { return version_; }

    // The signature of message with the codec of version (0..2); false for an
    // unknown version or a failed primitive.
    static bool computeSignature(int version, const UniBuffer& sessionKey, uint32_t randomPad,
                                 uint32_t sequence, const UniStrAbstract& message,
                                 unsigned char signature[16]);
    // The same as 32 lower-case hexadecimal digits; empty on failure.
    static UniStr computeSignature(int version, const UniBuffer& sessionKey, uint32_t randomPad,
                                   uint32_t sequence, const UniStrAbstract& message);

protected:
    explicit MsNtlmCodec(int version);

    UniLogger* logger_;  // "libquenbinet.Ntlm"

private:
    int version_;
};

// NTLMv1 with extended session security: NTLM2 session response, signatures
// keyed by HMAC-MD5 and sealing. Gives no session base key.
class MsNtlmCodecNtlmV1WithExtendedSecurity : public MsNtlmCodec {
public:
    MsNtlmCodecNtlmV1WithExtendedSecurity();

    unsigned char getFlagByte(int n) const override;
    bool sign(const UniBuffer& sessionKey, uint32_t randomPad, uint32_t sequence,
              const void* message, int length, unsigned char signature[16]) const override;
    bool getLMResponse(const NtlmResponseInput& input, UniBuffer& response) override;
    bool getNTResponse(const NtlmResponseInput& input, UniBuffer& response,
                       UniBuffer& sessionBaseKey) override;

protected:
    explicit MsNtlmCodecNtlmV1WithExtendedSecurity(int version);
};

// NTLMv2: the blob with the timestamp and target information, NTProofStr and
// the session base key from NTOWFv2.
class MsNtlmV2Codec : public MsNtlmCodecNtlmV1WithExtendedSecurity {
public:
    MsNtlmV2Codec();

    void noteServerTimestamp() override { serverTimestamp = 1; }
    // 24 zero bytes when the server sent a timestamp, else LMv2.
    bool getLMResponse(const NtlmResponseInput& input, UniBuffer& response) override;
    bool getNTResponse(const NtlmResponseInput& input, UniBuffer& response,
                       UniBuffer& sessionBaseKey) override;
    // HMAC-MD5(NTOWFv2, server + client challenge) then the client challenge.
    virtual bool getLMv2Response(const NtlmResponseInput& input, UniBuffer& response);
    virtual bool getZeroLMResponse(UniBuffer& response);

    // Set by noteServerTimestamp(); clear at construction.
    uint8_t serverTimestamp = 0;
};

// The codec of version 0, 1 or 2 (the caller deletes it); null otherwise.
MsNtlmCodec* msNtlmCodecNew(int version);
