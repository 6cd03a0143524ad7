#include "net/auth/detail/NtlmCrypto.h"

#include <cstring>

#include "base/text/UniStrAbstract.h"
#include "net/auth/DESBlock.h"
#include "net/auth/MD4.h"
#include "net/auth/MD5.h"

namespace ntlm_crypto {

namespace {

uint8_t upperAscii(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

}  // namespace

Bytes toUnicode(const UniStrAbstract& text, bool upperCase) {
    Bytes out;
    out.reserve(static_cast<size_t>(text.length()) * 2);
    for (int i = 0; i < text.length(); ++i) {
        const auto c = static_cast<uint8_t>(text.c_str()[i]);
        out.push_back(upperCase ? upperAscii(c) : c);
        out.push_back(0);
    }
    return out;
}

void md5(const void* data, int length, uint8_t out[16]) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, length > 0 ? static_cast<unsigned>(length) : 0);
    MD5Final(out, &context);
}

// RFC 2104 with a 64-byte block.
void hmacMD5(const void* key, int keyLength, const void* data, int length, uint8_t out[16]) {
    uint8_t block[64] = {};
    if (keyLength > 64) {
        md5(key, keyLength, block);
    } else if (keyLength > 0) {
        std::memcpy(block, key, static_cast<size_t>(keyLength));
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    uint8_t inner[16];
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, pad, 64);
    MD5Update(&context, data, length > 0 ? static_cast<unsigned>(length) : 0);
    MD5Final(inner, &context);
    for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
    MD5Init(&context);
    MD5Update(&context, pad, 64);
    MD5Update(&context, inner, 16);
    MD5Final(out, &context);
    std::memset(block, 0, sizeof(block));
    std::memset(pad, 0, sizeof(pad));
}

void expandDesKey(const uint8_t k[7], uint8_t key[8]) {
    key[0] = k[0];
    for (int i = 1; i < 7; ++i) {
        key[i] = static_cast<uint8_t>((k[i - 1] << (8 - i)) | (k[i] >> i));
    }
    key[7] = static_cast<uint8_t>(k[6] << 1);
}

bool desEncrypt7(const uint8_t key7[7], const uint8_t data[8], uint8_t out[8]) {
    uint8_t key[8];
    expandDesKey(key7, key);
    const bool ok = desEncryptBlock(key, data, out);
    std::memset(key, 0, sizeof(key));
    return ok;
}

bool desl(const uint8_t key16[16], const uint8_t data[8], uint8_t out[24]) {
    uint8_t key[21] = {};
    std::memcpy(key, key16, 16);
    const bool ok = desEncrypt7(key, data, out) && desEncrypt7(key + 7, data, out + 8) &&
                    desEncrypt7(key + 14, data, out + 16);
    std::memset(key, 0, sizeof(key));
    return ok;
}

bool lmHash(const UniStrAbstract& password, uint8_t out[16]) {
    static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    uint8_t key[14] = {};
    for (int i = 0; i < 14 && i < password.length(); ++i) {
        key[i] = upperAscii(static_cast<uint8_t>(password.c_str()[i]));
    }
    const bool ok = desEncrypt7(key, kMagic, out) && desEncrypt7(key + 7, kMagic, out + 8);
    std::memset(key, 0, sizeof(key));
    return ok;
}

bool ntHash(const UniStrAbstract& password, uint8_t out[16]) {
    Bytes unicode = toUnicode(password, false);
    const bool ok = computeMD4(unicode.data(), static_cast<int>(unicode.size()), out);
    std::memset(unicode.data(), 0, unicode.size());
    return ok;
}

bool ntowfV2(const UniStrAbstract& password, const UniStrAbstract& user,
             const UniStrAbstract& domain, uint8_t out[16]) {
    uint8_t hash[16];
    if (!ntHash(password, hash)) return false;
    Bytes identity = toUnicode(user, true);
    const Bytes unicodeDomain = toUnicode(domain, false);
    identity.insert(identity.end(), unicodeDomain.begin(), unicodeDomain.end());
    hmacMD5(hash, 16, identity.data(), static_cast<int>(identity.size()), out);
    std::memset(hash, 0, sizeof(hash));
    return true;
}

}  // namespace ntlm_crypto
