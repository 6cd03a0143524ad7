#include "net/auth/NtlmSecurityContext.h"

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "net/auth/MsNtlmCodec.h"
#include "net/auth/NtlmAuthentication.h"
#include "net/socket/NetTextConversions.h"

namespace {

constexpr int kSessionKeyLength = 16;
// Characters 8..23 of a signature's hexadecimal text hold the random pad.
constexpr int kRandomPadTextStart = 8;
constexpr int kRandomPadTextLength = 16;

}  // namespace

NtlmSecurityContext::NtlmSecurityContext(const UniStr& domain, const UniStr& host,
                                         const UniStr& user, const UniStr& password)
    : randomKey_(new UniBuffer(kSessionKeyLength)),
      domain_(domain),
      host_(host),
      user_(user),
      password_(password),
      logger_(UniLogger::getLogger("dedizezuvozav.Ntlm")) {
    makeSessionMaterial();
}

NtlmSecurityContext::~NtlmSecurityContext() {
    randomKey_->fill(0);
    randomKey_->release();
}

// The session key is 128 bits from the secure source: it keys every
// signature and is the key the peer learns from the authenticate message.
void NtlmSecurityContext::makeSessionMaterial() {
    randomKey_->resize(kSessionKeyLength);
    UniRand::fillSecure(randomKey_->getData(), static_cast<unsigned long>(randomKey_->getLength()));
    randomValue_ = UniRand::getInstance()->getInt();
}

void NtlmSecurityContext::setUserPrincipal(const UniStr& principal) {
    version_ = 2;
    domain_.clear();
    user_ = principal;
}

bool NtlmSecurityContext::createAuthenticateMessage(const UniStr& first, const UniStr& second,
                                                    const UniStr& third, const UniStr& challenge) {
    UniStr message;
    int usedVersion = version_;
    if (!getNtlmAuthenticationRequestBase64(message, usedVersion, *randomKey_, domain_, host_,
                                            user_, password_, challenge, UniStr())) {
        return false;
    }
    version_ = usedVersion;
    token_ = message;
    firstText_ = first;
    secondText_ = second;
    thirdText_ = third;
    state_ = 1;
    return true;
}

void NtlmSecurityContext::setFirstText(const UniStr& text) {
    if (!text.isEmpty()) firstText_ = text;
}

void NtlmSecurityContext::setSecondText(const UniStr& text) {
    if (!text.isEmpty()) secondText_ = text;
}

UniStr NtlmSecurityContext::GetSignature(const UniStr& message) {
    const UniStr signature =
        MsNtlmCodec::computeSignature(version_, *randomKey_, static_cast<uint32_t>(randomValue_),
                                      static_cast<uint32_t>(sequence_), message);
    logger_->debug("GetSignature: %s: %s\n", message.c_str(), signature.c_str());
    return signature;
}

bool NtlmSecurityContext::verifySignature(const UniStr& signature, const UniStr& message) {
    uint32_t peerRandom = 0;
    if (signature.length() >= 16) {
        const UniStr padText = signature.substring(kRandomPadTextStart, kRandomPadTextLength);
        unsigned char* pad = hexToBytes(padText);
        if (pad == nullptr) return false;  // not hexadecimal, or an odd count of digits
        peerRandom = static_cast<uint32_t>(pad[0]) | (static_cast<uint32_t>(pad[1]) << 8) |
                     (static_cast<uint32_t>(pad[2]) << 16) | (static_cast<uint32_t>(pad[3]) << 24);
        delete[] pad;
    }
    const UniStr expected = MsNtlmCodec::computeSignature(
        version_, *randomKey_, peerRandom, static_cast<uint32_t>(sequence_), message);
    return !expected.isEmpty() && expected.length() == signature.length() &&
           expected.equalsIgnoreCase(signature.c_str());
}

void NtlmSecurityContext::reset() {
    makeSessionMaterial();
    token_.clear();
    state_ = 1;
    thirdText_.clear();
}
