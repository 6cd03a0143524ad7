#include "net/auth/NtlmAuthentication.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/RC4.h"
#include "net/auth/detail/NtlmChallenge.h"
#include "net/auth/detail/NtlmCrypto.h"
#include "net/auth/detail/NtlmWire.h"

namespace {

// Fixed part of the authenticate message with the version field.
constexpr int kVersionedAuthenticateSize = 72;
// Windows 5.1, build 2600, NTLM revision 15.
constexpr unsigned char kVersion[8] = {0x05, 0x01, 0x28, 0x0A, 0x00, 0x00, 0x00, 0x0F};

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

uint64_t currentFileTime() {
    return static_cast<uint64_t>(std::time(nullptr)) * 10000000ULL + kFileTimeEpochOffset;
}

}  // namespace

UniBuffer* getAuthReq(MsNtlmCodec& codec, const UniStr& domain, const UniStr& workstation,
                      const UniStr& user, const UniStr& password,
                      const unsigned char serverChallenge[8],
                      const unsigned char clientChallenge[8], uint64_t timestamp,
                      const unsigned char* targetInfo, int targetInfoLength,
                      const UniBuffer& exportedSessionKey) {
    NtlmResponseInput input;
    input.user = user;
    input.domain = domain;
    input.password = password;
    std::memcpy(input.serverChallenge, serverChallenge, 8);
    std::memcpy(input.clientChallenge, clientChallenge, 8);
    input.timestamp = timestamp;
    input.targetInfo = targetInfo;
    input.targetInfoLength = targetInfo != nullptr && targetInfoLength > 0 ? targetInfoLength : 0;

    UniBuffer lmResponse(0);
    UniBuffer ntResponse(0);
    UniBuffer sessionBaseKey(0);
    if (!codec.getLMResponse(input, lmResponse) ||
        !codec.getNTResponse(input, ntResponse, sessionBaseKey)) {
        return nullptr;
    }

    // NEGOTIATE_KEY_EXCH: the exported key travels RC4-encrypted with the
    // session base key. A version without a base key sends none.
    std::vector<uint8_t> encryptedKey(static_cast<size_t>(exportedSessionKey.getLength()));
    if (sessionBaseKey.getLength() > 0 && !encryptedKey.empty()) {
        RC4State state;
        if (!rc4Process(state, sessionBaseKey, exportedSessionKey.getLength(),
                        exportedSessionKey.getData(), encryptedKey.data())) {
            return nullptr;
        }
    } else {
        encryptedKey.clear();
    }

    using namespace ntlm_wire::authenticate;  // the field offsets
    ntlm_wire::MessageWriter message(kVersionedAuthenticateSize, 3);
    uint32_t flags = 0;
    for (int n = 0; n < 4; ++n) flags |= static_cast<uint32_t>(codec.getFlagByte(n)) << (8 * n);
    message.setU32(kFlagsField, flags);
    message.setBytes(kVersionField, kVersion, 8);
    const bool ok =
        message.addBuffer(kDomainField, ntlm_crypto::toUnicode(domain, true)) &&
        message.addBuffer(kUserField, ntlm_crypto::toUnicode(user, true)) &&
        message.addBuffer(kWorkstationField, ntlm_crypto::toUnicode(workstation, true)) &&
        message.addBuffer(kLmField, lmResponse.getData(), lmResponse.getLength()) &&
        message.addBuffer(kNtField, ntResponse.getData(), ntResponse.getLength()) &&
        message.addBuffer(kSessionKeyField, encryptedKey);
    if (!ok) return nullptr;  // a field longer than a security buffer can describe

    auto* out = new UniBuffer(message.bytes().data(), message.size());
    if (out->getLength() != message.size()) {
        out->release();
        return nullptr;
    }
    return out;
}

bool getNtlmAuthenticationRequestBase64(UniStr& output, int& version,
                                        const UniBuffer& exportedSessionKey, const UniStr& domain,
                                        const UniStr& workstation, const UniStr& user,
                                        const UniStr& password, const UniStr& challengeBase64,
                                        const UniStr& clientChallenge) {
    UniLogger* logger = UniLogger::getLogger("dedizezuvozav.Ntlm");
    output.clear();

    // The client challenge must be unpredictable: a fresh one takes all 64
    // bits from the secure source rather than 8 hexadecimal characters.
    unsigned char client[8] = {};
    if (clientChallenge.isEmpty()) {
        UniRand::fillSecure(client, sizeof(client));
    } else {
        std::memcpy(
            client, clientChallenge.c_str(),
            static_cast<size_t>(clientChallenge.length() < 8 ? clientChallenge.length() : 8));
    }

    std::vector<uint8_t> message;
    ntlm_challenge::Challenge challenge;
    const int status = ntlm_challenge::parseBase64(challengeBase64, message, challenge);
    if (status != ntlm_challenge::OK) {
        logger->warn("getNtlmAuthenticationRequestBase64(): unusable challenge (%s, %d bytes)",
                     ntlm_challenge::statusName(status), static_cast<int>(message.size()));
        return false;
    }

    version = challenge.targetInfoLength != 0 ? 2 : 0;
    logger->debug("getNtlmAuthenticationRequestBase64(): using NTLM version %d(0-v1, 1-v1e, 2-v2)",
                  version);

    std::unique_ptr<MsNtlmCodec> codec(msNtlmCodecNew(version));
    if (!codec) return false;
    if (challenge.hasTimestamp) codec->noteServerTimestamp();
    const uint64_t timestamp = challenge.hasTimestamp ? challenge.timestamp : currentFileTime();

    UniBuffer* request =
        getAuthReq(*codec, domain, workstation, user, password, challenge.serverChallenge, client,
                   timestamp, challenge.targetInfo, challenge.targetInfoLength, exportedSessionKey);
    if (request == nullptr) {
        logger->error("getNtlmAuthenticationRequestBase64(): could not build the message");
        return false;
    }
    logger->debug(
        "getNtlmAuthenticationRequestBase64(): authenticate message, %d bytes, user ***, "
        "password ***",
        request->getLength());
    output = ntlm_challenge::toBase64(request->getData(), request->getLength());
    request->release();
    return !output.isEmpty();
}
