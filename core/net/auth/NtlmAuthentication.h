#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class MsNtlmCodec;
class UniBuffer;

// Answers an NTLM challenge (type 2) message with an authenticate (type 3)
// message. The version comes from the challenge: 2 (NTLMv2) when it carries
// target information, else 0 (NTLMv1); it is written to version so that the
// caller signs with the same one.
//
// The exported session key (the caller's random key) is sent RC4-encrypted
// with the session base key. clientChallenge's first 8 bytes are the client
// challenge; an empty text makes 8 fresh random bytes.
//
// output is the Base64 message, or empty when the challenge is unusable: not
// Base64 of an "NTLMSSP" type 2 message of at least 32 bytes, or with a
// buffer or AV pair reaching past the message. True when output is not empty.
bool getNtlmAuthenticationRequestBase64(UniStr& output, int& version,
                                        const UniBuffer& exportedSessionKey, const UniStr& domain,
                                        const UniStr& workstation, const UniStr& user,
                                        const UniStr& password, const UniStr& challengeBase64,
                                        const UniStr& clientChallenge);

// The authenticate message bytes built with codec (a new buffer the caller
// releases), or null when a primitive fails. Layout:
//
//   0  "NTLMSSP\0"          36 user buffer
//   8  type 3               44 workstation buffer
//   12 LM response buffer   52 encrypted random session key buffer
//   20 NT response buffer   60 flags (codec)
//   28 domain buffer        64 version 05 01 28 0A 00 00 00 0F
//   72 payload: domain, user, workstation (UTF-16LE, ASCII upper case),
//      LM response, NT response, encrypted random session key
//
// Each buffer is length (16 bits), maximum length (= length), offset (32
// bits), little-endian.
UniBuffer* getAuthReq(MsNtlmCodec& codec, const UniStr& domain, const UniStr& workstation,
                      const UniStr& user, const UniStr& password,
                      const unsigned char serverChallenge[8],
                      const unsigned char clientChallenge[8], uint64_t timestamp,
                      const unsigned char* targetInfo, int targetInfoLength,
                      const UniBuffer& exportedSessionKey);
