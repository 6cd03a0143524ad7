#pragma once

#include <cstdint>

// MD5 (RFC 1321), our own implementation: Digest proxy and SIP authentication,
// NTLM's HMAC-MD5, signing and sealing keys.
//
//   MD5Context ctx;
//   MD5Init(&ctx);
//   MD5Update(&ctx, data, length);   // any number of times
//   MD5Final(digest, &ctx);          // 16 bytes; the context is wiped
struct MD5Context {
    uint32_t state[4];         // A, B, C, D
    uint32_t count[2];         // message length in bits, low word first
    unsigned char buffer[64];  // the partial block not yet compressed
};

constexpr int MD5_DIGEST_LENGTH_BYTES = 16;

// State 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476; count 0.
void MD5Init(MD5Context* context);
// Adds length bytes (null data with length 0 is fine); every complete 64-byte
// block is compressed at once.
void MD5Update(MD5Context* context, const void* input, unsigned int length);
// The compression function over one 64-byte block.
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
// Pads, appends the bit count, writes the 16-byte digest and clears the whole
// context.
void MD5Final(unsigned char digest[16], MD5Context* context);
