// RFC 5939 capability negotiation (creq, tcap, acap, pcfg) and the RFC 4572
// fingerprint value that DTLS-SRTP sections carry.
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_tcap.h"
#include "sdp/detail/SdpText.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"

namespace {

// The one version of capability negotiation this system speaks.
constexpr const char* kCreqVersion = "cap-v0";

struct HashName {
    const char* name;
    int kind;
    int digestBytes;
};

constexpr HashName kHashes[] = {
    {"SHA-1", SDPDescSession::HASH_SHA1, 20},     {"SHA-224", SDPDescSession::HASH_SHA224, 28},
    {"SHA-256", SDPDescSession::HASH_SHA256, 32}, {"SHA-384", SDPDescSession::HASH_SHA384, 48},
    {"SHA-512", SDPDescSession::HASH_SHA512, 64}, {"MD5", SDPDescSession::HASH_MD5, 16},
    {"MD2", SDPDescSession::HASH_MD2, 16},
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly bytes hex pairs joined by ":".
bool isDigestText(std::string_view text, int bytes) {
    if (text.size() != static_cast<size_t>(bytes) * 3 - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !isHexDigit(text[i])) return false;
    }
    return true;
}

}  // namespace

UniRef<SDPFieldA_tcap> SDPDescSession::findTcapFor(int number) const {
    for (int i = 0; i < getFieldCount(); ++i) {
        auto* tcap = dynamic_cast<SDPFieldA_tcap*>(lineAt(i));
        if (tcap && tcap->getFirstNumber() >= 0 && number >= tcap->getFirstNumber() &&
            number <= tcap->getLastNumber()) {
            return UniRef<SDPFieldA_tcap>(tcap);
        }
    }
    return nullptr;
}

int SDPDescSession::transportOfCapabilityNumber(int mediaIndex, SDPMediumHandler* medium, int flags,
                                                int mask, int number, const UniStrAbstract& text) {
    if (!text.isEmpty() || number < 1) return 0;
    int protocol = 0;
    if (const UniRef<SDPFieldA_tcap> tcap = findTcapFor(number)) {
        protocol =
            SDPTransportProtocol::parse(tcap->getProtocols().get(number - tcap->getFirstNumber()));
    } else if (const SDPFieldM* m = mediaLine(mediaIndex)) {
        protocol = SDPTransportProtocol::parse(m->getProtocol());
    }
    if ((protocol & mask) == 0) return 0;
    if (SDPTransportProtocol::isDtls(protocol) &&
        !(medium && applyRemoteDtls(mediaIndex, medium, flags, 0, 0))) {
        return 0;
    }
    return protocol;
}

bool SDPDescSession::isCreqSupported(int mediaIndex) const {
    bool supported = true;
    int at = 0;
    int index = -1;
    while (const SDPFieldA* creq = attributeAt(mediaIndex, "creq", -1, at, &index)) {
        supported = creq->getAttrValue() == kCreqVersion;
        at = index + 1;
    }
    return supported;
}

bool SDPDescSession::anyCreqSupported() const {
    if (isCreqSupported(0)) return true;
    for (int section = 1; section <= countMedia(); ++section) {
        if (isCreqSupported(section)) return true;
    }
    return false;
}

void SDPDescSession::removeCapabilityNegotiation() {
    for (int i = getFieldCount() - 1; i >= 0; --i) {
        const auto* a = dynamic_cast<const SDPFieldA*>(lineAt(i));
        if (!a) continue;
        const UniStr attributeName = a->getName();
        const std::string_view name = attributeName.view();
        if (a->getAcapNumber() > 0 || sdp_text::equalsIgnoreCase(name, "creq") ||
            sdp_text::equalsIgnoreCase(name, "pcfg") || sdp_text::equalsIgnoreCase(name, "tcap")) {
            removeFieldAt(i);
        }
    }
}

bool SDPDescSession::parseFingerprint(const UniStrAbstract& value, int& hashKind, UniStr& hexText) {
    hashKind = HASH_NONE;
    hexText.clear();
    const std::string_view text = value.view();
    for (const HashName& hash : kHashes) {
        const std::string_view name(hash.name);
        if (!sdp_text::startsWithIgnoreCase(text, name) || text.size() <= name.size() ||
            text[name.size()] != ' ') {
            continue;
        }
        std::string_view rest = text.substr(name.size() + 1);
        while (!rest.empty() && sdp_text::isLineBlank(rest.back())) rest.remove_suffix(1);
        if (!isDigestText(rest, hash.digestBytes)) return false;
        hashKind = hash.kind;
        hexText = sdp_text::toUniStr(rest);
        return true;
    }
    return false;
}

const char* SDPDescSession::hashName(int hashKind) {
    for (const HashName& hash : kHashes) {
        if (hash.kind == hashKind) return hash.name;
    }
    return "";
}
