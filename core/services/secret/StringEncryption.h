#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "services/secret/SecretKey.h"

class UniLogger;

// A text turned into a printable enciphered text and back, with AES-128 in
// CBC mode and PKCS#7 padding (OpenSSL's EVP interface).
//
// Two keys: the session key, drawn once per process and never stored, keeps
// secrets out of the texts that travel between the interface and the core;
// a persistent key (given by the caller, the same in every run) keeps the
// texts that must survive a restart.
//
// Enciphered text: 8 lower-case hexadecimal digits of a 32-bit counter value
// c, then two lower-case hexadecimal digits per cipher byte. The plaintext is
// the text's bytes and one zero byte; the initialisation vector is built from
// c (b0 its lowest byte, b3 its highest) as
//
//   b0 b1 b2 b3 b3 b2 b1 b0 b0 b1 b2 b3 b3 b2 b1 b0
//
// so a text of n bytes gives 8 + 32 * (floor((n + 1) / 16) + 1) characters.
//
// Every call has its own cipher context and buffers; the counter is one
// process-wide value advanced atomically (skipping 0), set to a random value
// before its first use, so any thread may encrypt or decrypt at any time.
class StringEncryption {
public:
    enum class KeyMode { Session, Persistent };
    enum class Direction { Decrypt, Encrypt };

    static constexpr int COUNTER_DIGITS = 8;
    static constexpr int BLOCK_BYTES = 16;

    // Creates the session key and the counter once per process; then, when the
    // logger passes info, runs the self-test (encrypts and decrypts a sample
    // with a non-ASCII character) and logs its outcome.
    static void initSessionKey(UniLogger* logger);

    // The enciphered text under the session key (created on first use), or the
    // empty text on failure.
    static UniStr encrypt(UniLogger* logger, const UniStrAbstract& text);
    // The same under a persistent key.
    static UniStr encrypt(UniLogger* logger, const SecretKey& key, const UniStrAbstract& text);

    // The text of an enciphered text; the empty text when the length is not
    // 8 + 32 * k (k at least 1), a character is no hexadecimal digit (either
    // case), or the cipher refuses (a wrong key shows as bad padding).
    static UniStr decrypt(UniLogger* logger, const UniStrAbstract& text);
    static UniStr decrypt(UniLogger* logger, const SecretKey& key, const UniStrAbstract& text);
    // As decrypt under the session key, telling a failure from the empty
    // text: false (out empty) also when the deciphered bytes do not end in
    // the zero byte every enciphered text carries.
    static bool decryptChecked(UniLogger* logger, const UniStrAbstract& text, UniStr& out);

    // One pass of the cipher over length bytes of input into output (room for
    // length + 16 bytes): the number of output bytes, or -1 after logging the
    // failing step when a logger is given.
    static int cipher(UniLogger* logger, const SecretKey& key, Direction direction,
                      uint32_t counter, const uint8_t* input, int length, uint8_t* output);

    // The initialisation vector of a counter value.
    static void ivOf(uint32_t counter, uint8_t iv[BLOCK_BYTES]);
    // The length of the enciphered text of a text of textLength bytes.
    static int encryptedLength(int textLength);
};
