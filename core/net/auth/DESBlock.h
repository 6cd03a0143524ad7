#pragma once

// Single DES (FIPS 46-3) in ECB mode over one 8-byte block, through OpenSSL's
// legacy provider, for NTLM's LM and NTLMv1 responses. The key's lowest bit of
// each byte is set to odd parity first. False when single DES is unavailable
// (legacy provider missing; logged once) or on a library failure.
bool desEncryptBlock(const unsigned char key[8], const unsigned char input[8],
                     unsigned char output[8]);
