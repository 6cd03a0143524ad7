#include "net/auth/DESBlock.h"

#include <openssl/evp.h>

#include <cstring>

#include "net/auth/detail/OpenSSLLegacy.h"

namespace {

unsigned char withOddParity(unsigned char b) {
    int ones = 0;
    for (int bit = 1; bit < 8; ++bit) ones += (b >> bit) & 1;
    return static_cast<unsigned char>((b & 0xFE) | ((ones & 1) ? 0 : 1));
}

}  // namespace

bool desEncryptBlock(const unsigned char key[8], const unsigned char input[8],
                     unsigned char output[8]) {
    if (key == nullptr || input == nullptr || output == nullptr) return false;
    const EVP_CIPHER* des = openssl_legacy::desEcb();
    if (des == nullptr) return false;

    unsigned char parityKey[8];
    for (int i = 0; i < 8; ++i) parityKey[i] = withOddParity(key[i]);

    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return false;
    unsigned char out[16];
    int written = 0;
    const bool ok = EVP_EncryptInit_ex2(context, des, parityKey, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
                    EVP_EncryptUpdate(context, out, &written, input, 8) == 1 && written == 8;
    EVP_CIPHER_CTX_free(context);
    std::memset(parityKey, 0, sizeof(parityKey));
    if (!ok) return false;
    std::memcpy(output, out, 8);
    return true;
}
