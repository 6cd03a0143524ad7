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

// The capabilities that one feedback type is written for.
struct WrittenFeedback {
    std::vector<UniStr> payloads[sizeof(kFeedbackLines) / sizeof(kFeedbackLines[0])];
    bool legr = false;
};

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

bool SDPDescSession::mergeMediaFromCapDescriptors(SDPMediumHandler* medium, bool noBitRateLimits,
                                                  int mediaIndex, int flags) {
    if (!medium) return false;
    const bool local = (flags & FLAG_LOCAL) != 0;
    const bool localOffer = (flags & (FLAG_LOCAL | FLAG_OFFER)) == (FLAG_LOCAL | FLAG_OFFER);
    const bool localAnswer = (flags & (FLAG_LOCAL | FLAG_ANSWER)) == (FLAG_LOCAL | FLAG_ANSWER);
    const UniStr name = medium->getName();

    // 1. Nothing to offer: the medium stays out of this description.
    const UniRef<CapSet> caps = UniRef<CapSet>::adopt(medium->getNegotiableCapSetIn());
    if (!caps || caps->getCount() == 0) {
        medium->destroyDtlsNegotiator((flags & FLAG_OFFER) ? "Creating SDP offer"
                                                           : "Creating SDP answer");
        medium->resolveNegotiable(M::ELEMENT_CAPSET, 0, 0);
        return true;
    }
    // 2. Port: an answer rejects what the offer rejected or never offered.
    int port = -1;
    if (localAnswer && medium->getRemotePort() <= 0) {
        port = 0;
    } else {
        port = medium->getLocalRtpPort();
    }

    // 3. Direction.
    const int negotiable = medium->getNegotiableDirection();
    int direction = negotiable == M::DIR_NOT_SET ? medium->getDirection() : negotiable;
    if (local) {
        // The hold takes RX out of what this side describes, not out of what
        // the medium wants: RX is kept aside while the hold lasts and asked
        // for again once it ends, whatever the answers to the hold said.
        if (negotiable == M::DIR_NOT_SET) direction |= medium->getHeldDirection();
        if (medium->isRemoteHoldOn()) {
            if (negotiable == M::DIR_NOT_SET) medium->setHeldDirection(direction & M::DIR_RX);
            direction &= ~M::DIR_RX;
        }
        if (flags & FLAG_ANSWER) {
            switch (medium->getRemoteDirection()) {
                case DIRECTION_SENDRECV:
                    break;
                case DIRECTION_RECVONLY:
                    direction &= ~M::DIR_RX;
                    break;
                case DIRECTION_SENDONLY:
                    direction &= ~M::DIR_TX;
                    break;
                default:
                    direction = 0;
                    break;
            }
        }
    } else if (direction == M::DIR_RX) {
        direction = M::DIR_TX;
    } else if (direction == M::DIR_TX) {
        direction = M::DIR_RX;
    }
    const int code = directionCode(direction);

    // 4. The m= line.
    const int mediumType = medium->getMediumType();
    const char* mediaName = mediumTypeSdpName(mediumType);
    const char* transportToken = TP::toSDP(medium->getTransportProtocol());
    SDPFieldM* m = nullptr;
    if (mediaIndex >= 0) {
        m = mediaLine(mediaIndex);
        if (!m) return false;
        setDirection(mediaIndex, code);
        if (!m->getMedia().equalsIgnoreCase(mediaName) && mediumType == M::MEDIUM_VIDEO_H239 &&
            !m->getMedia().equalsIgnoreCase("control")) {
            return false;
        }
        m->setProtocol(transportToken);
        if (port >= 0 && port != m->getPort()) m->setPort(static_cast<unsigned>(port), 1);
    } else {
        mediaIndex = countMedia() + 1;
        const auto created = UniRef<SDPFieldM>::adopt(new SDPFieldM(mediaIndex));
        m = created.get();
        m->setMedia(mediaName);
        m->setPort(port >= 0 ? static_cast<unsigned>(port) : 0, 1);
        m->setProtocol(transportToken);
        if (!addField(m)) {
            // The lines of this medium would land in another section or in
            // none: the description cannot carry the medium.
            logger_->error(
                "SDPDescSession::mergeMediaFromCapDescriptors(): Failed to add new "
                "medium.");
            return false;
        }
        setDirection(mediaIndex, code);
    }

    // 5. Label (RFC 4574).
    const UniStr label = medium->getLabel();
    if (!label.isEmpty()) {
        if (SDPFieldA* existing = attributeAt(mediaIndex, "label", -1, 0, nullptr)) {
            existing->setAttrValue(label);
        } else {
            auto attribute =
                UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
            attribute->setName("label");
            attribute->setAttrValue(label);
            addField(attribute.get());
        }
    }

    // 6. Which feedback may be written.
    int mask = 0;
    bool reducedSize = false;
    if (local) {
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
    }

    // 7. Formats.
    WrittenFeedback feedback;
    int written = 0;
    for (int i = 0; i < caps->getCount(); ++i) {
        Capability* cap = caps->peekAt(i);
        int payloadType = cap->getPayloadType();
        if (payloadType < 0) {
            payloadType = Capability::getPreferredPayloadType(*cap);
            if (payloadType >= 0) cap->setPayloadType(payloadType);
        }
        const UniStr payload = payloadType < 0 ? UniStr(kNoPayloadType) : UniStr() + payloadType;
        if (m->hasFormat(payload)) continue;

        const int type = cap->getType();
        bool skip = false;
        if (type != Capability::TYPE_G7221 && type != Capability::TYPE_G7221C) {
            for (int j = 0; j < caps->getCount() && !skip; ++j) {
                const Capability* other = caps->peekAt(j);
                if (j == i || other->getType() != type) continue;
                if (type == Capability::TYPE_G729 && annexScore(*cap) < annexScore(*other)) {
                    logger_->warn("%s: Skipping capability %s (better annexes found).",
                                  name.c_str(), cap->toString(false).c_str());
                    skip = true;
                    break;
                }
                const int otherType = settledPayloadType(*other);
                if ((otherType == payloadType || (otherType > kLastStaticPayloadType &&
                                                  payloadType > kLastStaticPayloadType)) &&
                    cap->getMaxBitRate() < other->getMaxBitRate()) {
                    logger_->warn("%s: Skipping capability %s (better bitrate found).",
                                  name.c_str(), cap->toString(false).c_str());
                    skip = true;
                }
            }
        }
        if (skip) continue;
        const auto* video = dynamic_cast<const CapabilityVideo*>(cap);
        if (video && video->getH239Roles() == CapabilityVideo::H239_ROLE_LIVE) {
            logger_->warn("%s: Skipping H.239 ROLE LIVE capability %s.", name.c_str(),
                          cap->toString(false).c_str());
            continue;
        }
        m->addFormat(payload);
        writeFormat(mediaIndex, cap, payloadType, noBitRateLimits);
        ++written;
        const int carried = static_cast<int>(cap->getRtcpFlags()) & mask;
        for (size_t k = 0; k < sizeof(kFeedbackLines) / sizeof(kFeedbackLines[0]); ++k) {
            if (carried & kFeedbackLines[k].flag) feedback.payloads[k].push_back(payload);
        }
        if (carried & FB_LEGR) feedback.legr = true;
    }

    // 8. Whether the written feedback needs an AVPF profile.
    bool avpfNeeded = feedback.legr;
    for (size_t k = 0; k < sizeof(kFeedbackLines) / sizeof(kFeedbackLines[0]); ++k) {
        if ((kFeedbackLines[k].flag & kFeedbackNeedingAvpf) && !feedback.payloads[k].empty()) {
            avpfNeeded = true;
        }
    }

    // 9. The transports of an offer, and its DTLS attributes.
    int transports[4] = {medium->getTransportProtocol(), 0, 0, 0};
    int alternatives = 0;
    bool capabilityNegotiation = false;
    bool avpf = false;
    std::vector<int> dtlsNumbers;
    if (localOffer) {
        const bool created = medium->initDtlsNegotiator("Processing local SDP offer");
        if ((flags & FLAG_FIRST) || created) {
            alternatives = offeredTransports(
                medium->getEncryptionPolicy(), medium->getTransportOptions(), avpfNeeded,
                medium->areSdesKeysAllowed(), transports, capabilityNegotiation, avpf);
        }
        bool anyDtls = false;
        for (int transport : transports) anyDtls = anyDtls || TP::isDtls(transport);
        if (anyDtls) {
            const int before = nextCapabilityNumber;
            addLocalDtlsAttributes(mediaIndex, medium, flags, capabilityNegotiation,
                                   nextCapabilityNumber);
            if (capabilityNegotiation) {
                // The first medium's session-level attributes carry 1 and 2; a
                // later medium that agrees with them writes none of its own.
                dtlsNumbers = {1, 2};
            } else {
                for (int number = before; number < nextCapabilityNumber; ++number) {
                    dtlsNumbers.push_back(number);
                }
            }
        }
    }

    // 9b. RTP/RTCP multiplexing: offered, and answered when agreed.
    if ((localOffer && medium->offerRtcpMux()) || (localAnswer && medium->isRtcpMux())) {
        if (!attributeAt(mediaIndex, "rtcp-mux", -1, 0, nullptr)) {
            auto mux = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
            mux->setName("rtcp-mux");
            addField(mux.get());
        }
    }

    // 10. The keys of an answer and the chosen configuration.
    if (localAnswer) {
        if (TP::isDtls(medium->getTransportProtocol())) {
            int unused = nextCapabilityNumber;
            addLocalDtlsAttributes(mediaIndex, medium, flags, false, unused);
        } else if (M::isEncrypting(medium->getEncryptionPolicy()) &&
                   !medium->applyRemoteCryptoAnswer(this, mediaIndex, flags)) {
            medium->setCryptoState(M::CRYPTO_STATE_FAILED, M::CRYPTO_STATE_FAILED,
                                   M::CRYPTO_CODE_NO_KEYS);
        }
        const UniStr configuration = medium->getPendingCapabilityAnswer();
        if (!configuration.isEmpty()) {
            auto acfg =
                UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
            acfg->setName("acfg");
            acfg->setAttrValue(configuration);
            addField(acfg.get());
        }
    }

    // 11. Feedback lines: "*" when every written format carries the type.
    std::vector<int> feedbackNumbers;
    const auto feedbackNumber = [&]() {
        if (!avpf) return 0;
        feedbackNumbers.push_back(nextCapabilityNumber);
        return nextCapabilityNumber++;
    };
    for (size_t k = 0; k < sizeof(kFeedbackLines) / sizeof(kFeedbackLines[0]); ++k) {
        const std::vector<UniStr>& payloads = feedback.payloads[k];
        if (payloads.empty()) continue;
        const FeedbackLine& line = kFeedbackLines[k];
        if (written > 0 && static_cast<int>(payloads.size()) == written) {
            addRtcpFeedback(mediaIndex, line.type, line.parameter, "*", feedbackNumber());
        } else {
            for (const UniStr& payload : payloads) {
                addRtcpFeedback(mediaIndex, line.type, line.parameter, payload.c_str(),
                                feedbackNumber());
            }
        }
    }
    if (feedback.legr) addRtcpFeedback(mediaIndex, "x-korvanta", "legr", "*", feedbackNumber());

    // 12. Reduced-size RTCP (RFC 5506) rides on AVPF.
    if (reducedSize && avpfNeeded) {
        auto rsize =
            UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_RTCP_RSIZE, mediaIndex));
        rsize->setName("rtcp-rsize");
        rsize->setAcapNumber(feedbackNumber());
        addField(rsize.get());
    }

    // 13. Keys, transport and configurations of an offer.
    if (localOffer) {
        if (M::isEncrypting(medium->getEncryptionPolicy())) {
            medium->applyRemoteCryptoAnswer(this, mediaIndex, flags);
        }
        m->setProtocol(TP::toSDP(transports[0]));
        if (alternatives > 0) {
            UniRef<SDPFieldA_tcap> tcap = findTcapFor(1);
            if (!tcap) {
                tcap = UniRef<SDPFieldA_tcap>::adopt(new SDPFieldA_tcap(0, 1));
                addField(tcap.get());
            }
            for (int j = 1; j <= alternatives && transports[j] != 0; ++j) {
                const char* token = TP::toSDP(transports[j]);
                int number = tcap->getProtocolNumber(token);
                if (number < 0) {
                    tcap->addProtocol(token);
                    number = tcap->getProtocolNumber(token);
                }
                std::vector<int> attributes;
                if (capabilityNegotiation && TP::isDtls(transports[j])) attributes = dtlsNumbers;
                if (avpf && TP::isAvpf(transports[j])) {
                    attributes.insert(attributes.end(), feedbackNumbers.begin(),
                                      feedbackNumbers.end());
                }
                UniStr value = UniStr() + j + " t=" + number;
                if (!attributes.empty()) value = value + " a=" + numberList(attributes);
                auto pcfg =
                    UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
                pcfg->setName("pcfg");
                pcfg->setAttrValue(value);
                addField(pcfg.get());
            }
        }
    }

    // 14. What the answer settled.
    if (localAnswer) {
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
    return true;
}
