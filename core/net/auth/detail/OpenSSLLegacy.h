#pragma once

#include <openssl/evp.h>

// OpenSSL 3 keeps MD4 and single DES in its "legacy" provider, which is not
// active by default. The first call loads it beside the "default" provider
// (once per process, thread-safe; both stay loaded for the life of the
// process) and fetches the two algorithms. When the provider cannot be loaded
// the accessors answer null and one error line says why.
namespace openssl_legacy {

const EVP_MD* md4();
const EVP_CIPHER* desEcb();

}  // namespace openssl_legacy
