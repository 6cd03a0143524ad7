#pragma once

#include "base/text/UniStr.h"

// NTLM messages for HTTP proxy authentication: the negotiate (type 1) message
// and the authenticate (type 3) message with LMv1 and NTLMv1 responses. No
// state; both results are Base64 text.
class NtlmCodec {
public:
    NtlmCodec() = default;
    virtual ~NtlmCodec() = default;

    // Flags 0xA000B207; workstation then domain, OEM upper case:
    //
    //   0 "NTLMSSP\0"  8 type 1  12 flags  16 domain buffer  24 workstation buffer
    //   32 workstation, domain
    UniStr getNegotiateMessageBase64(const UniStr& domain, const UniStr& workstation) const;
    // Flags 0x00008205, payload from offset 64 (no version field), empty
    // session key buffer. Empty when the challenge is not Base64 of an
    // "NTLMSSP" type 2 message of at least 32 bytes with sound buffers, or MD4
    // or DES is unavailable.
    UniStr getAuthenticateMessageBase64(const UniStr& domain, const UniStr& workstation,
                                        const UniStr& user, const UniStr& password,
                                        const UniStr& challengeBase64) const;
};
