#include "net/auth/MsNtlmCodec.h"

#include <cstring>
#include <memory>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "net/auth/CRC32.h"
#include "net/auth/MD4.h"
#include "net/auth/MD5.h"
#include "net/auth/RC4.h"
#include "net/auth/detail/NtlmCrypto.h"
#include "net/auth/detail/NtlmWire.h"
#include "net/socket/NetTextConversions.h"

namespace {

using ntlm_crypto::Bytes;

constexpr unsigned char kFlagTable[8] = {0x55, 0x82, 0x00, 0x60,   // version 0
                                         0x55, 0x82, 0x98, 0x62};  // versions 1 and 2

// The constants include their terminating zero byte.
constexpr char kSigningMagic[] = "session key to client-to-server signing key magic constant";
constexpr char kSealingMagic[] = "session key to client-to-server sealing key magic constant";

bool assignBytes(UniBuffer& out, const void* data, int n) {
    if (!out.resize(n)) return false;
    out.copyIn(data, n);
    return true;
}

// MD5(key + constant including its zero byte).
void deriveKey(const UniBuffer& sessionKey, const char* magic, size_t magicSize, uint8_t out[16]) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, sessionKey.getData(), static_cast<unsigned>(sessionKey.getLength()));
    MD5Update(&context, magic, static_cast<unsigned>(magicSize));
    MD5Final(out, &context);
}

}  // namespace

// ---- version 0: NTLMv1 ---------------------------------------------------

MsNtlmCodec::MsNtlmCodec() : MsNtlmCodec(0) {}

MsNtlmCodec::MsNtlmCodec(int version)
    : logger_(UniLogger::getLogger("libquenbinet.Ntlm")), version_(version) {}

MsNtlmCodec::~MsNtlmCodec() = default;

unsigned char MsNtlmCodec::getFlagByte(int n) const {
    return (n >= 0 && n < 4) ? kFlagTable[n] : 0;
}

// 01 00 00 00, random pad, RC4(CRC-32), RC4(sequence); the key stream also
// runs over the pad, which is sent in clear.
bool MsNtlmCodec::sign(const UniBuffer& sessionKey, uint32_t randomPad, uint32_t sequence,
                       const void* message, int length, unsigned char signature[16]) const {
    uint8_t plain[12];
    ntlm_wire::writeU32(plain, randomPad);
    ntlm_wire::writeU32(plain + 4, computeCRC32(message, length));
    ntlm_wire::writeU32(plain + 8, sequence);
    uint8_t encrypted[12];
    RC4State state;
    if (!rc4Process(state, sessionKey, 12, plain, encrypted)) return false;
    ntlm_wire::writeU32(signature, 1);
    std::memcpy(signature + 4, plain, 4);
    std::memcpy(signature + 8, encrypted + 4, 8);
    return true;
}

bool MsNtlmCodec::getLMResponse(const NtlmResponseInput& input, UniBuffer& response) {
    uint8_t hash[16];
    uint8_t out[24];
    if (!ntlm_crypto::lmHash(input.password, hash) ||
        !ntlm_crypto::desl(hash, input.serverChallenge, out)) {
        return false;
    }
    std::memset(hash, 0, sizeof(hash));
    return assignBytes(response, out, 24);
}

bool MsNtlmCodec::getNTResponse(const NtlmResponseInput& input, UniBuffer& response,
                                UniBuffer& sessionBaseKey) {
    uint8_t hash[16];
    uint8_t out[24];
    uint8_t baseKey[16];
    const bool ok = ntlm_crypto::ntHash(input.password, hash) &&
                    ntlm_crypto::desl(hash, input.serverChallenge, out) &&
                    computeMD4(hash, 16, baseKey);
    std::memset(hash, 0, sizeof(hash));
    if (!ok) return false;
    return assignBytes(response, out, 24) && assignBytes(sessionBaseKey, baseKey, 16);
}

bool MsNtlmCodec::computeSignature(int version, const UniBuffer& sessionKey, uint32_t randomPad,
                                   uint32_t sequence, const UniStrAbstract& message,
                                   unsigned char signature[16]) {
    std::unique_ptr<MsNtlmCodec> codec(msNtlmCodecNew(version));
    if (!codec) return false;
    return codec->sign(sessionKey, randomPad, sequence, message.c_str(), message.length(),
                       signature);
}

UniStr MsNtlmCodec::computeSignature(int version, const UniBuffer& sessionKey, uint32_t randomPad,
                                     uint32_t sequence, const UniStrAbstract& message) {
    unsigned char signature[16];
    if (!computeSignature(version, sessionKey, randomPad, sequence, message, signature)) {
        return UniStr();
    }
    return bytesToHex(signature, 16, false);
}

// ---- version 1: NTLMv1 with extended session security ----------------------

MsNtlmCodecNtlmV1WithExtendedSecurity::MsNtlmCodecNtlmV1WithExtendedSecurity()
    : MsNtlmCodecNtlmV1WithExtendedSecurity(1) {}

MsNtlmCodecNtlmV1WithExtendedSecurity::MsNtlmCodecNtlmV1WithExtendedSecurity(int version)
    : MsNtlmCodec(version) {}

unsigned char MsNtlmCodecNtlmV1WithExtendedSecurity::getFlagByte(int n) const {
    return (n >= 0 && n < 4) ? kFlagTable[4 + n] : 0;
}

// 01 00 00 00, RC4(K, HMAC-MD5(signing key, seq + message)[0..7]), seq, where
// K = MD5(sealing key + seq): each message gets its own sealing key, so
// signatures do not depend on the order in which they are made.
bool MsNtlmCodecNtlmV1WithExtendedSecurity::sign(const UniBuffer& sessionKey, uint32_t /*pad*/,
                                                 uint32_t sequence, const void* message, int length,
                                                 unsigned char signature[16]) const {
    uint8_t signingKey[16];
    uint8_t sealingKey[16];
    deriveKey(sessionKey, kSigningMagic, sizeof(kSigningMagic), signingKey);
    deriveKey(sessionKey, kSealingMagic, sizeof(kSealingMagic), sealingKey);

    uint8_t seq[4];
    ntlm_wire::writeU32(seq, sequence);
    Bytes signedData(seq, seq + 4);
    if (length > 0) {
        const auto* p = static_cast<const uint8_t*>(message);
        signedData.insert(signedData.end(), p, p + length);
    }
    uint8_t mac[16];
    ntlm_crypto::hmacMD5(signingKey, 16, signedData.data(), static_cast<int>(signedData.size()),
                         mac);

    uint8_t keyMaterial[20];
    std::memcpy(keyMaterial, sealingKey, 16);
    std::memcpy(keyMaterial + 16, seq, 4);
    uint8_t messageKey[16];
    ntlm_crypto::md5(keyMaterial, 20, messageKey);

    UniBuffer rc4Key(messageKey, 16);
    RC4State state;
    uint8_t checksum[8];
    const bool ok = rc4Process(state, rc4Key, 8, mac, checksum);
    std::memset(signingKey, 0, sizeof(signingKey));
    std::memset(sealingKey, 0, sizeof(sealingKey));
    std::memset(keyMaterial, 0, sizeof(keyMaterial));
    std::memset(messageKey, 0, sizeof(messageKey));
    if (!ok) return false;
    ntlm_wire::writeU32(signature, 1);
    std::memcpy(signature + 4, checksum, 8);
    std::memcpy(signature + 12, seq, 4);
    return true;
}

// The client challenge followed by 16 zero bytes.
bool MsNtlmCodecNtlmV1WithExtendedSecurity::getLMResponse(const NtlmResponseInput& input,
                                                          UniBuffer& response) {
    uint8_t out[24] = {};
    std::memcpy(out, input.clientChallenge, 8);
    return assignBytes(response, out, 24);
}

// NTLM2 session response: DESL(NT hash, MD5(server + client challenge)[0..7]).
bool MsNtlmCodecNtlmV1WithExtendedSecurity::getNTResponse(const NtlmResponseInput& input,
                                                          UniBuffer& response,
                                                          UniBuffer& sessionBaseKey) {
    uint8_t challenges[16];
    std::memcpy(challenges, input.serverChallenge, 8);
    std::memcpy(challenges + 8, input.clientChallenge, 8);
    uint8_t digest[16];
    ntlm_crypto::md5(challenges, 16, digest);
    uint8_t hash[16];
    uint8_t out[24];
    const bool ok =
        ntlm_crypto::ntHash(input.password, hash) && ntlm_crypto::desl(hash, digest, out);
    std::memset(hash, 0, sizeof(hash));
    if (!ok) return false;
    sessionBaseKey.resize(0);
    return assignBytes(response, out, 24);
}

// ---- version 2: NTLMv2 -----------------------------------------------------

MsNtlmV2Codec::MsNtlmV2Codec() : MsNtlmCodecNtlmV1WithExtendedSecurity(2) {}

bool MsNtlmV2Codec::getLMResponse(const NtlmResponseInput& input, UniBuffer& response) {
    return serverTimestamp ? getZeroLMResponse(response) : getLMv2Response(input, response);
}

bool MsNtlmV2Codec::getLMv2Response(const NtlmResponseInput& input, UniBuffer& response) {
    uint8_t key[16];
    if (!ntlm_crypto::ntowfV2(input.password, input.user, input.domain, key)) return false;
    uint8_t challenges[16];
    std::memcpy(challenges, input.serverChallenge, 8);
    std::memcpy(challenges + 8, input.clientChallenge, 8);
    uint8_t out[24];
    ntlm_crypto::hmacMD5(key, 16, challenges, 16, out);
    std::memcpy(out + 16, input.clientChallenge, 8);
    std::memset(key, 0, sizeof(key));
    return assignBytes(response, out, 24);
}

bool MsNtlmV2Codec::getZeroLMResponse(UniBuffer& response) {
    const uint8_t zeros[24] = {};
    return assignBytes(response, zeros, 24);
}

// NTProofStr + blob, where the blob is
//   01 01 | 6 zero | timestamp (8) | client challenge (8) | 4 zero |
//   target information | 4 zero
bool MsNtlmV2Codec::getNTResponse(const NtlmResponseInput& input, UniBuffer& response,
                                  UniBuffer& sessionBaseKey) {
    uint8_t key[16];
    if (!ntlm_crypto::ntowfV2(input.password, input.user, input.domain, key)) return false;

    const int infoLength = input.targetInfo != nullptr ? input.targetInfoLength : 0;
    Bytes blob(28, 0);
    blob[0] = 0x01;
    blob[1] = 0x01;
    ntlm_wire::writeU64(&blob[8], input.timestamp);
    std::memcpy(&blob[16], input.clientChallenge, 8);
    if (infoLength > 0) blob.insert(blob.end(), input.targetInfo, input.targetInfo + infoLength);
    blob.insert(blob.end(), 4, 0);

    Bytes proofInput(input.serverChallenge, input.serverChallenge + 8);
    proofInput.insert(proofInput.end(), blob.begin(), blob.end());
    uint8_t proof[16];
    ntlm_crypto::hmacMD5(key, 16, proofInput.data(), static_cast<int>(proofInput.size()), proof);
    uint8_t baseKey[16];
    ntlm_crypto::hmacMD5(key, 16, proof, 16, baseKey);
    std::memset(key, 0, sizeof(key));

    Bytes out(proof, proof + 16);
    out.insert(out.end(), blob.begin(), blob.end());
    return assignBytes(response, out.data(), static_cast<int>(out.size())) &&
           assignBytes(sessionBaseKey, baseKey, 16);
}

MsNtlmCodec* msNtlmCodecNew(int version) {
    switch (version) {
        case 0:
            return new MsNtlmCodec();
        case 1:
            return new MsNtlmCodecNtlmV1WithExtendedSecurity();
        case 2:
            return new MsNtlmV2Codec();
        default:
            return nullptr;
    }
}
