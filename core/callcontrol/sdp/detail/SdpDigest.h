#pragma once

#include <openssl/evp.h>

#include <string>

#include "base/text/UniStr.h"

namespace sdp_detail {

// Lower-case hex SHA-256 of a text; empty when the digest fails. The SDP call
// and medium compare descriptions and installed keys by digest so that no
// master key stays in memory in the clear once the session has it.
inline UniStr sha256Hex(const UniStr& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(text.c_str(), text.length(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return UniStr();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return UniStr(hex.c_str());
}

}  // namespace sdp_detail
