#include "net/auth/NtlmCodec.h"

#include <cstring>
#include <vector>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/detail/NtlmChallenge.h"
#include "net/auth/detail/NtlmCrypto.h"
#include "net/auth/detail/NtlmWire.h"

namespace {

constexpr uint32_t kNegotiateFlags = 0xA000B207;
constexpr uint32_t kAuthenticateFlags = 0x00008205;

// Negotiate message fields.
constexpr int kNegotiateFlagsField = 12;
constexpr int kNegotiateDomainField = 16;
constexpr int kNegotiateWorkstationField = 24;
constexpr int kNegotiateHeaderSize = 32;

// Fixed part of the authenticate message (no version field).
constexpr int kAuthenticateHeaderSize = 64;

UniLogger* ntlmLogger() {
    return UniLogger::getLogger("libquenbinet.Ntlm");
}

std::vector<uint8_t> upperOem(const UniStr& text) {
    const UniStr upper = text.toUpperCase();
    return std::vector<uint8_t>(upper.c_str(), upper.c_str() + upper.length());
}

}  // namespace

//   0 "NTLMSSP\0" | 8 type 1 | 12 flags | 16 domain buffer | 24 workstation buffer
//   32 workstation | domain
UniStr NtlmCodec::getNegotiateMessageBase64(const UniStr& domain, const UniStr& workstation) const {
    ntlm_wire::MessageWriter message(kNegotiateHeaderSize, 1);
    message.setU32(kNegotiateFlagsField, kNegotiateFlags);
    if (!message.addBuffer(kNegotiateWorkstationField, upperOem(workstation)) ||
        !message.addBuffer(kNegotiateDomainField, upperOem(domain))) {
        return UniStr();
    }
    ntlmLogger()->debug("NtlmCodec: negotiate message, %d bytes", message.size());
    return ntlm_challenge::toBase64(message.bytes().data(), message.size());
}

UniStr NtlmCodec::getAuthenticateMessageBase64(const UniStr& domain, const UniStr& workstation,
                                               const UniStr& user, const UniStr& password,
                                               const UniStr& challengeBase64) const {
    std::vector<uint8_t> bytes;
    ntlm_challenge::Challenge challenge;
    const int status = ntlm_challenge::parseBase64(challengeBase64, bytes, challenge);
    if (status != ntlm_challenge::OK) {
        ntlmLogger()->warn("NtlmCodec: unusable proxy challenge (%s, %d bytes)",
                           ntlm_challenge::statusName(status), static_cast<int>(bytes.size()));
        return UniStr();
    }

    // LMv1 and NTLMv1, as the version-0 codec computes them.
    NtlmResponseInput input;
    input.password = password;
    std::memcpy(input.serverChallenge, challenge.serverChallenge, 8);
    MsNtlmCodec codec;
    UniBuffer lmResponse(0);
    UniBuffer ntResponse(0);
    UniBuffer sessionBaseKey(0);
    if (!codec.getLMResponse(input, lmResponse) ||
        !codec.getNTResponse(input, ntResponse, sessionBaseKey)) {
        ntlmLogger()->error("NtlmCodec: MD4 or DES unavailable, no authenticate message");
        return UniStr();
    }

    using namespace ntlm_wire::authenticate;  // the field offsets
    ntlm_wire::MessageWriter message(kAuthenticateHeaderSize, 3);
    message.setU32(kFlagsField, kAuthenticateFlags);
    const bool ok =
        message.addBuffer(kDomainField, ntlm_crypto::toUnicode(domain, true)) &&
        message.addBuffer(kUserField, ntlm_crypto::toUnicode(user, true)) &&
        message.addBuffer(kWorkstationField, ntlm_crypto::toUnicode(workstation, true)) &&
        message.addBuffer(kLmField, lmResponse.getData(), lmResponse.getLength()) &&
        message.addBuffer(kNtField, ntResponse.getData(), ntResponse.getLength());
    if (!ok) return UniStr();
    message.writeBufferField(kSessionKeyField, 0, static_cast<uint32_t>(message.size()));
    ntlmLogger()->debug("NtlmCodec: authenticate message, %d bytes, user ***, password ***",
                        message.size());
    return ntlm_challenge::toBase64(message.bytes().data(), message.size());
}
