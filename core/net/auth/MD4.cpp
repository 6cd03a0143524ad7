#include "net/auth/MD4.h"

#include <openssl/evp.h>

#include "base/container/UniBuffer.h"
#include "net/auth/detail/OpenSSLLegacy.h"

namespace {

// One digest context per computation, freed on every path.
class DigestContextHolder {
public:
    DigestContextHolder() : context_(EVP_MD_CTX_new()) {}
    ~DigestContextHolder() { EVP_MD_CTX_free(context_); }
    DigestContextHolder(const DigestContextHolder&) = delete;
    DigestContextHolder& operator=(const DigestContextHolder&) = delete;
    EVP_MD_CTX* get() const { return context_; }

private:
    EVP_MD_CTX* context_;
};

}  // namespace

bool computeMD4(const void* data, int length, unsigned char digest[16]) {
    if (length < 0 || (length > 0 && data == nullptr) || digest == nullptr) return false;
    const EVP_MD* md4 = openssl_legacy::md4();
    if (md4 == nullptr) return false;
    DigestContextHolder holder;
    unsigned int written = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    if (holder.get() == nullptr || EVP_DigestInit_ex2(holder.get(), md4, nullptr) != 1 ||
        EVP_DigestUpdate(holder.get(), data, static_cast<size_t>(length)) != 1 ||
        EVP_DigestFinal_ex(holder.get(), out, &written) != 1 || written != 16) {
        return false;
    }
    for (int i = 0; i < 16; ++i) digest[i] = out[i];
    return true;
}

UniBuffer* computeMD4(const UniBuffer& data) {
    unsigned char digest[16];
    if (!computeMD4(data.getData(), data.getLength(), digest)) return nullptr;
    auto* out = new UniBuffer(digest, 16);
    if (out->getLength() != 16) {
        out->release();
        return nullptr;
    }
    return out;
}
