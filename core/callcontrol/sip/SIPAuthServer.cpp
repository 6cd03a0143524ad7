#include "callcontrol/sip/SIPAuthServer.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/time/MillisecondClock.h"
#include "net/auth/HttpProxyAuth.h"
#include "net/auth/MD5.h"
#include "sip/auth/SIPAuthParams.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPRequest.h"

namespace {

constexpr const char* kAuthServerLoggerName = "libquenbitsip.SIPAuthServer";
constexpr int kTimeHexDigits = 8;
constexpr int kMacHexDigits = 32;
constexpr int kMaxNcDigits = 8;

UniStr hexOf(const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return UniStr(text.c_str());
}

// Compares two texts in time independent of where they differ.
bool equalConstantTime(const UniStr& a, const UniStr& b) {
    if (a.length() != b.length()) return false;
    unsigned char difference = 0;
    const char* x = a.c_str();
    const char* y = b.c_str();
    for (int i = 0; i < a.length(); ++i) {
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    }
    return difference == 0;
}

// "nc" is exactly eight hex digits (RFC 2617); -1 otherwise.
long long parseNonceCount(const UniStr& text) {
    if (text.length() != kMaxNcDigits) return -1;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
    return end == text.c_str() + text.length() ? static_cast<long long>(value) : -1;
}

}  // namespace

SIPAuthServer::SIPAuthServer(SIPAuthServerConfig* config, MillisecondClock* clock)
    : config_(config),
      clock_(MillisecondClock::orMonotonic(clock)),
      logger_(UniLogger::getLogger(kAuthServerLoggerName)) {
    UniRand::fillSecure(secret_, sizeof secret_);
}

UniStr SIPAuthServer::nonceMac(const std::string& time) const {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, secret_, sizeof secret_);
    MD5Update(&context, time.data(), static_cast<unsigned int>(time.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    return hexOf(digest, sizeof digest);
}

UniStr SIPAuthServer::makeNonce() {
    char time[kTimeHexDigits + 1];
    std::snprintf(time, sizeof time, "%08x", clock_->nowMs());
    UniStr nonce(time);
    nonce += nonceMac(time);
    return nonce;
}

bool SIPAuthServer::isOwnNonce(const UniStr& nonce, uint32_t* issuedMs) const {
    if (nonce.length() != kTimeHexDigits + kMacHexDigits) return false;
    const std::string time(nonce.c_str(), kTimeHexDigits);
    if (!equalConstantTime(nonce.substring(kTimeHexDigits), nonceMac(time))) return false;
    *issuedMs = static_cast<uint32_t>(std::strtoul(time.c_str(), nullptr, 16));
    return true;
}

int SIPAuthServer::challengeWith(std::vector<UniRef<UniHeaderField>>& challenge, bool stale) {
    UniStr text("Digest realm=\"");
    text += config_->getRealm();
    text += "\", nonce=\"";
    text += makeNonce();
    text += "\", algorithm=MD5, qop=\"auth\"";
    if (stale) text += ", stale=true";
    UniRef<SIPHeaderField> field =
        UniRef<SIPHeaderField>::adopt(new SIPHeaderField(SIPHeaderField::KIND_WWW_AUTHENTICATE));
    field->setValueText(text);
    challenge.emplace_back(field.get());
    return kUnauthorized;
}

bool SIPAuthServer::acceptCount(SIPMessage* request, const UniStr& nonce, uint32_t count) {
    std::lock_guard<UniMutex> guard(mutex_);
    auto found = counts_.find(nonce.c_str());
    if (found != counts_.end() && count <= found->second) {
        logger_->warn(
            "%p: SIP AUTH SERVER: Possible replay attack in %s from %s. Expected nc >= "
            "%d,  request nc = %d.",
            static_cast<void*>(this), request->getMethodName().c_str(),
            request->getRemoteAddress().toString().c_str(), static_cast<int>(found->second + 1),
            static_cast<int>(count));
        return false;
    }
    if (found == counts_.end() && static_cast<int>(counts_.size()) >= kMaxTrackedNonces) {
        // The oldest nonce in key order goes (keys start with the issue time;
        // a wrap of the millisecond clock only makes one nonce go early).
        counts_.erase(counts_.begin());
    }
    counts_[nonce.c_str()] = count;
    return true;
}

int SIPAuthServer::check(SIPMessage* request, const UniStr& user, const UniStr& password,
                         std::vector<UniRef<UniHeaderField>>& challenge) {
    if (request == nullptr) return kForbidden;
    UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(
        request->getFieldByType(SIPHeaderField::KIND_AUTHORIZATION, 0));
    if (!field) return challengeWith(challenge, false);
    const SIPAuthParams params(field->getValue());
    if (!params.isValid() || !params.isScheme("Digest")) return challengeWith(challenge, false);
    if (params.get("realm") != config_->getRealm() || params.get("username") != user) {
        logger_->warn("%p: SIP AUTH SERVER: credentials for another user or realm in %s from %s.",
                      static_cast<void*>(this), request->getMethodName().c_str(),
                      request->getRemoteAddress().toString().c_str());
        return kForbidden;
    }
    const UniStr nonce = params.get("nonce");
    uint32_t issuedMs = 0;
    if (!isOwnNonce(nonce, &issuedMs)) return challengeWith(challenge, false);
    if (clock_->nowMs() - issuedMs > kNonceLifetimeMs) return challengeWith(challenge, true);

    // The credentials must be for this request's own Request-URI.
    if (auto* sipRequest = dynamic_cast<SIPRequest*>(request)) {
        if (!URI(params.get("uri"), "sip").equals(sipRequest->requestUriRef())) {
            return challengeWith(challenge, false);
        }
    }
    const UniStr algorithm = params.get("algorithm");
    const long long count = parseNonceCount(params.get("nc"));
    if (!params.get("qop").equalsIgnoreCase("auth") || count < 0 ||
        (!algorithm.isEmpty() && !algorithm.equalsIgnoreCase("MD5"))) {
        return challengeWith(challenge, false);
    }
    const UniStr expected = computeDigestResponse(
        user, config_->getRealm(), password, request->getMethodName(), params.get("uri"), nonce,
        params.get("nc"), params.get("cnonce"), UniStr("auth"));
    if (!equalConstantTime(expected, params.get("response").toLowerCase())) {
        return challengeWith(challenge, false);
    }
    if (!acceptCount(request, nonce, static_cast<uint32_t>(count))) {
        return challengeWith(challenge, false);
    }
    return kAuthenticated;
}
