// Applying a remote offer or answer to a call's media: each medium takes at
// most one section, whose formats become its output capability set and whose
// direction, bandwidths, transport, addresses, DTLS role and fingerprint
// (RFC 5763) and RFC 5939 configuration it stores.
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "capability/CapabilityVideo.h"
#include "net/socket/DSocketAddr.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_tcap.h"
#include "sdp/detail/SdpText.h"
#include "sdp/line/SDPFieldB.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/offeranswer/SDPCallHandler.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"

#include <vector>

namespace {

using M = SDPMediumHandler;
using TP = SDPTransportProtocol;

constexpr int kAllowedDisabled = TP::RTP_AVP | TP::RTP_AVPF;
constexpr int kAllowedEnabled = TP::RTP_AVP | TP::RTP_SAVP | TP::UDP_TLS_RTP_SAVP | TP::RTP_AVPF |
                                TP::RTP_SAVPF | TP::UDP_TLS_RTP_SAVPF;
constexpr int kAllowedRequired =
    TP::RTP_SAVP | TP::UDP_TLS_RTP_SAVP | TP::RTP_SAVPF | TP::UDP_TLS_RTP_SAVPF;
constexpr int kAllTransports = 0x7FF;
// Formats read from one section: RTP has 128 payload types, so a longer list
// can only repeat them, and each format costs a walk over the section.
constexpr int kMaxSectionFormats = 128;

// Transports a policy allows in a received description; -1 for a policy
// value that allows none.
int allowedTransports(int policy) {
    switch (policy) {
        case M::POLICY_DISABLED:
            return kAllowedDisabled;
        case M::POLICY_ENABLED:
            return kAllowedEnabled;
        case M::POLICY_REQUIRED:
            return kAllowedRequired;
        default:
            return -1;
    }
}

// Transports a policy lets an RFC 5939 transport capability choose.
int configurableTransports(int policy) {
    switch (policy) {
        case M::POLICY_DISABLED:
            return TP::RTP_AVP | TP::RTP_AVPF;
        case M::POLICY_ENABLED:
            return TP::RTP_AVP | TP::UDP_TLS_RTP_SAVP | TP::RTP_AVPF | TP::UDP_TLS_RTP_SAVPF;
        case M::POLICY_REQUIRED:
            return TP::UDP_TLS_RTP_SAVP | TP::UDP_TLS_RTP_SAVPF;
        default:
            return 0;
    }
}

int parseSetupRole(std::string_view role) {
    if (sdp_text::equalsIgnoreCase(role, "active")) return M::SETUP_ACTIVE;
    if (sdp_text::equalsIgnoreCase(role, "passive")) return M::SETUP_PASSIVE;
    if (sdp_text::equalsIgnoreCase(role, "actpass")) return M::SETUP_ACTPASS;
    if (sdp_text::equalsIgnoreCase(role, "holdconn")) return M::SETUP_HOLDCONN;
    return M::SETUP_NONE;
}

// Hash kinds from the weakest up, for choosing among several fingerprints.
int hashStrength(int kind) {
    switch (kind) {
        case SDPDescSession::HASH_SHA512:
            return 6;
        case SDPDescSession::HASH_SHA384:
            return 5;
        case SDPDescSession::HASH_SHA256:
            return 4;
        case SDPDescSession::HASH_SHA224:
            return 3;
        case SDPDescSession::HASH_SHA1:
            return 2;
        case SDPDescSession::HASH_MD5:
            return 1;
        default:
            return 0;
    }
}

// The capability numbers of a configuration's attribute list ("1,2", each
// optionally in "[...]"); false for anything else (deletions, names).
bool readCapabilityNumbers(std::string_view list, std::vector<int>& numbers) {
    numbers.clear();
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!item.empty() && item.front() == '[') item.remove_prefix(1);
        if (!item.empty() && item.back() == ']') item.remove_suffix(1);
        if (!sdp_text::isDigits(item)) return false;
        numbers.push_back(sdp_text::readInt(item));
    }
    return true;
}

// One RFC 5939 potential configuration: "<n> [a=<list>] [t=<list>]", each
// list cut at its first alternative ("|").
struct PotentialConfiguration {
    std::string_view number;
    std::string_view attributes;
    std::string_view transports;
    bool hasParts = false;
    // The attribute list deletes existing attributes first (not supported).
    bool deletes = false;

    explicit PotentialConfiguration(std::string_view value) {
        sdp_text::Tokens tokens(value);
        std::string_view token;
        if (tokens.next(token)) number = token.substr(0, token.find_first_not_of("0123456789"));
        while (tokens.next(token)) {
            if (token.substr(0, 2) == "a=") {
                attributes = token.substr(2);
                // Delete markers ("-m:", "-s:", "-ms:") come before the list.
                const size_t colon = attributes.find(':');
                if (colon != std::string_view::npos) {
                    attributes = attributes.substr(colon + 1);
                    deletes = true;
                }
                attributes = attributes.substr(0, attributes.find('|'));
                hasParts = true;
            } else if (token.substr(0, 2) == "t=") {
                transports = token.substr(2);
                transports = transports.substr(0, transports.find('|'));
                hasParts = true;
            }
        }
    }
};

}  // namespace

bool SDPDescSession::applyRemoteDtls(int mediaIndex, SDPMediumHandler* medium, int flags,
                                     int setupCapability, int fingerprintCapability) {
    if (!medium) return false;
    const bool answer = (flags & (FLAG_REMOTE | FLAG_ANSWER)) == (FLAG_REMOTE | FLAG_ANSWER);
    const bool offer = (flags & (FLAG_REMOTE | FLAG_OFFER)) == (FLAG_REMOTE | FLAG_OFFER);
    int role = M::SETUP_NONE;
    if (const UniRef<SDPFieldA> setup =
            findAttributeOrCapability(mediaIndex, "setup", answer ? 0 : setupCapability)) {
        role = parseSetupRole(setup->getAttrValue().view());
    }
    const bool fixedRole = role == M::SETUP_ACTIVE || role == M::SETUP_PASSIVE;
    bool accepted = false;
    if (answer) {
        accepted = fixedRole;
    } else if (offer) {
        accepted = role == M::SETUP_ACTPASS ||
                   (fixedRole && (medium->getTransportOptions() & M::OPTION_FIXED_DTLS_ROLE));
    }
    if (!accepted) return false;

    const UniRef<SDPFieldA> fingerprint =
        findAttributeOrCapability(mediaIndex, "fingerprint", answer ? 0 : fingerprintCapability);
    if (!fingerprint) return false;
    int hash = HASH_NONE;
    UniStr hex;
    const bool valid = parseFingerprint(fingerprint->getAttrValue(), hash, hex);
    // A peer may give one fingerprint per hash (RFC 8122): the strongest valid
    // one of the same level and capability number is used, so that SHA-1 is
    // taken only from a peer that offers nothing better.
    const int level = fingerprint->getMediaIndex();
    const int number = fingerprint->getAcapNumber();
    if (!valid) return false;
    int at = 0;
    int index = -1;
    while (SDPFieldA* other = attributeAt(level, "fingerprint", number, at, &index)) {
        int otherHash = HASH_NONE;
        UniStr otherHex;
        if (parseFingerprint(other->getAttrValue(), otherHash, otherHex) &&
            hashStrength(otherHash) > hashStrength(hash)) {
            hash = otherHash;
            hex = otherHex;
        }
        at = index + 1;
    }
    medium->setRemoteDtlsParams(role, hash, hex, (flags & FLAG_LATER) != 0);
    return true;
}

int SDPDescSession::selectTransportFromConfig(bool useConfigurations, int mediaIndex,
                                              SDPMediumHandler* medium, int flags) {
    if (!medium) return 0;
    const int policy = medium->getEncryptionPolicy();
    int protocol = 0;
    int setupCapability = 0;
    int fingerprintCapability = 0;
    if (useConfigurations) {
        // The configurations in the offerer's order of preference; the first
        // whose transport this side supports and whose attribute
        // capabilities are all plain numbers (no deletions) is taken. A DTLS
        // configuration carries its setup and fingerprint as attribute
        // capabilities.
        int at = 0;
        int index = -1;
        while (protocol == 0) {
            const SDPFieldA* pcfg = attributeAt(mediaIndex, "pcfg", 0, at, &index);
            if (!pcfg) return 0;
            at = index + 1;
            const UniStr value = pcfg->getAttrValue();
            const PotentialConfiguration configuration(value.view());
            if (configuration.hasParts) {
                const UniStr a = sdp_text::toUniStr(configuration.attributes);
                const UniStr t = sdp_text::toUniStr(configuration.transports);
                logger_->info("acap=\"%s\" tcap=\"%s\"", a.c_str(), t.c_str());
            }
            std::vector<int> attributes;
            if (configuration.deletes ||
                !readCapabilityNumbers(configuration.attributes, attributes) ||
                !sdp_text::isDigits(configuration.transports)) {
                continue;
            }
            const int number = sdp_text::readInt(configuration.transports);
            const UniRef<SDPFieldA_tcap> tcap = findTcapFor(number);
            if (!tcap) continue;
            const UniStr& token = tcap->getProtocols().get(number - tcap->getFirstNumber());
            const int bit = TP::parse(token);
            const bool supported = bit != 0 && (bit & configurableTransports(policy)) != 0;
            logger_->info("TCAP \"%s\" is %sSUPPORTED", token.c_str(), supported ? "" : "NOT ");
            if (!supported) continue;
            setupCapability = 0;
            fingerprintCapability = 0;
            for (int capability : attributes) {
                if (attributeAt(mediaIndex, "setup", capability, 0, nullptr) ||
                    attributeAt(0, "setup", capability, 0, nullptr)) {
                    setupCapability = capability;
                }
                if (attributeAt(mediaIndex, "fingerprint", capability, 0, nullptr) ||
                    attributeAt(0, "fingerprint", capability, 0, nullptr)) {
                    fingerprintCapability = capability;
                }
            }
            if (TP::isDtls(bit) && (!M::isEncrypting(policy) ||
                                    !applyRemoteDtls(mediaIndex, medium, flags, setupCapability,
                                                     fingerprintCapability))) {
                continue;
            }
            protocol = bit;
            UniStr answer = sdp_text::toUniStr(configuration.number) + " t=" + number;
            if (!configuration.attributes.empty()) {
                answer = answer + " a=" + sdp_text::toUniStr(configuration.attributes);
            }
            medium->setPendingCapabilityAnswer(answer);
        }
    } else if (const SDPFieldM* m = mediaLine(mediaIndex)) {
        protocol = TP::parse(m->getProtocol());
    }
    switch (protocol) {
        case TP::RTP_AVP:
        case TP::RTP_AVPF:
            return policy == M::POLICY_DISABLED || policy == M::POLICY_ENABLED ? protocol : 0;
        case TP::UDP_TLS_RTP_SAVP:
        case TP::UDP_TLS_RTP_SAVPF:
            // A configuration has applied its DTLS parameters already.
            if (useConfigurations) return M::isEncrypting(policy) ? protocol : 0;
            return M::isEncrypting(policy) && applyRemoteDtls(mediaIndex, medium, flags, 0, 0)
                       ? protocol
                       : 0;
        default:
            return 0;
    }
}

int SDPDescSession::chooseRemoteTransport(int mediaIndex, SDPMediumHandler* medium, int flags,
                                          int allowed) {
    if (!medium) return 0;
    medium->setPendingCapabilityAnswer(UniStr());
    const int configured = selectTransportFromConfig(true, mediaIndex, medium, flags);
    if (configured & allowed) return configured;
    return selectTransportFromConfig(false, mediaIndex, medium, flags);
}

void SDPDescSession::processRemoteDescription(SDPCallHandler* call, int flags) {
    const bool remote = (flags & FLAG_REMOTE) != 0;
    const bool remoteOffer = (flags & (FLAG_REMOTE | FLAG_OFFER)) == (FLAG_REMOTE | FLAG_OFFER);
    const bool remoteAnswer = (flags & (FLAG_REMOTE | FLAG_ANSWER)) == (FLAG_REMOTE | FLAG_ANSWER);
    // 1. Session bandwidth: the first session-level b= line only.
    const int sessionTias = getSessionTIAS();
    const int sessionBandwidth = getSessionBandwidth();

    // 2. The call's media.
    SDPMediumHandler* media[M::MEDIUM_COUNT] = {};
    bool taken[M::MEDIUM_COUNT] = {};
    for (int type = 0; call && type < M::MEDIUM_COUNT; ++type) {
        media[type] = call->getMedium(type);
        if (media[type] && remoteOffer) {
            media[type]->setRemotePort(-1);
            media[type]->setNegotiationResult(M::RESULT_FAILED);
            media[type]->setRemoteDirection(DIRECTION_NONE);
            media[type]->initDtlsNegotiator("Processing remote SDP offer");
        }
    }

    // 3. Every section in order.
    const int sections = countMedia();
    for (int v = 1; v <= sections; ++v) {
        const SDPFieldM* m = mediaLine(v);
        if (!m) continue;
        const UniStr mediaName = m->getMedia();
        const int port = m->getPort();
        const int roles = getContentRoles(v);
        // A port outside 0-65535 makes the section malformed: it is taken
        // like a rejected one, so that no medium sends to a port the far end
        // did not name.
        const bool wellFormed = hasPortsInRange(v);
        if (!wellFormed) {
            const UniStr line = m->toString();
            logger_->warn(
                "SDPDescSession::processRemoteDescription(): section %d has a port outside "
                "0-65535 (\"%s\"): rejected",
                v, line.c_str());
        }
        bool usable = wellFormed && port != 0;

        // 3.3 Direction: Y as written, X what the medium gets.
        int written = DIRECTION_SENDRECV;
        int direction = 0;
        int capabilityDirection = Capability::DIR_RECEIVE;
        const int rx = remote ? M::DIR_RX : M::DIR_TX;
        const int tx = remote ? M::DIR_TX : M::DIR_RX;
        if (isInactive(v)) {
            written = DIRECTION_INACTIVE;
            capabilityDirection =
                wellFormed && port != 0 ? Capability::DIR_RECEIVE : Capability::DIR_UNKNOWN;
            for (int w = v + 1; w <= sections; ++w) {
                if (getMediaName(w) == mediaName && !isInactive(w)) usable = false;
            }
        } else if (isRecvOnly(v)) {
            written = DIRECTION_RECVONLY;
            direction = usable ? tx : 0;
        } else if (isSendOnly(v)) {
            written = DIRECTION_SENDONLY;
            direction = usable ? rx : 0;
        } else {
            direction = usable ? M::DIR_RXTX : 0;
        }

        // 3.4 Bandwidth: the section's first b= line, held to the session's.
        int bandwidth = sessionBandwidth;
        int tias = sessionTias;
        if (const UniRef<SDPField> line = findField(SDPField::TYPE_B, v, 0)) {
            const SDPFieldB* b = static_cast<const SDPFieldB*>(line.get());
            const UniStr type = b->getBandwidthType();
            if (type == "AS" || type == "CT") {
                bandwidth = sdp_text::kbpsToBps(b->getBandwidth());
                if (sessionBandwidth >= 0 && bandwidth > sessionBandwidth) {
                    bandwidth = sessionBandwidth;
                }
            }
            if (type == "TIAS") {
                tias = b->getBandwidth();
                if (sessionTias >= 0 && tias > sessionTias) tias = sessionTias;
            }
        }
        const int videoBandwidth = tias > 0 ? tias / 100 : tias;

        // 3.5 Formats.
        SDPMediumHandler* medium = nullptr;
        const auto sectionCaps = UniRef<CapSet>::adopt(new CapSet());
        // A section without formats is read as one empty format.
        std::vector<UniStr> payloads;
        const UniStr formatText = m->getFormats();
        sdp_text::Tokens tokens(formatText.view());
        std::string_view token;
        while (tokens.next(token)) {
            if (static_cast<int>(payloads.size()) == kMaxSectionFormats) {
                logger_->warn(
                    "SDPDescSession::processRemoteDescription(): section %d lists more "
                    "than %d formats, the rest ignored",
                    v, kMaxSectionFormats);
                break;
            }
            payloads.push_back(sdp_text::toUniStr(token));
        }
        if (payloads.empty()) payloads.emplace_back();
        const int formats = static_cast<int>(payloads.size());
        UniStr controlUrl;
        if (SDPFieldA* control = attributeAt(v, "control", -1, 0, nullptr)) {
            controlUrl = control->getAttrValue();
        }
        for (int f = 0; f < formats; ++f) {
            const UniStr& payload = payloads[static_cast<size_t>(f)];
            const UniRef<Capability> cap = capabilityFromSDP(v, payload, videoBandwidth);
            if (f == 0) {
                int type = -1;
                if (mediaName.equalsIgnoreCase("audio")) {
                    type = M::MEDIUM_AUDIO;
                } else if (mediaName.equalsIgnoreCase("application")) {
                    type = M::MEDIUM_H224;
                } else if (mediaName.equalsIgnoreCase("video") ||
                           mediaName.equalsIgnoreCase("control")) {
                    if (roles == -1 || roles == 0) {
                        type = M::MEDIUM_VIDEO;
                    } else if (roles & CapabilityVideo::H239_ROLE_PRESENTATION) {
                        type = M::MEDIUM_VIDEO_H239;
                    }
                }
                if (type >= 0 && media[type] && !taken[type]) {
                    taken[type] = true;
                    medium = media[type];
                    if (type == M::MEDIUM_VIDEO) medium->startVideoFormatDiscovery();
                }
            }
            if (roles > 0 && (roles & CapabilityVideo::H239_ROLE_PRESENTATION)) {
                if (auto* video = dynamic_cast<CapabilityVideo*>(cap.get()))
                    video->setH239Roles(roles);
            }
            if (!controlUrl.isEmpty()) cap->setControlURL(controlUrl);
            cap->setDirection(capabilityDirection);
            if (!payload.isEmpty() && sdp_text::isDigits(payload.view())) {
                cap->setPayloadType(sdp_text::readInt(payload.view()));
            }
            const int feedback = getRtcpFeedbackFlags(v, payload);
            cap->setRtcpFlags(static_cast<uint32_t>(feedback));
            if (medium && medium->getMediumType() == M::MEDIUM_VIDEO &&
                sdp_text::isDigits(payload.view()) && !payload.isEmpty()) {
                medium->setVideoFormatSupported(sdp_text::readInt(payload.view()),
                                                (feedback & FB_VRFO) != 0);
            }
            sectionCaps->add(cap.get());
        }
        if (medium && medium->getMediumType() == M::MEDIUM_VIDEO) {
            medium->achieveVideoFormatDiscovery();
        }
        if (!medium) continue;

        // 3.6 The medium that took the section.
        if (remoteOffer && ((flags & FLAG_FIRST) || medium->getSectionIndex() < 0)) {
            medium->setSectionIndex(v);
        }
        int allowed = kAllTransports;
        if (remote) {
            medium->setRemoteFeedbackFlags(getRtcpFeedbackFlags(v, UniStr()));
            if (remoteOffer) {
                // A malformed section names no port: the answer rejects it.
                medium->setRemotePort(wellFormed ? port : -1);
                medium->setRemoteDirection(written);
            }
            medium->setNegotiationResult(M::RESULT_USABLE);
            allowed = allowedTransports(medium->getEncryptionPolicy());
            if (allowed < 0) {
                medium->setNegotiationResult(M::RESULT_FAILED);
                allowed = 0;
            }
        }
        // RFC 5761: multiplexed when the offer and the answer both carry
        // a=rtcp-mux; a remote answer agrees only to what this side offered.
        if (remote) {
            const bool muxed = attributeAt(v, "rtcp-mux", -1, 0, nullptr) != nullptr;
            medium->setRtcpMux(muxed &&
                               (remoteOffer ? medium->acceptRtcpMux() : medium->offerRtcpMux()));
        }
        const int sectionTransport = TP::parse(m->getProtocol());
        int transport = sectionTransport;
        if (remoteOffer) {
            transport = chooseRemoteTransport(v, medium, flags, allowed);
        } else if (remoteAnswer && TP::isDtls(transport) && (transport & allowed) &&
                   !applyRemoteDtls(v, medium, flags, 0, 0)) {
            transport = 0;
        }
        if (remote && M::isEncrypting(medium->getEncryptionPolicy()) && !TP::isDtls(transport)) {
            if (medium->applyRemoteCryptoAnswer(this, v, flags)) {
                transport = sectionTransport;
                allowed |= transport;
            } else {
                medium->setCryptoState(M::CRYPTO_STATE_FAILED, M::CRYPTO_STATE_FAILED,
                                       M::CRYPTO_CODE_NO_KEYS);
            }
        }
        const bool transportAllowed = transport != 0 && (transport & allowed) != 0;
        const int negotiable = medium->getNegotiableDirection();
        int result = 0;
        if (transportAllowed) {
            result = direction;
            // The presentation token, not the description, starts sending and
            // receiving slides.
            if (medium->getMediumType() == M::MEDIUM_VIDEO_H239 && result == M::DIR_RXTX) {
                result = 0;
            }
            if (negotiable != M::DIR_NOT_SET) result &= negotiable;
        } else {
            medium->setNegotiationResult(M::RESULT_FAILED);
        }

        if (flags & FLAG_ANSWER) {
            if (usable && transportAllowed) {
                int accepted = M::ELEMENT_CAPSET;
                int rejected = 0;
                if (negotiable != M::DIR_NOT_SET) {
                    (negotiable == result ? accepted : rejected) |= M::ELEMENT_DIRECTION;
                }
                medium->resolveNegotiable(accepted, rejected, 0);
            } else {
                int accepted = 0;
                int rejected = 0;
                if (negotiable != M::DIR_NOT_SET) {
                    const bool off = negotiable == 0 || (negotiable & M::DIR_INACTIVE);
                    (off ? accepted : rejected) |= M::ELEMENT_DIRECTION;
                }
                const auto proposed = UniRef<CapSet>::adopt(medium->getNegotiableCapSetIn());
                const bool empty = !proposed || proposed->getCount() == 0;
                (empty ? accepted : rejected) |= M::ELEMENT_CAPSET;
                medium->resolveNegotiable(accepted, rejected, 0);
            }
        }

        if (transportAllowed) medium->setTransportProtocol(transport);
        const int previous = medium->getDirection();
        medium->setDirection(result);
        // RX is back once the hold is over: nothing is kept aside any more.
        if ((result & M::DIR_RX) && !medium->isRemoteHoldOn()) medium->setHeldDirection(0);
        if (!(result & M::DIR_TX)) medium->clearOutputCapability();
        if (medium->getMediumType() == M::MEDIUM_VIDEO_H239 && result != previous && call) {
            call->onPresentationDirectionChanged(result, previous);
        }

        if (usable) {
            medium->setBandwidths(remote, tias, bandwidth);
            medium->applyRtpOptions();
            medium->setOutputCapSet(sectionCaps.get());
            DSocketAddr rtp = getConnectionAddress(v);
            DSocketAddr rtcp = rtp;
            const int rtcpPort = remote && medium->isRtcpMux() ? port : getRtcpPort(v);
            rtp.setPort(port);
            rtcp.setPort(rtcpPort < 0 ? 0 : rtcpPort);
            medium->setTransportAddresses(
                remote, rtp, rtcp, rtcpPort,
                call->sendsEmptyPacketsToNewAddress() && (flags & FLAG_ANSWER));
            if (remoteAnswer) medium->resumeDelayedHandshake();
        } else {
            medium->setNegotiationResult(M::RESULT_FAILED);
            medium->setBandwidths(true, 0, 0);
            medium->setBandwidths(false, 0, 0);
            medium->setOutputCapSet(UniRef<CapSet>::adopt(new CapSet()).get());
            medium->clearTransportAddresses(remote);
        }
    }

    // 4. Media without a section.
    for (int type = 0; type < M::MEDIUM_COUNT; ++type) {
        SDPMediumHandler* medium = media[type];
        if (!medium || taken[type]) continue;
        medium->setNegotiationResult(M::RESULT_NOT_OFFERED);
        medium->destroyDtlsNegotiator("Processing remote SDP answer");
        medium->setDirection(0);
        medium->clearOutputCapability();
        if (type == M::MEDIUM_VIDEO || type == M::MEDIUM_VIDEO_H239) {
            medium->startVideoFormatDiscovery();
            medium->invalidateVideoFormatDiscovery();
        }
        medium->clearTransportAddresses(remote);
        medium->resolveNegotiable(0, M::ELEMENT_CAPSET | M::ELEMENT_DIRECTION, 0);
    }

    // 5. The session-level bandwidths.
    if (call) call->setSessionBandwidths(remote, sessionTias, sessionBandwidth);
}
