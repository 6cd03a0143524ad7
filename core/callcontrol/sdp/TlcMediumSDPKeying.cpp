// RFC 4568 keying of an SDP medium: the crypto candidates offered and
// received, the choice of a pair for an answer, and the installation of the
// chosen keys in the RTP session.

#include <openssl/crypto.h>

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "callcontrol/sdp/TlcMediumSDP.h"
#include "callcontrol/sdp/detail/SdpDigest.h"
#include "rtp/session/RtpSession.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "sdp/attribute/SDPFieldA_crypto.h"
#include "sdp/session/SDPDescSession.h"

namespace {

constexpr const char* kInline = "inline";
constexpr int kFlagLocal = SDPDescSession::FLAG_LOCAL;
constexpr int kFlagRemote = SDPDescSession::FLAG_REMOTE;
constexpr int kFlagOffer = SDPDescSession::FLAG_OFFER;
constexpr int kFlagAnswer = SDPDescSession::FLAG_ANSWER;
// The RFC 4568 session-parameter flags that SRTP policies carry.
constexpr int kSrtpParamFlags = SDPFieldA_crypto::PARAM_UNENCRYPTED_SRTP |
                                SDPFieldA_crypto::PARAM_UNENCRYPTED_SRTCP |
                                SDPFieldA_crypto::PARAM_UNAUTHENTICATED_SRTP;

int suiteOf(const SDPFieldA_crypto& attribute) {
    return SrtpCryptoSuites::cryptoSuiteFromName(attribute.getSuite().c_str());
}

UniRef<SDPFieldA_crypto> cloneCrypto(const SDPFieldA_crypto& attribute, int mediaIndex) {
    auto copy = UniRef<SDPFieldA_crypto>::adopt(static_cast<SDPFieldA_crypto*>(attribute.clone()));
    copy->setMediaIndex(mediaIndex);
    return copy;
}

}  // namespace

bool TlcMediumSDP::applyRemoteCryptoAnswer(SDPDescSession* description, int mediaIndex, int flags) {
    if (!description) return false;
    if (mediaIndex > 0) setSectionIndex(mediaIndex);
    return processCryptoAttributes(description, flags);
}

void TlcMediumSDP::noteCryptoSuites(int& rx, int& tx) {
    UniRef<RtpSession> session = getSession();
    rx = session ? session->getDecryptSuite() : SUITE_NONE;
    tx = session ? session->getEncryptSuite() : SUITE_NONE;
}

void TlcMediumSDP::reportSuitesIfChanged(int rxBefore, int txBefore) {
    int rx = SUITE_NONE;
    int tx = SUITE_NONE;
    noteCryptoSuites(rx, tx);
    UniRef<TlcCallSDP> call = getSdpCall();
    const int kind =
        call && call->isSecureSignalling() ? KEY_EXCHANGE_SDES_TLS : KEY_EXCHANGE_SDES_PLAIN;
    if (rx != rxBefore || tx != txBefore || getKeyExchangeKind() != kind) {
        onCryptoSuiteChanged(rx, tx, kind);
    }
}

void TlcMediumSDP::removeSrtpPolicies() {
    UniRef<RtpSession> session = getSession();
    if (session) {
        session->setKeyEncrypt(nullptr);
        session->setKeyDecrypt(nullptr);
    }
    std::lock_guard<UniMutex> guard(textMutex_);
    encryptionContext_ = UniStr();
    decryptionContext_ = UniStr();
}

void TlcMediumSDP::failKeying(const char* reason, bool peerOfferedProtection) {
    if (!peerOfferedProtection && TlcMedium::getEncryptionPolicy() == POLICY_ENABLED) {
        // Nothing was agreed: the far end offered no protection and the
        // policy lets the media go in clear.
        removeSrtpPolicies();
        return;
    }
    // SRTP was agreed (or is required) and its keys are not in place: the
    // session keeps requiring protection in both directions, so no packet
    // leaves or is accepted in clear.
    UniRef<RtpSession> session = getSession();
    if (session) {
        session->setSrtpOn(true);
        session->setSrtcpOn(true);
    }
    keyingFailed_.store(true);
    getLogger()->error("%s: SRTP keys not in place (%s); media stay blocked.", getName().c_str(),
                       reason);
    if (UniRef<TlcCallSDP> call = getSdpCall()) {
        call->reportMediaEncryptionFailure(TlcMedium::getMediumType(), reason);
    }
}

void TlcMediumSDP::expectProtectedMedia() {
    // With protection required every acceptable answer keys the session:
    // packets that arrive before the answer's keys are installed (the far
    // end may send as soon as it answers) wait in the session for the keys,
    // never handed on undecrypted.
    if (TlcMedium::getEncryptionPolicy() != POLICY_REQUIRED) return;
    UniRef<RtpSession> session = getSession();
    if (!session) return;
    session->setSrtpOn(true);
    session->setSrtcpOn(true);
}

bool TlcMediumSDP::addLocalCryptoCandidate(int suite) {
    if (suite != SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 &&
        suite != SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32) {
        return false;
    }
    auto candidate = UniRef<SDPFieldA_crypto>::adopt(new SDPFieldA_crypto(getSectionIndex()));
    unsigned char key[kSdesKeyLength];
    UniRand::getInstance()->getBytes(key, sizeof(key));
    const UniStr info =
        SDPFieldA_crypto::formatKeyInfo(key, kSdesKeyLength, kSdesLifetimeExponent, true, -1, -1);
    OPENSSL_cleanse(key, sizeof(key));
    candidate->setSuite(suite);
    candidate->addKeyParam(UniStr(kInline), info);
    std::lock_guard<UniMutex> guard(textMutex_);
    if (static_cast<int>(localCandidates_.size()) >= kCryptoCandidateCapacity) return false;
    candidate->setTag(static_cast<int>(localCandidates_.size()) + 1);
    localCandidates_.push_back(candidate);
    return true;
}

std::vector<std::string> TlcMediumSDP::localCryptoCandidates() const {
    std::lock_guard<UniMutex> guard(textMutex_);
    std::vector<std::string> texts;
    for (const auto& candidate : localCandidates_)
        texts.push_back(candidate->getValueText().c_str());
    return texts;
}

bool TlcMediumSDP::applyCryptoAttribute(const SDPFieldA_crypto& attribute, bool forSending,
                                        int sessionParams) {
    const int suite = suiteOf(attribute);
    if (suite == 0 || attribute.getKeyParamCount() == 0) return false;
    UniStr info;
    bool found = false;
    for (int i = 0; i < attribute.getKeyParamCount() && !found; ++i) {
        UniStr method;
        if (attribute.getKeyParam(i, method, info) && method.equalsIgnoreCase(kInline))
            found = true;
    }
    if (!found) return false;
    unsigned char key[SDPFieldA_crypto::kInlineKeyCapacity];
    int keyLength = sizeof(key);
    int64_t lifetime = -1;
    int mkiValue = -1;
    int mkiLength = -1;
    if (!SDPFieldA_crypto::parseKeyInfo(info, key, keyLength, &lifetime, &mkiValue, &mkiLength)) {
        return false;
    }
    const int flags = (attribute.getSessionParamFlags() | sessionParams) & kSrtpParamFlags;
    const UniStr parameters = sdp_detail::sha256Hex(
        SDPFieldA_crypto::formatKeyInfo(key, keyLength, -1, false, -1, -1) + "|" + keyLength + "|" +
        UniStr(std::to_string(lifetime).c_str()) + "|" + mkiValue + "|" + mkiLength + "|" + flags);
    const char* direction = forSending ? "Encryption" : "Decryption";
    const UniStr name = getName();
    {
        std::lock_guard<UniMutex> guard(textMutex_);
        const UniStr& recorded = forSending ? encryptionContext_ : decryptionContext_;
        if (!parameters.isEmpty() && parameters.equals(recorded.c_str())) {
            OPENSSL_cleanse(key, sizeof(key));
            getLogger()->debug("%s: SRTP RFC-4568: %s contex hasn't changed, do nothing.",
                               name.c_str(), direction);
            return true;
        }
    }
    if (getLogger()->isEnabledFor(UniLogger::LEVEL_WARN)) {
        getLogger()->info("%s: SRTP RFC-4568: %s contex has changed, reinitializing.", name.c_str(),
                          direction);
    }
    SrtpContext context = nullptr;
    SrtpProfileInfo profile;
    bool installed = SrtpProcessor::createSrtpContext(suite, forSending, flags, key, keyLength,
                                                      &context, &profile);
    OPENSSL_cleanse(key, sizeof(key));
    if (installed) {
        UniRef<RtpSession> session = getSession();
        if (!session) {
            SrtpProcessor::freeSrtpContext(context, &profile);
            installed = false;
        } else {
            installed = forSending ? session->setKeyEncrypt(context, &profile, true)
                                   : session->setKeyDecrypt(context, &profile, true);
        }
    }
    std::lock_guard<UniMutex> guard(textMutex_);
    UniStr& recorded = forSending ? encryptionContext_ : decryptionContext_;
    recorded = installed ? parameters : UniStr();
    return installed;
}

bool TlcMediumSDP::processCryptoAttributes(SDPDescSession* description, int flags) {
    if (!description || !(keyingMask_.load() & TlcCallSDP::KEYING_SDES)) return false;
    const int mediaIndex = getSectionIndex();
    int rxBefore = SUITE_NONE;
    int txBefore = SUITE_NONE;
    if (flags & kFlagAnswer) noteCryptoSuites(rxBefore, txBefore);

    if (flags & kFlagLocal) {
        {
            std::unique_lock<UniMutex> guard(textMutex_);
            if (!localCandidatesMade_) {
                localCandidatesMade_ = true;
                guard.unlock();
                addLocalCryptoCandidate(SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
                if (flags & kFlagAnswer) {
                    addLocalCryptoCandidate(SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32);
                }
            }
        }
        if (flags & kFlagOffer) {
            // Master keys go only where the signalling may carry them (TLS).
            if (!areSdesKeysAllowed()) return false;
            std::vector<UniRef<SDPFieldA_crypto>> candidates;
            {
                std::lock_guard<UniMutex> guard(textMutex_);
                candidates = localCandidates_;
            }
            bool all = !candidates.empty();
            for (const auto& candidate : candidates) {
                UniRef<SDPFieldA_crypto> copy = cloneCrypto(*candidate, mediaIndex);
                all = description->addField(copy.get()) && all;
            }
            if (all) expectProtectedMedia();
            return all;
        }
        if (!(flags & kFlagAnswer)) return false;

        std::vector<UniRef<SDPFieldA_crypto>> remote;
        std::vector<UniRef<SDPFieldA_crypto>> local;
        {
            std::lock_guard<UniMutex> guard(textMutex_);
            remote.swap(remoteCandidates_);
            local = localCandidates_;
        }
        // Our master key never goes into an answer that the signalling does
        // not protect (RFC 4568 section 8.3).
        if (!areSdesKeysAllowed()) remote.clear();
        for (const auto& offered : remote) {
            for (size_t i = 0; i < local.size(); ++i) {
                if (suiteOf(*offered) == 0 || suiteOf(*offered) != suiteOf(*local[i])) continue;
                UniRef<SDPFieldA_crypto> copy = cloneCrypto(*local[i], mediaIndex);
                copy->setTag(offered->getTag());
                const int merged =
                    (offered->getSessionParamFlags() | local[i]->getSessionParamFlags()) &
                    kSrtpParamFlags;
                copy->setSessionParamFlags(merged);
                if (!applyCryptoAttribute(*offered, false, merged) ||
                    !applyCryptoAttribute(*copy, true, merged)) {
                    continue;
                }
                {
                    std::lock_guard<UniMutex> guard(textMutex_);
                    for (size_t k = 0; k < localCandidates_.size(); ++k) {
                        if (localCandidates_[k].get() != local[i].get()) continue;
                        UniRef<SDPFieldA_crypto> chosen = localCandidates_[k];
                        localCandidates_.erase(localCandidates_.begin() + static_cast<long>(k));
                        localCandidates_.insert(localCandidates_.begin(), chosen);
                        break;
                    }
                }
                description->addField(copy.get());
                reportSuitesIfChanged(rxBefore, txBefore);
                return true;
            }
        }
        failKeying("no usable RFC-4568 crypto pair in the local answer", !remote.empty());
        return false;
    }

    if (!(flags & kFlagRemote)) return false;
    if (flags & kFlagOffer) {
        std::vector<UniRef<SDPFieldA_crypto>> offered;
        for (int line = description->findNextCrypto(mediaIndex, 0); line >= 0;
             line = description->findNextCrypto(mediaIndex, line + 1)) {
            UniRef<SDPField> field = description->getFieldAt(line);
            auto* crypto = dynamic_cast<SDPFieldA_crypto*>(field.get());
            if (crypto) offered.push_back(cloneCrypto(*crypto, mediaIndex));
        }
        if (!offered.empty() && !areSdesKeysAllowed()) {
            // Keys offered over a hop without TLS: taking them would put ours
            // into the answer over the same hop. The offer is answered with
            // another keying it holds (DTLS-SRTP), in clear where the policy
            // allows and the profile is RTP/AVP, or refused.
            getLogger()->warn(
                "%s: RFC-4568 keys offered over signalling without TLS; not answered with keys.",
                getName().c_str());
            offered.clear();
            std::lock_guard<UniMutex> guard(textMutex_);
            remoteCandidates_.clear();
            return false;
        }
        std::lock_guard<UniMutex> guard(textMutex_);
        remoteCandidates_.swap(offered);
        return true;
    }
    if (!(flags & kFlagAnswer)) return false;

    const int line = description->findNextCrypto(mediaIndex, 0);
    if (line < 0) {
        // The far end answered without keys: nothing protected was agreed.
        failKeying("remote answer without RFC-4568 keys", false);
        return false;
    }
    const UniStr name = getName();
    if (!areSdesKeysAllowed()) {
        // Our offer carried no keys over this hop, so none can be answered.
        getLogger()->warn("%s: RFC-4568 keys in an answer over signalling without TLS.",
                          name.c_str());
        failKeying("RFC-4568 keys in an answer over signalling without TLS", true);
        return false;
    }
    UniRef<SDPField> field = description->getFieldAt(line);
    auto* answer = dynamic_cast<SDPFieldA_crypto*>(field.get());
    int chosen = -1;
    UniRef<SDPFieldA_crypto> candidate;
    {
        std::lock_guard<UniMutex> guard(textMutex_);
        for (size_t i = 0; answer && i < localCandidates_.size(); ++i) {
            if (suiteOf(*localCandidates_[i]) != suiteOf(*answer) || suiteOf(*answer) == 0)
                continue;
            if (chosen < 0) chosen = static_cast<int>(i);
            if (localCandidates_[i]->getTag() == answer->getTag()) {
                chosen = static_cast<int>(i);
                break;
            }
        }
        if (chosen >= 0) candidate = localCandidates_[static_cast<size_t>(chosen)];
    }
    if (!candidate) {
        getLogger()->warn("%s: Incorrect crypto attribute in remote RFC-4568 answer.",
                          name.c_str());
        failKeying("incorrect crypto attribute in the remote answer", true);
        return false;
    }
    if (candidate->getTag() == answer->getTag()) {
        getLogger()->info(
            "%s: Found RFC-4568 candidate matching remote SDP answer. Using candidate %d.",
            name.c_str(), chosen);
    } else {
        getLogger()->warn(
            "%s: Cannot find RFC-4568 candidate matching remote SDP answer. Forcing candidate %d.",
            name.c_str(), chosen);
    }
    const int merged =
        (answer->getSessionParamFlags() | candidate->getSessionParamFlags()) & kSrtpParamFlags;
    if (!applyCryptoAttribute(*answer, false, merged) ||
        !applyCryptoAttribute(*candidate, true, merged)) {
        getLogger()->warn("%s: Cannot apply RFC-4568 encryption of candidate %d.", name.c_str(),
                          chosen);
        failKeying("RFC-4568 keys could not be installed", true);
        return false;
    }
    {
        std::lock_guard<UniMutex> guard(textMutex_);
        localCandidates_.erase(localCandidates_.begin() + chosen);
        localCandidates_.insert(localCandidates_.begin(), candidate);
    }
    reportSuitesIfChanged(rxBefore, txBefore);
    return true;
}
