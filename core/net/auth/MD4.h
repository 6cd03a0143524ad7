#pragma once

class UniBuffer;

// MD4 (RFC 1320) for NTLM's password hashes, through OpenSSL. OpenSSL 3 keeps
// MD4 in its legacy provider, which is loaded on first use; when it cannot be
// loaded the digest fails (false / null) and the failure is logged once.

// Writes the 16-byte digest of length bytes; false when MD4 is unavailable,
// data is null with a positive length, or the length is negative.
bool computeMD4(const void* data, int length, unsigned char digest[16]);
// A new 16-byte buffer (the caller releases it), or null on failure.
UniBuffer* computeMD4(const UniBuffer& data);
