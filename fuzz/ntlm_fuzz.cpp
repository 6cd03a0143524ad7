// Fuzz target of the NTLM challenge (type 2) handling. Bit 0 of the first
// byte says whether the rest is the challenge message itself (then sent as
// its Base64 text, as a proxy or server would) or the Base64 text as received.
// The challenge is parsed over an exact-size copy and answered by each client
// that reads challenges: the authenticate-message builder, the proxy codec and
// the security context.
// What must hold: a parsed challenge's target information lies inside the
// message; every answer is Base64 of an "NTLMSSP" type 3 message; a challenge
// the parser refuses gets no answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "base/container/UniBuffer.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStr.h"
#include "net/auth/NtlmAuthentication.h"
#include "net/auth/NtlmCodec.h"
#include "net/auth/NtlmSecurityContext.h"
#include "net/auth/detail/NtlmChallenge.h"

namespace {

constexpr size_t kMaxInput = 8 * 1024;
constexpr uint8_t kSessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// An answer is Base64 of a type 3 message.
void checkAnswer(const UniStr& answer) {
    std::vector<uint8_t> bytes;
    ntlm_challenge::Challenge ignored;
    // The challenge parser refuses it as "not a challenge": signature present.
    FUZZ_CHECK(ntlm_challenge::parseBase64(answer, bytes, ignored) ==
               ntlm_challenge::NOT_CHALLENGE);
    FUZZ_CHECK(bytes.size() >= 12 && bytes[8] == 3 && bytes[9] == 0 && bytes[10] == 0 &&
               bytes[11] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const bool asText = (data[0] & 1) != 0;
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length > 0 ? length : 1]);
    if (length > 0) std::memcpy(copy.get(), data + 1, length);

    UniStr base64;
    int parsed;
    std::vector<uint8_t> decoded;
    ntlm_challenge::Challenge challenge;
    if (asText) {
        base64.assign(reinterpret_cast<const char*>(copy.get()), static_cast<int>(length));
        parsed = ntlm_challenge::parseBase64(base64, decoded, challenge);
        if (parsed == ntlm_challenge::OK) {
            FUZZ_CHECK(challenge.targetInfoLength == 0 ||
                       (challenge.targetInfo >= decoded.data() &&
                        challenge.targetInfo + challenge.targetInfoLength <=
                            decoded.data() + decoded.size()));
        }
    } else {
        parsed = ntlm_challenge::parse(copy.get(), static_cast<int>(length), challenge);
        if (parsed == ntlm_challenge::OK) {
            FUZZ_CHECK(challenge.targetInfoLength == 0 ||
                       (challenge.targetInfo >= copy.get() &&
                        challenge.targetInfo + challenge.targetInfoLength <= copy.get() + length));
        }
        base64 = ntlm_challenge::toBase64(copy.get(), static_cast<int>(length));
        std::vector<uint8_t> again;
        ntlm_challenge::Challenge same;
        FUZZ_CHECK(ntlm_challenge::parseBase64(base64, again, same) == parsed);
    }
    FUZZ_CHECK(parsed <= 0 && parsed >= ntlm_challenge::BAD_TIMESTAMP);
    FUZZ_CHECK(ntlm_challenge::statusName(parsed) != nullptr);

    UniStr answer;
    int version = -1;
    const UniBuffer key(kSessionKey, sizeof(kSessionKey));
    const bool answered = getNtlmAuthenticationRequestBase64(
        answer, version, key, UniStr("DOMAIN"), UniStr("HOST"), UniStr("user"), UniStr("password"),
        base64, UniStr("01234567"));
    if (parsed != ntlm_challenge::OK) FUZZ_CHECK(!answered && answer.isEmpty());
    if (answered) {
        FUZZ_CHECK(version == 0 || version == 2);
        checkAnswer(answer);
    }

    NtlmCodec codec;
    const UniStr proxyAnswer = codec.getAuthenticateMessageBase64(
        UniStr("DOMAIN"), UniStr("HOST"), UniStr("user"), UniStr("password"), base64);
    if (parsed != ntlm_challenge::OK) FUZZ_CHECK(proxyAnswer.isEmpty());
    if (!proxyAnswer.isEmpty()) checkAnswer(proxyAnswer);

    NtlmSecurityContext context(UniStr("DOMAIN"), UniStr("HOST"), UniStr("user"),
                                UniStr("password"));
    const bool created =
        context.createAuthenticateMessage(UniStr("a"), UniStr("b"), UniStr("c"), base64);
    if (parsed != ntlm_challenge::OK) FUZZ_CHECK(!created);
    if (created) {
        checkAnswer(context.getToken());
        const UniStr signature = context.GetSignature(UniStr("message"));
        if (!signature.isEmpty()) FUZZ_CHECK(context.verifySignature(signature, UniStr("message")));
    }
    return 0;
}
