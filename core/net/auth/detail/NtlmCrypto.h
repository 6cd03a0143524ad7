#pragma once

#include <cstdint>
#include <vector>

class UniStrAbstract;

// The NTLM building blocks over the digest and cipher helpers. Functions that
// use MD4 or DES answer false when OpenSSL's legacy provider is unavailable.
namespace ntlm_crypto {

using Bytes = std::vector<uint8_t>;

// Each byte of the text widened to one UTF-16LE code unit; with upperCase
// the ASCII letters in upper case first.
Bytes toUnicode(const UniStrAbstract& text, bool upperCase);

void md5(const void* data, int length, uint8_t out[16]);
void hmacMD5(const void* key, int keyLength, const void* data, int length, uint8_t out[16]);

// The 56 bits of 7 bytes spread over the upper 7 bits of 8 bytes (the DES
// key; parity is the DES helper's job).
void expandDesKey(const uint8_t key7[7], uint8_t key8[8]);
bool desEncrypt7(const uint8_t key7[7], const uint8_t data[8], uint8_t out[8]);
// DESL: the 16-byte key padded to 21 bytes, three DES encryptions of data.
bool desl(const uint8_t key16[16], const uint8_t data[8], uint8_t out[24]);

// LMOWFv1: the upper-cased password cut or zero-padded to 14 bytes, each half
// encrypting "KGS!@#$%".
bool lmHash(const UniStrAbstract& password, uint8_t out[16]);
// NTOWFv1: MD4 of the UTF-16LE password.
bool ntHash(const UniStrAbstract& password, uint8_t out[16]);
// NTOWFv2: HMAC-MD5(NTOWFv1, UTF-16LE(upper(user)) + UTF-16LE(domain)).
bool ntowfV2(const UniStrAbstract& password, const UniStrAbstract& user,
             const UniStrAbstract& domain, uint8_t out[16]);

}  // namespace ntlm_crypto
