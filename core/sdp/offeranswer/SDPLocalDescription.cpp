// Filling one media section of a local offer or answer from a medium: port,
// direction, label, payload formats, RTCP feedback, DTLS setup and
// fingerprint (RFC 5763), RFC 4568 keys through the medium, and the RFC 5939
// transport alternatives (tcap, pcfg, acap, acfg).
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "capability/CapSet.h"
#include "capability/CapabilityAudioG729.h"
#include "capability/CapabilityVideo.h"
#include "net/tls/AuthCertificate.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_rtcp_fb.h"
#include "sdp/attribute/SDPFieldA_tcap.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"

#include <vector>

namespace {

using M = SDPMediumHandler;
using TP = SDPTransportProtocol;

// The format number written for a capability without any payload type.
constexpr const char* kNoPayloadType = "127";
// Payload types above this are dynamic (RFC 3551).
constexpr int kLastStaticPayloadType = 95;

constexpr const char* kXMessageParameter = "app send:src,x-pli recv:src,x-pli";

// The feedback lines in the order they are written.
struct FeedbackLine {
    int flag;
    const char* type;
    const char* parameter;
};

constexpr FeedbackLine kFeedbackLines[] = {
    {SDPDescSession::FB_NACK, "nack", nullptr},
    {SDPDescSession::FB_NACK_PLI, "nack", "pli"},
    {SDPDescSession::FB_CCM_FIR, "ccm", "fir"},
    {SDPDescSession::FB_CCM_TMMBR, "ccm", "tmmbr"},
    {SDPDescSession::FB_VRFO, "vrfo", nullptr},
    {SDPDescSession::FB_X_MESSAGE, "x-message", kXMessageParameter},
    {SDPDescSession::FB_NACK_TLLEI, "nack", "tllei"},
};

// The feedback that only an AVPF profile carries: generic NACK and vrfo do
// not need one.
constexpr int kFeedbackNeedingAvpf = SDPDescSession::FB_NACK_PLI | SDPDescSession::FB_CCM_FIR |
                                     SDPDescSession::FB_CCM_TMMBR | SDPDescSession::FB_X_MESSAGE |
                                     SDPDescSession::FB_NACK_TLLEI | SDPDescSession::FB_LEGR;

const char* setupRoleName(int role) {
    switch (role) {
        case M::SETUP_ACTIVE:
            return "active";
        case M::SETUP_PASSIVE:
            return "passive";
        case M::SETUP_ACTPASS:
            return "actpass";
        case M::SETUP_HOLDCONN:
            return "holdconn";
        default:
            return "";
    }
}

// Medium direction bits to the SDP direction code.
int directionCode(int direction) {
    switch (direction) {
        case M::DIR_RX:
            return SDPDescSession::DIRECTION_RECVONLY;
        case M::DIR_TX:
            return SDPDescSession::DIRECTION_SENDONLY;
        case M::DIR_RXTX:
            return SDPDescSession::DIRECTION_SENDRECV;
        default:
            return SDPDescSession::DIRECTION_INACTIVE;
    }
}

// The payload type a capability is written with, without storing it.
int settledPayloadType(const Capability& cap) {
    const int pt = cap.getPayloadType();
    return pt >= 0 ? pt : Capability::getPreferredPayloadType(cap);
}

// G.729 annex ranking: B without A first, then A and B, then none, then A.
int annexScore(const Capability& cap) {
    const auto* g729 = dynamic_cast<const CapabilityAudioG729*>(&cap);
    if (!g729) return 0;
    return ((g729->getAnnexA() ? 1 : 0) + (g729->getAnnexB() ? 2 : 0)) ^ 1;
}

UniStr numberList(const std::vector<int>& numbers) {
    UniStrBuf text;
    for (int number : numbers) {
        if (!text.isEmpty()) text.append(',');
        text.append(number);
    }
    return UniStr(text);
}

constexpr size_t kFeedbackLineCount = sizeof(kFeedbackLines) / sizeof(kFeedbackLines[0]);

// The direction this side describes for the medium. A local description
// takes the medium's wish less what a hold or the remote offer rules out; a
// remote one (the peer's view) swaps RX and TX.
int describedDirection(SDPMediumHandler* medium, int flags) {
    const int negotiable = medium->getNegotiableDirection();
    int direction = negotiable == M::DIR_NOT_SET ? medium->getDirection() : negotiable;
    if ((flags & SDPDescSession::FLAG_LOCAL) == 0) {
        if (direction == M::DIR_RX) return M::DIR_TX;
        if (direction == M::DIR_TX) return M::DIR_RX;
        return direction;
    }
    // The hold takes RX out of what this side describes, not out of what
    // the medium wants: RX is kept aside while the hold lasts and asked
    // for again once it ends, whatever the answers to the hold said.
    if (negotiable == M::DIR_NOT_SET) direction |= medium->getHeldDirection();
    if (medium->isRemoteHoldOn()) {
        if (negotiable == M::DIR_NOT_SET) medium->setHeldDirection(direction & M::DIR_RX);
        direction &= ~M::DIR_RX;
    }
    if (flags & SDPDescSession::FLAG_ANSWER) {
        switch (medium->getRemoteDirection()) {
            case SDPDescSession::DIRECTION_SENDRECV:
                break;
            case SDPDescSession::DIRECTION_RECVONLY:
                direction &= ~M::DIR_RX;
                break;
            case SDPDescSession::DIRECTION_SENDONLY:
                direction &= ~M::DIR_TX;
                break;
            default:
                direction = 0;
                break;
        }
    }
    return direction;
}

}  // namespace

UniStr SDPDescSession::fingerprintText(const AuthCertificate* certificate) {
    if (!certificate || !certificate->isValid() || certificate->getFingerprint().isEmpty()) {
        return UniStr();
    }
    const char* name = hashName(certificate->getFingerprintType());
    if (!name[0]) return UniStr();
    return UniStr(name) + " " + certificate->getFingerprint();
}

void SDPDescSession::addRtcpFeedback(int mediaIndex, const char* type, const char* parameter,
                                     const char* payload, int capabilityNumber) {
    auto fb = UniRef<SDPFieldA_rtcp_fb>::adopt(new SDPFieldA_rtcp_fb(mediaIndex));
    fb->setPayloadType(UniStr(payload));
    fb->setFeedbackType(UniStr(type));
    fb->setParameters(UniStr(parameter));
    fb->setAcapNumber(capabilityNumber);
    addField(fb.get());
}

int SDPDescSession::offeredTransports(int encryptionPolicy, int transportOptions, bool avpfNeeded,
                                      bool sdesAllowed, int list[4], bool& capabilityNegotiation,
                                      bool& avpf) {
    const bool enabled = encryptionPolicy == M::POLICY_ENABLED;
    const bool required = encryptionPolicy == M::POLICY_REQUIRED;
    avpf = (transportOptions & M::OPTION_AVPF) && avpfNeeded;
    const bool keys = (transportOptions & M::OPTION_SDES) && sdesAllowed;
    const bool alternativesOfEncryption = enabled || (required && keys);
    capabilityNegotiation =
        (transportOptions & M::OPTION_CAPABILITY_NEGOTIATION) && alternativesOfEncryption;
    int count = avpf ? 2 : 1;
    if (alternativesOfEncryption) count *= 2;

    for (int i = 0; i < 4; ++i) list[i] = 0;
    if (!required) {
        list[0] = TP::RTP_AVP;
    } else if (keys) {
        list[0] = (transportOptions & M::OPTION_SAVP_WITH_SDES) ? TP::RTP_SAVP : TP::RTP_AVP;
    } else {
        list[0] = TP::UDP_TLS_RTP_SAVP;
    }
    int alternatives[3] = {0, 0, 0};
    if ((enabled || required) && avpf) {
        alternatives[0] = TP::UDP_TLS_RTP_SAVPF;
        alternatives[1] = TP::UDP_TLS_RTP_SAVP;
        alternatives[2] = required && keys ? TP::RTP_SAVPF : TP::RTP_AVPF;
    } else if (enabled || required) {
        alternatives[0] = TP::UDP_TLS_RTP_SAVP;
    } else if (avpf) {
        alternatives[0] = TP::RTP_AVPF;
    }
    for (int i = 1; i < count; ++i) list[i] = alternatives[i - 1];
    return count - 1;
}

void SDPDescSession::addLocalDtlsAttributes(int mediaIndex, SDPMediumHandler* medium, int flags,
                                            bool asCapabilities, int& counter) {
    if (!medium || medium->getEncryptionPolicy() == M::POLICY_DISABLED) return;
    const char* role = "";
    if ((flags & (FLAG_LOCAL | FLAG_OFFER)) == (FLAG_LOCAL | FLAG_OFFER)) {
        role = "actpass";
    } else if ((flags & (FLAG_LOCAL | FLAG_ANSWER)) == (FLAG_LOCAL | FLAG_ANSWER)) {
        role = setupRoleName(medium->getLocalSetupRole());
    }
    // One attribute at session level serves every section that agrees with
    // it; a section that differs gets its own.
    const auto writeShared = [&](const char* name, const UniStr& value) {
        int level = -1;
        if (SDPFieldA* session = attributeAt(0, name, -1, 0, nullptr)) {
            if (session->getAttrValue().equalsIgnoreCase(value.c_str())) return;
            if (attributeAt(mediaIndex, name, -1, 0, nullptr)) return;
            level = mediaIndex;
        } else {
            level = 0;
        }
        auto attribute = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, level));
        attribute->setName(name);
        attribute->setAttrValue(value);
        if (asCapabilities) attribute->setAcapNumber(counter++);
        addField(attribute.get());
    };
    writeShared("setup", UniStr(role));
    writeShared("fingerprint", medium->getLocalFingerprint());
}

// The capabilities that one feedback type is written for.
struct SDPDescSession::WrittenFeedback {
    std::vector<UniStr> payloads[kFeedbackLineCount];
    bool legr = false;
    // The formats written in all.
    int written = 0;

    // Whether the written feedback needs an AVPF profile.
    bool needsAvpf() const {
        if (legr) return true;
        for (size_t k = 0; k < kFeedbackLineCount; ++k) {
            if ((kFeedbackLines[k].flag & kFeedbackNeedingAvpf) && !payloads[k].empty()) {
                return true;
            }
        }
        return false;
    }
};

// What a local offer puts on its m= line and its transport alternatives.
struct SDPDescSession::OfferedTransports {
    int list[4] = {0, 0, 0, 0};
    int alternatives = 0;
    bool capabilityNegotiation = false;
    bool avpf = false;
    std::vector<int> dtlsNumbers;
};

bool SDPDescSession::mergeMediaFromCapDescriptors(SDPMediumHandler* medium, bool noBitRateLimits,
                                                  int mediaIndex, int flags) {
    if (!medium) return false;
    const bool local = (flags & FLAG_LOCAL) != 0;
    const bool localOffer = (flags & (FLAG_LOCAL | FLAG_OFFER)) == (FLAG_LOCAL | FLAG_OFFER);
    const bool localAnswer = (flags & (FLAG_LOCAL | FLAG_ANSWER)) == (FLAG_LOCAL | FLAG_ANSWER);

    // Nothing to offer: the medium stays out of this description.
    const UniRef<CapSet> caps = UniRef<CapSet>::adopt(medium->getNegotiableCapSetIn());
    if (!caps || caps->getCount() == 0) {
        medium->destroyDtlsNegotiator((flags & FLAG_OFFER) ? "Creating SDP offer"
                                                           : "Creating SDP answer");
        medium->resolveNegotiable(M::ELEMENT_CAPSET, 0, 0);
        return true;
    }
    // An answer rejects what the offer rejected or never offered.
    const int port = localAnswer && medium->getRemotePort() <= 0 ? 0 : medium->getLocalRtpPort();
    const int negotiable = medium->getNegotiableDirection();
    const int direction = describedDirection(medium, flags);

    SDPFieldM* m = mergeMediaLine(medium, mediaIndex, port, directionCode(direction));
    if (!m) return false;
    mergeLabel(mediaIndex, medium->getLabel());

    bool reducedSize = false;
    int mask = 0;
    if (local) mask = feedbackMaskFor(medium, mediaIndex, flags, reducedSize);
    WrittenFeedback feedback;
    writeFormats(medium, caps.get(), m, mediaIndex, noBitRateLimits, mask, feedback);
    const bool avpfNeeded = feedback.needsAvpf();

    OfferedTransports offered;
    offered.list[0] = medium->getTransportProtocol();
    if (localOffer) planOfferTransports(medium, mediaIndex, flags, avpfNeeded, offered);
    // RTP/RTCP multiplexing: offered, and answered when agreed.
    if ((localOffer && medium->offerRtcpMux()) || (localAnswer && medium->isRtcpMux())) {
        addGenericAttributeOnce(mediaIndex, "rtcp-mux");
    }
    if (localAnswer) writeAnswerKeys(medium, mediaIndex, flags);

    const std::vector<int> feedbackNumbers =
        writeFeedbackLines(mediaIndex, feedback, offered.avpf, reducedSize && avpfNeeded);
    if (localOffer) writeOfferTransports(medium, m, mediaIndex, flags, offered, feedbackNumbers);
    if (localAnswer) settleAnswer(medium, mediaIndex, negotiable, direction, port);
    return true;
}

// The section's m= line: the given one updated (null when it is missing or
// another medium's), or a new one appended (mediaIndex then names it).
SDPFieldM* SDPDescSession::mergeMediaLine(SDPMediumHandler* medium, int& mediaIndex, int port,
                                          int directionCode) {
    const int mediumType = medium->getMediumType();
    const char* mediaName = mediumTypeSdpName(mediumType);
    const char* transportToken = TP::toSDP(medium->getTransportProtocol());
    if (mediaIndex >= 0) {
        SDPFieldM* m = mediaLine(mediaIndex);
        if (!m) return nullptr;
        setDirection(mediaIndex, directionCode);
        if (!m->getMedia().equalsIgnoreCase(mediaName) && mediumType == M::MEDIUM_VIDEO_H239 &&
            !m->getMedia().equalsIgnoreCase("control")) {
            return nullptr;
        }
        m->setProtocol(transportToken);
        if (port >= 0 && port != m->getPort()) m->setPort(static_cast<unsigned>(port), 1);
        return m;
    }
    mediaIndex = countMedia() + 1;
    const auto created = UniRef<SDPFieldM>::adopt(new SDPFieldM(mediaIndex));
    SDPFieldM* m = created.get();
    m->setMedia(mediaName);
    m->setPort(port >= 0 ? static_cast<unsigned>(port) : 0, 1);
    m->setProtocol(transportToken);
    if (!addField(m)) {
        // The lines of this medium would land in another section or in
        // none: the description cannot carry the medium.
        logger_->error(
            "SDPDescSession::mergeMediaFromCapDescriptors(): Failed to add new "
            "medium.");
        return nullptr;
    }
    setDirection(mediaIndex, directionCode);
    return m;
}

// The section's label (RFC 4574), when the medium has one.
void SDPDescSession::mergeLabel(int mediaIndex, const UniStr& label) {
    if (label.isEmpty()) return;
    if (SDPFieldA* existing = attributeAt(mediaIndex, "label", -1, 0, nullptr)) {
        existing->setAttrValue(label);
        return;
    }
    auto attribute = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
    attribute->setName("label");
    attribute->setAttrValue(label);
    addField(attribute.get());
}

// Which feedback a local description may write: every type in an offer,
// what the remote formats carry in an answer; the section's old feedback
// lines go. reducedSize: whether reduced-size RTCP may be written.
int SDPDescSession::feedbackMaskFor(SDPMediumHandler* medium, int mediaIndex, int flags,
                                    bool& reducedSize) {
    int mask = 0;
    if (flags & FLAG_OFFER) {
        mask = FB_TYPES;
        reducedSize = medium->isReducedSizeRtcpEnabled();
    } else {
        if (const auto remote = UniRef<CapSet>::adopt(medium->getOutputCapSet())) {
            for (int i = 0; i < remote->getCount() && (mask & FB_TYPES) != FB_TYPES; ++i) {
                mask |= static_cast<int>(remote->peekAt(i)->getRtcpFlags()) & FB_TYPES;
            }
        }
        reducedSize = (medium->getRemoteFeedbackFlags() & FB_RTCP_RSIZE) &&
                      medium->isReducedSizeRtcpEnabled();
    }
    removeRtcpFeedback(mediaIndex);
    return mask;
}

// The payload formats: each capability once, but none that another of its
// type outdoes, and no H.239 live role; the feedback each carries within the
// mask is noted.
void SDPDescSession::writeFormats(SDPMediumHandler* medium, CapSet* caps, SDPFieldM* m,
                                  int mediaIndex, bool noBitRateLimits, int mask,
                                  WrittenFeedback& feedback) {
    const UniStr name = medium->getName();
    for (int i = 0; i < caps->getCount(); ++i) {
        Capability* cap = caps->peekAt(i);
        int payloadType = cap->getPayloadType();
        if (payloadType < 0) {
            payloadType = Capability::getPreferredPayloadType(*cap);
            if (payloadType >= 0) cap->setPayloadType(payloadType);
        }
        const UniStr payload = payloadType < 0 ? UniStr(kNoPayloadType) : UniStr() + payloadType;
        if (m->hasFormat(payload)) continue;
        if (isOutdone(caps, i, payloadType, name)) continue;
        const auto* video = dynamic_cast<const CapabilityVideo*>(cap);
        if (video && video->getH239Roles() == CapabilityVideo::H239_ROLE_LIVE) {
            logger_->warn("%s: Skipping H.239 ROLE LIVE capability %s.", name.c_str(),
                          cap->toString(false).c_str());
            continue;
        }
        m->addFormat(payload);
        writeFormat(mediaIndex, cap, payloadType, noBitRateLimits);
        ++feedback.written;
        const int carried = static_cast<int>(cap->getRtcpFlags()) & mask;
        for (size_t k = 0; k < kFeedbackLineCount; ++k) {
            if (carried & kFeedbackLines[k].flag) feedback.payloads[k].push_back(payload);
        }
        if (carried & FB_LEGR) feedback.legr = true;
    }
}

// Whether another capability of the same type outdoes capability i: a
// G.729 with better annexes, or one of the same (or another dynamic)
// payload type with a higher bit rate. G.722.1 keeps all its rates.
bool SDPDescSession::isOutdone(const CapSet* caps, int i, int payloadType, const UniStr& name) {
    const Capability* cap = caps->peekAt(i);
    const int type = cap->getType();
    if (type == Capability::TYPE_G7221 || type == Capability::TYPE_G7221C) return false;
    bool skip = false;
    for (int j = 0; j < caps->getCount() && !skip; ++j) {
        const Capability* other = caps->peekAt(j);
        if (j == i || other->getType() != type) continue;
        if (type == Capability::TYPE_G729 && annexScore(*cap) < annexScore(*other)) {
            logger_->warn("%s: Skipping capability %s (better annexes found).", name.c_str(),
                          cap->toString(false).c_str());
            return true;
        }
        const int otherType = settledPayloadType(*other);
        if ((otherType == payloadType ||
             (otherType > kLastStaticPayloadType && payloadType > kLastStaticPayloadType)) &&
            cap->getMaxBitRate() < other->getMaxBitRate()) {
            logger_->warn("%s: Skipping capability %s (better bitrate found).", name.c_str(),
                          cap->toString(false).c_str());
            skip = true;
        }
    }
    return skip;
}

// The transports of a local offer, and its DTLS attributes (as RFC 5939
// capabilities when the offer negotiates them).
void SDPDescSession::planOfferTransports(SDPMediumHandler* medium, int mediaIndex, int flags,
                                         bool avpfNeeded, OfferedTransports& offered) {
    const bool created = medium->initDtlsNegotiator("Processing local SDP offer");
    if ((flags & FLAG_FIRST) || created) {
        offered.alternatives =
            offeredTransports(medium->getEncryptionPolicy(), medium->getTransportOptions(),
                              avpfNeeded, medium->areSdesKeysAllowed(), offered.list,
                              offered.capabilityNegotiation, offered.avpf);
    }
    bool anyDtls = false;
    for (int transport : offered.list) anyDtls = anyDtls || TP::isDtls(transport);
    if (!anyDtls) return;
    const int before = nextCapabilityNumber;
    addLocalDtlsAttributes(mediaIndex, medium, flags, offered.capabilityNegotiation,
                           nextCapabilityNumber);
    if (offered.capabilityNegotiation) {
        // The first medium's session-level attributes carry 1 and 2; a
        // later medium that agrees with them writes none of its own.
        offered.dtlsNumbers = {1, 2};
    } else {
        for (int number = before; number < nextCapabilityNumber; ++number) {
            offered.dtlsNumbers.push_back(number);
        }
    }
}

// A valueless attribute of the section, unless it is there already.
void SDPDescSession::addGenericAttributeOnce(int mediaIndex, const char* name) {
    if (attributeAt(mediaIndex, name, -1, 0, nullptr)) return;
    auto attribute = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
    attribute->setName(name);
    addField(attribute.get());
}

// The keys of a local answer (DTLS attributes, or the medium's RFC 4568
// answer) and the RFC 5939 configuration it chose.
void SDPDescSession::writeAnswerKeys(SDPMediumHandler* medium, int mediaIndex, int flags) {
    if (TP::isDtls(medium->getTransportProtocol())) {
        int unused = nextCapabilityNumber;
        addLocalDtlsAttributes(mediaIndex, medium, flags, false, unused);
    } else if (M::isEncrypting(medium->getEncryptionPolicy()) &&
               !medium->applyRemoteCryptoAnswer(this, mediaIndex, flags)) {
        medium->setCryptoState(M::CRYPTO_STATE_FAILED, M::CRYPTO_STATE_FAILED,
                               M::CRYPTO_CODE_NO_KEYS);
    }
    const UniStr configuration = medium->getPendingCapabilityAnswer();
    if (configuration.isEmpty()) return;
    auto acfg = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
    acfg->setName("acfg");
    acfg->setAttrValue(configuration);
    addField(acfg.get());
}

// The feedback lines ("*" when every written format carries the type) and
// reduced-size RTCP (RFC 5506, which rides on AVPF); with avpf they are
// capabilities, whose numbers are returned.
std::vector<int> SDPDescSession::writeFeedbackLines(int mediaIndex, const WrittenFeedback& feedback,
                                                    bool avpf, bool reducedSize) {
    std::vector<int> feedbackNumbers;
    const auto feedbackNumber = [&]() {
        if (!avpf) return 0;
        feedbackNumbers.push_back(nextCapabilityNumber);
        return nextCapabilityNumber++;
    };
    for (size_t k = 0; k < kFeedbackLineCount; ++k) {
        const std::vector<UniStr>& payloads = feedback.payloads[k];
        if (payloads.empty()) continue;
        const FeedbackLine& line = kFeedbackLines[k];
        if (feedback.written > 0 && static_cast<int>(payloads.size()) == feedback.written) {
            addRtcpFeedback(mediaIndex, line.type, line.parameter, "*", feedbackNumber());
        } else {
            for (const UniStr& payload : payloads) {
                addRtcpFeedback(mediaIndex, line.type, line.parameter, payload.c_str(),
                                feedbackNumber());
            }
        }
    }
    if (feedback.legr) addRtcpFeedback(mediaIndex, "x-korvanta", "legr", "*", feedbackNumber());
    if (reducedSize) {
        auto rsize =
            UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_RTCP_RSIZE, mediaIndex));
        rsize->setName("rtcp-rsize");
        rsize->setAcapNumber(feedbackNumber());
        addField(rsize.get());
    }
    return feedbackNumbers;
}

// Keys, transport and RFC 5939 configurations of a local offer: one pcfg
// per alternative transport, naming its tcap entry and the capabilities
// (DTLS, feedback) that go with it.
void SDPDescSession::writeOfferTransports(SDPMediumHandler* medium, SDPFieldM* m, int mediaIndex,
                                          int flags, const OfferedTransports& offered,
                                          const std::vector<int>& feedbackNumbers) {
    if (M::isEncrypting(medium->getEncryptionPolicy())) {
        medium->applyRemoteCryptoAnswer(this, mediaIndex, flags);
    }
    m->setProtocol(TP::toSDP(offered.list[0]));
    if (offered.alternatives <= 0) return;
    UniRef<SDPFieldA_tcap> tcap = findTcapFor(1);
    if (!tcap) {
        tcap = UniRef<SDPFieldA_tcap>::adopt(new SDPFieldA_tcap(0, 1));
        addField(tcap.get());
    }
    for (int j = 1; j <= offered.alternatives && offered.list[j] != 0; ++j) {
        const char* token = TP::toSDP(offered.list[j]);
        int number = tcap->getProtocolNumber(token);
        if (number < 0) {
            tcap->addProtocol(token);
            number = tcap->getProtocolNumber(token);
        }
        std::vector<int> attributes;
        if (offered.capabilityNegotiation && TP::isDtls(offered.list[j])) {
            attributes = offered.dtlsNumbers;
        }
        if (offered.avpf && TP::isAvpf(offered.list[j])) {
            attributes.insert(attributes.end(), feedbackNumbers.begin(), feedbackNumbers.end());
        }
        UniStr value = UniStr() + j + " t=" + number;
        if (!attributes.empty()) value = value + " a=" + numberList(attributes);
        auto pcfg = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
        pcfg->setName("pcfg");
        pcfg->setAttrValue(value);
        addField(pcfg.get());
    }
}

// What a local answer settled: the formats, the direction (when it was
// negotiable: agreed or refused), and the DTLS handshake of an accepted
// section (a rejected one gets port 0).
void SDPDescSession::settleAnswer(SDPMediumHandler* medium, int mediaIndex, int negotiable,
                                  int direction, int port) {
    medium->resolveNegotiable(M::ELEMENT_CAPSET, 0, 0);
    if (negotiable != M::DIR_NOT_SET) {
        if (direction == negotiable) {
            medium->resolveNegotiable(M::ELEMENT_DIRECTION, 0, 0);
        } else {
            medium->resolveNegotiable(0, 0, M::ELEMENT_DIRECTION);
        }
    }
    if (port != 0) {
        medium->resumeDelayedHandshake();
    } else {
        setMediaPort(mediaIndex, 0);
    }
}
