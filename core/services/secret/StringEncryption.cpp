#include "services/secret/StringEncryption.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"

namespace {

constexpr int kKeyBits = SecretKey::SIZE * 8;

std::atomic<uint32_t> gCounter{0};
std::once_flag gSessionKeyOnce;
SecretKey gSessionKey;

// A random counter start, 0 replaced by 1; set once, whichever key is used
// first, so that no two runs start a persistent key's counter alike.
void ensureCounter() {
    if (gCounter.load(std::memory_order_acquire) != 0) return;
    uint32_t start = 0;
    UniRand::fillSecure(&start, sizeof start);
    if (start == 0) start = 1;
    uint32_t expected = 0;
    gCounter.compare_exchange_strong(expected, start, std::memory_order_acq_rel);
}

uint32_t nextCounter() {
    ensureCounter();
    uint32_t value = gCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (value == 0) value = gCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    return value;
}

const SecretKey& sessionKey(UniLogger* logger) {
    std::call_once(gSessionKeyOnce, [logger] {
        UniRand::fillSecure(gSessionKey.data(), SecretKey::SIZE);
        ensureCounter();
        if (logger != nullptr) {
            logger->info("StringEncryption: session key initialized (%d bits).", kKeyBits);
        }
    });
    return gSessionKey;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void wipe(std::vector<uint8_t>& buffer) {
    volatile uint8_t* p = buffer.data();
    for (size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
}

UniStr encryptWith(UniLogger* logger, const SecretKey& key, const UniStrAbstract& text) {
    const uint32_t counter = nextCounter();
    const int textLength = std::max(text.length(), 0);
    const int plainLength = textLength + 1;  // with its zero byte
    std::vector<uint8_t> plain(static_cast<size_t>(plainLength), 0);
    std::memcpy(plain.data(), text.c_str(), static_cast<size_t>(textLength));
    std::vector<uint8_t> out(static_cast<size_t>(plainLength + StringEncryption::BLOCK_BYTES));
    const int n = StringEncryption::cipher(logger, key, StringEncryption::Direction::Encrypt,
                                           counter, plain.data(), plainLength, out.data());
    UniStr result;
    if (n > 0) {
        static const char kDigits[] = "0123456789abcdef";
        std::vector<char> textOut(static_cast<size_t>(StringEncryption::COUNTER_DIGITS + 2 * n));
        for (int i = 0; i < StringEncryption::COUNTER_DIGITS; ++i) {
            textOut[i] = kDigits[(counter >> (28 - 4 * i)) & 0xf];
        }
        for (int i = 0; i < n; ++i) {
            textOut[StringEncryption::COUNTER_DIGITS + 2 * i] = kDigits[out[i] >> 4];
            textOut[StringEncryption::COUNTER_DIGITS + 2 * i + 1] = kDigits[out[i] & 0xf];
        }
        result.assign(textOut.data(), static_cast<int>(textOut.size()));
    }
    wipe(plain);
    wipe(out);
    return result;
}

// The text of an enciphered text into out; false (out empty) when the form,
// the cipher or the closing zero byte is wrong.
bool decryptInto(UniLogger* logger, const SecretKey& key, const UniStrAbstract& text, UniStr& out) {
    out = UniStr();
    constexpr int kDigits = StringEncryption::COUNTER_DIGITS;
    constexpr int kBlockChars = 2 * StringEncryption::BLOCK_BYTES;
    const int length = text.length();
    if (length < kDigits + kBlockChars || (length - kDigits) % kBlockChars != 0) return false;
    const char* chars = text.c_str();
    uint32_t counter = 0;
    for (int i = 0; i < kDigits; ++i) {
        const int v = hexValue(chars[i]);
        if (v < 0) return false;
        counter = (counter << 4) | static_cast<uint32_t>(v);
    }
    const int bytes = (length - kDigits) / 2;
    std::vector<uint8_t> cipherBytes(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) {
        const int high = hexValue(chars[kDigits + 2 * i]);
        const int low = hexValue(chars[kDigits + 2 * i + 1]);
        if (high < 0 || low < 0) return false;
        cipherBytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    std::vector<uint8_t> plain(static_cast<size_t>(bytes + StringEncryption::BLOCK_BYTES), 0);
    const int n = StringEncryption::cipher(logger, key, StringEncryption::Direction::Decrypt,
                                           counter, cipherBytes.data(), bytes, plain.data());
    const bool closed = n > 0 && plain[static_cast<size_t>(n - 1)] == 0;
    if (n > 0) {
        // The text ends at its zero byte, which the last byte stands for.
        plain[static_cast<size_t>(n - 1)] = 0;
        out = UniStr(reinterpret_cast<const char*>(plain.data()), n);
    }
    wipe(cipherBytes);
    wipe(plain);
    return closed;
}

UniStr decryptWith(UniLogger* logger, const SecretKey& key, const UniStrAbstract& text) {
    UniStr result;
    decryptInto(logger, key, text, result);
    return result;
}

void selfTest(UniLogger* logger) {
    if (logger == nullptr || !logger->isEnabledFor(UniLogger::LEVEL_INFO)) return;
    logger->info("StringEncryption: Testing encryption...");
    // "My Plain Text UTF8" and U+00F7 in UTF-8.
    const UniStr sample("My Plain Text UTF8\xC3\xB7");
    const UniStr encrypted = StringEncryption::encrypt(logger, sample);
    if (encrypted.isEmpty() || encrypted.view() == sample.view()) {
        logger->fatal("StringEncryption: ENC FAILED.");
        return;
    }
    const UniStr decrypted = StringEncryption::decrypt(logger, encrypted);
    if (decrypted.view() == sample.view()) {
        logger->info("StringEncryption: OK.");
    } else {
        logger->fatal("StringEncryption: DEC FAILED.");
    }
}

}  // namespace

void StringEncryption::initSessionKey(UniLogger* logger) {
    sessionKey(logger);
    selfTest(logger);
}

UniStr StringEncryption::encrypt(UniLogger* logger, const UniStrAbstract& text) {
    return encryptWith(logger, sessionKey(logger), text);
}

UniStr StringEncryption::encrypt(UniLogger* logger, const SecretKey& key,
                                 const UniStrAbstract& text) {
    return encryptWith(logger, key, text);
}

UniStr StringEncryption::decrypt(UniLogger* logger, const UniStrAbstract& text) {
    return decryptWith(logger, sessionKey(logger), text);
}

UniStr StringEncryption::decrypt(UniLogger* logger, const SecretKey& key,
                                 const UniStrAbstract& text) {
    return decryptWith(logger, key, text);
}

bool StringEncryption::decryptChecked(UniLogger* logger, const UniStrAbstract& text, UniStr& out) {
    if (!decryptInto(logger, sessionKey(logger), text, out)) {
        out = UniStr();
        return false;
    }
    return true;
}

void StringEncryption::ivOf(uint32_t counter, uint8_t iv[BLOCK_BYTES]) {
    const uint8_t b[4] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                          static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
    for (int quarter = 0; quarter < 4; ++quarter) {
        for (int i = 0; i < 4; ++i) iv[quarter * 4 + i] = quarter % 2 == 0 ? b[i] : b[3 - i];
    }
}

int StringEncryption::encryptedLength(int textLength) {
    return COUNTER_DIGITS + 2 * BLOCK_BYTES * ((textLength + 1) / BLOCK_BYTES + 1);
}

int StringEncryption::cipher(UniLogger* logger, const SecretKey& key, Direction direction,
                             uint32_t counter, const uint8_t* input, int length, uint8_t* output) {
    const bool encrypting = direction == Direction::Encrypt;
    const char* what = encrypting ? "encrypt" : "decrypt";
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) {
        if (logger != nullptr) {
            logger->error("StringEncryption: failed to allocate cipher context for %s.",
                          encrypting ? "encryption" : "decryption");
        }
        return -1;
    }
    uint8_t iv[BLOCK_BYTES];
    ivOf(counter, iv);
    const int enc = encrypting ? 1 : 0;
    int step = 0;
    int total = -1;
    int produced = 0;
    int last = 0;
    if (EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, nullptr, nullptr, enc) != 1) {
        step = 0;
    } else if (EVP_CIPHER_CTX_set_key_length(context, SecretKey::SIZE) != 1) {
        step = 1;
    } else if (EVP_CIPHER_CTX_set_padding(context, 1) != 1) {
        step = 2;
    } else if (EVP_CipherInit_ex(context, nullptr, nullptr, key.data(), iv, enc) != 1) {
        step = 3;
    } else if (EVP_CipherUpdate(context, output, &produced, input, length) != 1) {
        step = 4;
    } else if (EVP_CipherFinal_ex(context, output + produced, &last) != 1 || produced + last <= 0) {
        step = 5;
    } else {
        total = produced + last;
    }
    if (total < 0 && logger != nullptr) {
        logger->error("StringEncryption: Failed to %s string, step=%d.", what, step);
    }
    if (EVP_CIPHER_CTX_reset(context) != 1 && logger != nullptr) {
        logger->error("StringEncryption: Cipher cleanup failed.");
    }
    EVP_CIPHER_CTX_free(context);
    return total;
}
