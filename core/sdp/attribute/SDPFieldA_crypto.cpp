#include "sdp/attribute/SDPFieldA_crypto.h"

#include <cstring>

#include "base/object/UniRef.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStrBuf.h"
#include "rtp/srtp/SrtpCryptoSuites.h"
#include "sdp/detail/SdpText.h"

namespace {

constexpr const char* kUnencryptedSrtp = "UNENCRYPTED_SRTP";
constexpr const char* kUnencryptedSrtcp = "UNENCRYPTED_SRTCP";
constexpr const char* kUnauthenticatedSrtp = "UNAUTHENTICATED_SRTP";
constexpr const char* kFecOrderPrefix = "FEC_ORDER=";
constexpr const char* kFecSrtp = "FEC_ORDER=FEC_SRTP";
constexpr const char* kSrtpFec = "FEC_ORDER=SRTP_FEC";

// Digits only (the empty text counts as 0); false when the number does not
// fit a signed 64-bit value.
bool readDigits64(std::string_view text, int64_t& value) {
    value = 0;
    for (char c : text) {
        if (!sdp_text::isDigit(c)) return false;
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool readDigits32(std::string_view text, int& value) {
    int64_t wide = 0;
    if (!readDigits64(text, wide) || wide > INT32_MAX) return false;
    value = static_cast<int>(wide);
    return true;
}

bool lifetimeFrom(std::string_view text, int64_t& lifetime) {
    const bool power = text.substr(0, 2) == "2^";
    if (power) text.remove_prefix(2);
    int64_t number = 0;
    if (!readDigits64(text, number)) return false;
    if (power) {
        // 2^63 and above do not fit the signed 64-bit lifetime.
        if (number > SDPFieldA_crypto::kMaxLifetimeExponent) return false;
        lifetime = int64_t{1} << number;
        return true;
    }
    if (number < 1) return false;
    lifetime = number;
    return true;
}

bool mkiFrom(std::string_view text, int& value, int& length) {
    const size_t colon = text.find(':');
    const std::string_view valueText = text.substr(0, colon);
    const std::string_view lengthText =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (valueText.empty()) return lengthText.empty();
    if (lengthText.empty() || !sdp_text::isDigits(valueText) || !sdp_text::isDigits(lengthText)) {
        return false;
    }
    if (!readDigits32(valueText, value) || !readDigits32(lengthText, length)) return false;
    return value >= 1 && length >= 1 && length <= SDPFieldA_crypto::kMaxMkiLength;
}

}  // namespace

SDPFieldA_crypto::SDPFieldA_crypto(int mediaIndex) : SDPFieldA(KIND_CRYPTO, mediaIndex) {
    name_ = "crypto";
}

UniStr SDPFieldA_crypto::getValueText() const {
    UniStrBuf text;
    text.append(name_);
    text.append(':');
    text.append(tag_);
    text.append(' ');
    text.append(suite_);
    for (int i = 0; i < keyParams_.size(); ++i) {
        text.append(' ');
        text.append(keyParams_.get(i));
    }
    for (int i = 0; i < sessionParams_.size(); ++i) {
        text.append(' ');
        text.append(sessionParams_.get(i));
    }
    return UniStr(text);
}

SDPField* SDPFieldA_crypto::clone() const {
    SDPFieldA_crypto* copy = new SDPFieldA_crypto(mediaIndex_);
    copyFrom(copy);
    return copy;
}

void SDPFieldA_crypto::copyFrom(SDPField* target) const {
    SDPFieldA_crypto* c = dynamic_cast<SDPFieldA_crypto*>(target);
    if (!c || c == this) return;
    c->tag_ = tag_;
    c->suite_ = suite_;
    c->keyParams_ = keyParams_;
    c->sessionParams_ = sessionParams_;
    SDPFieldA::copyFrom(target);
}

void SDPFieldA_crypto::reset() {
    tag_ = -1;
    suite_.clear();
    keyParams_.clear();
    sessionParams_.clear();
}

bool SDPFieldA_crypto::parse(const UniStrAbstract& value) {
    SDPFieldA::parse(value);
    reset();
    sdp_text::Tokens tokens(attrValue_.view());
    std::string_view tag;
    std::string_view suite;
    std::string_view keyParam;
    if (!tokens.next(tag) || !tokens.next(suite) || !tokens.next(keyParam)) return false;
    int tagValue = 0;
    if (!sdp_text::isDigits(tag) || !readDigits32(tag, tagValue)) return false;
    tag_ = tagValue;
    suite_ = sdp_text::toUniStr(suite);
    if (SrtpCryptoSuites::cryptoSuiteFromName(suite_.c_str()) == 0) return false;
    const size_t colon = keyParam.find(':');
    if (colon == std::string_view::npos) return false;
    keyParams_.add(sdp_text::toUniStr(keyParam));
    bool result = true;
    if (keyParam.substr(0, colon) == "inline") {
        unsigned char key[kInlineKeyCapacity];
        int keyLength = sizeof key;
        result = parseKeyInfo(sdp_text::toUniStr(keyParam.substr(colon + 1)), key, keyLength,
                              nullptr, nullptr, nullptr);
    }
    if (!result) return false;
    std::string_view param;
    while (tokens.next(param)) sessionParams_.add(sdp_text::toUniStr(param));
    return true;
}

bool SDPFieldA_crypto::setSuite(int suiteBit) {
    const char* name = SrtpCryptoSuites::cryptoSuiteName(suiteBit);
    if (!name || std::strcmp(name, "?") == 0 || std::strcmp(name, "UNKNOWN") == 0) return false;
    suite_ = name;
    return true;
}

int SDPFieldA_crypto::addKeyParam(const UniStrAbstract& method, const UniStrAbstract& info) {
    const int index = keyParams_.size();
    keyParams_.add(method + ":" + info);
    return index;
}

bool SDPFieldA_crypto::getKeyParam(int index, UniStr& method, UniStr& info) const {
    const std::string_view text = keyParams_.get(index).view();
    const size_t colon = text.find(':');
    if (text.empty() || colon == std::string_view::npos) return false;
    method = sdp_text::toUniStr(text.substr(0, colon));
    info = sdp_text::toUniStr(text.substr(colon + 1));
    return true;
}

bool SDPFieldA_crypto::parseKeyInfo(const UniStrAbstract& info, unsigned char* key, int& keyLength,
                                    int64_t* lifetime, int* mkiValue, int* mkiLength) {
    const int capacity = keyLength;
    keyLength = 0;
    if (lifetime) *lifetime = -1;
    if (mkiValue) *mkiValue = -1;
    if (mkiLength) *mkiLength = -1;

    const std::string_view text = info.view();
    std::string_view keyText = text;
    std::string_view lifetimeText;
    std::string_view mkiText;
    const size_t bar = text.find('|');
    if (bar != std::string_view::npos && bar != 0) {
        keyText = text.substr(0, bar);
        const std::string_view rest = text.substr(bar + 1);
        const size_t second = rest.find('|');
        if (second != std::string_view::npos) {
            lifetimeText = rest.substr(0, second);
            mkiText = rest.substr(second + 1);
        } else if (rest.find(':') != std::string_view::npos) {
            mkiText = rest;
        } else {
            lifetimeText = rest;
        }
    }

    const int keyChars = static_cast<int>(keyText.size());
    const int decodedLength = CodecBase64::getDecodedLength(keyText.data(), keyChars);
    if (decodedLength <= 0 || decodedLength > capacity || !key) {
        keyLength = decodedLength;
        return false;
    }
    DecoderBase64 decoder;
    keyLength = decoder.decode(keyText.data(), keyChars, key);

    int64_t lifetimeValue = -1;
    if (!lifetimeText.empty() && !lifetimeFrom(lifetimeText, lifetimeValue)) return false;
    int mki = -1;
    int mkiBytes = -1;
    if (!mkiText.empty() && !mkiFrom(mkiText, mki, mkiBytes)) return false;
    if (lifetime) *lifetime = lifetimeValue;
    if (mkiValue) *mkiValue = mki;
    if (mkiLength) *mkiLength = mkiBytes;
    return true;
}

UniStr SDPFieldA_crypto::formatKeyInfo(const unsigned char* key, int keyLength, int64_t lifetime,
                                       bool powerOfTwo, int mkiValue, int mkiLength) {
    UniStrBuf text;
    auto encoder = UniRef<EncoderBase64>::adopt(new EncoderBase64(CodecBase64::ALPHABET_STANDARD));
    text.append(encoder->encode(key, keyLength));
    if (lifetime >= 0) {
        text.append('|');
        if (powerOfTwo) text.append("2^");
        text.append(static_cast<long long>(lifetime));
    }
    if (mkiValue >= 0) {
        text.append('|');
        text.append(mkiValue);
        text.append(':');
        text.append(mkiLength);
    }
    return UniStr(text);
}

int SDPFieldA_crypto::getSessionParamFlags() const {
    int flags = 0;
    for (int i = 0; i < sessionParams_.size(); ++i) {
        const UniStr& param = sessionParams_.get(i);
        if (param.equalsIgnoreCase(kUnencryptedSrtp)) flags |= PARAM_UNENCRYPTED_SRTP;
        if (param.equalsIgnoreCase(kUnencryptedSrtcp)) flags |= PARAM_UNENCRYPTED_SRTCP;
        if (param.equalsIgnoreCase(kUnauthenticatedSrtp)) flags |= PARAM_UNAUTHENTICATED_SRTP;
    }
    if (getFecOrder() == FEC_ORDER_SRTP_FEC) flags |= PARAM_FEC_ORDER_SRTP_FEC;
    return flags;
}

bool SDPFieldA_crypto::setSessionParamFlags(int flags) {
    static constexpr struct {
        int bit;
        const char* name;
    } kParams[] = {{PARAM_UNENCRYPTED_SRTP, kUnencryptedSrtp},
                   {PARAM_UNENCRYPTED_SRTCP, kUnencryptedSrtcp},
                   {PARAM_UNAUTHENTICATED_SRTP, kUnauthenticatedSrtp}};
    bool present[3] = {false, false, false};
    for (int p = 0; p < 3; ++p) {
        const bool wanted = (flags & kParams[p].bit) != 0;
        for (int i = 0; i < sessionParams_.size();) {
            if (sessionParams_.get(i).equalsIgnoreCase(kParams[p].name)) {
                if (wanted && !present[p]) {
                    present[p] = true;
                    ++i;
                } else {
                    sessionParams_.removeAt(i);
                }
            } else {
                ++i;
            }
        }
    }
    for (int p = 0; p < 3; ++p) {
        if ((flags & kParams[p].bit) && !present[p]) sessionParams_.addCString(kParams[p].name);
    }
    return setFecOrder((flags & PARAM_FEC_ORDER_SRTP_FEC) ? FEC_ORDER_SRTP_FEC
                                                          : FEC_ORDER_UNSPECIFIED);
}

int SDPFieldA_crypto::getFecOrder() const {
    const int index = findSessionParam(kFecOrderPrefix, 0);
    if (index < 0) return FEC_ORDER_UNSPECIFIED;
    const UniStr& param = sessionParams_.get(index);
    if (param.equalsIgnoreCase(kFecSrtp)) return FEC_ORDER_FEC_SRTP;
    if (param.equalsIgnoreCase(kSrtpFec)) return FEC_ORDER_SRTP_FEC;
    return FEC_ORDER_OTHER;
}

bool SDPFieldA_crypto::setFecOrder(int value) {
    const char* wanted = value == FEC_ORDER_FEC_SRTP   ? kFecSrtp
                         : value == FEC_ORDER_SRTP_FEC ? kSrtpFec
                                                       : nullptr;
    bool placed = false;
    for (int i = 0; i < sessionParams_.size();) {
        const UniStr& param = sessionParams_.get(i);
        if (param.equalsIgnoreCase(kFecSrtp) || param.equalsIgnoreCase(kSrtpFec)) {
            if (wanted && !placed) {
                sessionParams_.setAtCString(wanted, i);
                placed = true;
                ++i;
            } else {
                sessionParams_.removeAt(i);
            }
        } else {
            ++i;
        }
    }
    if (wanted && !placed) sessionParams_.addCString(wanted);
    return value >= FEC_ORDER_UNSPECIFIED && value <= FEC_ORDER_SRTP_FEC;
}

const char* SDPFieldA_crypto::fecOrderName(int value) {
    switch (value) {
        case FEC_ORDER_UNSPECIFIED:
            return "FEC_ORDER_UNSPECIFIED";
        case FEC_ORDER_FEC_SRTP:
            return "FEC_ORDER_FEC_SRTP";
        case FEC_ORDER_SRTP_FEC:
            return "FEC_ORDER_SRTP_FEC";
        default:
            return "FEC_ORDER_?";
    }
}

int SDPFieldA_crypto::fecOrderFromName(const char* name) {
    if (!name) return FEC_ORDER_OTHER;
    for (int value = FEC_ORDER_UNSPECIFIED; value <= FEC_ORDER_SRTP_FEC; ++value) {
        if (sdp_text::equalsIgnoreCase(name, fecOrderName(value))) return value;
    }
    return FEC_ORDER_OTHER;
}

int SDPFieldA_crypto::findSessionParam(const char* prefix, int start) const {
    if (!prefix) return -1;
    for (int i = start < 0 ? 0 : start; i < sessionParams_.size(); ++i) {
        if (sdp_text::startsWithIgnoreCase(sessionParams_.get(i).view(), prefix)) return i;
    }
    return -1;
}

void SDPFieldA_crypto::setNumericParam(const char* prefix, int value) {
    int index = findSessionParam(prefix, 0);
    if (value < 0) {
        while (index >= 0) {
            sessionParams_.removeAt(index);
            index = findSessionParam(prefix, index);
        }
        return;
    }
    if (index < 0) return;
    sessionParams_.setAt(UniStr(prefix) + value, index);
    int later = findSessionParam(prefix, index + 1);
    while (later >= 0) {
        sessionParams_.removeAt(later);
        later = findSessionParam(prefix, later);
    }
}

void SDPFieldA_crypto::setKDR(int value) {
    setNumericParam("KDR=", value);
}

void SDPFieldA_crypto::setWSH(int value) {
    setNumericParam("WSH=", value);
}
