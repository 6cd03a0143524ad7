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

// The call's media, by medium type, and which of them took a section.
struct SDPDescSession::CallMedia {
    SDPMediumHandler* media[M::MEDIUM_COUNT] = {};
    bool taken[M::MEDIUM_COUNT] = {};
};

// What one section says, read before any medium is touched.
struct SDPDescSession::RemoteSection {
    int index = 0;
    int port = 0;
    int roles = 0;
    bool wellFormed = true;
    // Well formed, a port, and no later section of its media that is active.
    bool usable = false;
    // The direction as written, what the medium gets, and its formats' one.
    int written = DIRECTION_SENDRECV;
    int direction = 0;
    int capabilityDirection = Capability::DIR_RECEIVE;
    int bandwidth = -1;
    int tias = -1;
    UniRef<CapSet> caps;
};

void SDPDescSession::processRemoteDescription(SDPCallHandler* call, int flags) {
    const bool remote = (flags & FLAG_REMOTE) != 0;
    // Session bandwidth: the first session-level b= line only.
    const int sessionTias = getSessionTIAS();
    const int sessionBandwidth = getSessionBandwidth();

    CallMedia media = callMediaFor(call, flags);
    const int sections = countMedia();
    for (int v = 1; v <= sections; ++v) {
        const SDPFieldM* m = mediaLine(v);
        if (!m) continue;
        RemoteSection section = readSectionLines(m, v, remote, sessionBandwidth, sessionTias);
        SDPMediumHandler* medium = readSectionFormats(m, section, media);
        if (medium) applySectionToMedium(call, medium, m, section, flags);
    }
    releaseMediaWithoutSection(media, remote);
    if (call) call->setSessionBandwidths(remote, sessionTias, sessionBandwidth);
}

// The call's media; a remote offer first clears what the last one left.
SDPDescSession::CallMedia SDPDescSession::callMediaFor(SDPCallHandler* call, int flags) {
    const bool remoteOffer = (flags & (FLAG_REMOTE | FLAG_OFFER)) == (FLAG_REMOTE | FLAG_OFFER);
    CallMedia media;
    for (int type = 0; call && type < M::MEDIUM_COUNT; ++type) {
        SDPMediumHandler* medium = call->getMedium(type);
        media.media[type] = medium;
        if (medium && remoteOffer) {
            medium->setRemotePort(-1);
            medium->setNegotiationResult(M::RESULT_FAILED);
            medium->setRemoteDirection(DIRECTION_NONE);
            medium->initDtlsNegotiator("Processing remote SDP offer");
        }
    }
    return media;
}

// A section's port, direction and bandwidths.
SDPDescSession::RemoteSection SDPDescSession::readSectionLines(const SDPFieldM* m, int v,
                                                               bool remote, int sessionBandwidth,
                                                               int sessionTias) {
    RemoteSection section;
    section.index = v;
    section.port = m->getPort();
    section.roles = getContentRoles(v);
    // A port outside 0-65535 makes the section malformed: it is taken
    // like a rejected one, so that no medium sends to a port the far end
    // did not name.
    section.wellFormed = hasPortsInRange(v);
    if (!section.wellFormed) {
        const UniStr line = m->toString();
        logger_->warn(
            "SDPDescSession::processRemoteDescription(): section %d has a port outside "
            "0-65535 (\"%s\"): rejected",
            v, line.c_str());
    }
    section.usable = section.wellFormed && section.port != 0;
    readSectionDirection(m->getMedia(), remote, section);
    readSectionBandwidths(sessionBandwidth, sessionTias, section);
    return section;
}

// Y as written, X what the medium gets (the peer's RX is our TX). An
// inactive section is not usable when a later one of its media is active.
void SDPDescSession::readSectionDirection(const UniStr& mediaName, bool remote,
                                          RemoteSection& section) {
    const int v = section.index;
    const int rx = remote ? M::DIR_RX : M::DIR_TX;
    const int tx = remote ? M::DIR_TX : M::DIR_RX;
    if (isInactive(v)) {
        section.written = DIRECTION_INACTIVE;
        section.capabilityDirection = section.wellFormed && section.port != 0
                                          ? Capability::DIR_RECEIVE
                                          : Capability::DIR_UNKNOWN;
        const int sections = countMedia();
        for (int w = v + 1; w <= sections; ++w) {
            if (getMediaName(w) == mediaName && !isInactive(w)) section.usable = false;
        }
    } else if (isRecvOnly(v)) {
        section.written = DIRECTION_RECVONLY;
        section.direction = section.usable ? tx : 0;
    } else if (isSendOnly(v)) {
        section.written = DIRECTION_SENDONLY;
        section.direction = section.usable ? rx : 0;
    } else {
        section.direction = section.usable ? M::DIR_RXTX : 0;
    }
}

// The section's first b= line, held to the session's.
void SDPDescSession::readSectionBandwidths(int sessionBandwidth, int sessionTias,
                                           RemoteSection& section) {
    section.bandwidth = sessionBandwidth;
    section.tias = sessionTias;
    const UniRef<SDPField> line = findField(SDPField::TYPE_B, section.index, 0);
    if (!line) return;
    const SDPFieldB* b = static_cast<const SDPFieldB*>(line.get());
    const UniStr type = b->getBandwidthType();
    if (type == "AS" || type == "CT") {
        section.bandwidth = sdp_text::kbpsToBps(b->getBandwidth());
        if (sessionBandwidth >= 0 && section.bandwidth > sessionBandwidth) {
            section.bandwidth = sessionBandwidth;
        }
    }
    if (type == "TIAS") {
        section.tias = b->getBandwidth();
        if (sessionTias >= 0 && section.tias > sessionTias) section.tias = sessionTias;
    }
}

// The section's payload formats, at most kMaxSectionFormats; a section
// without formats is read as one empty format.
std::vector<UniStr> SDPDescSession::sectionPayloads(const SDPFieldM* m, int v) {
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
    return payloads;
}

// The section's formats as capabilities (section.caps), and the medium of
// the section's media type that takes it: the first such section only.
SDPMediumHandler* SDPDescSession::readSectionFormats(const SDPFieldM* m, RemoteSection& section,
                                                     CallMedia& media) {
    const int v = section.index;
    const int roles = section.roles;
    const int videoBandwidth = section.tias > 0 ? section.tias / 100 : section.tias;
    SDPMediumHandler* medium = nullptr;
    section.caps = UniRef<CapSet>::adopt(new CapSet());
    const std::vector<UniStr> payloads = sectionPayloads(m, v);
    UniStr controlUrl;
    if (SDPFieldA* control = attributeAt(v, "control", -1, 0, nullptr)) {
        controlUrl = control->getAttrValue();
    }
    for (size_t f = 0; f < payloads.size(); ++f) {
        const UniStr& payload = payloads[f];
        const UniRef<Capability> cap = capabilityFromSDP(v, payload, videoBandwidth);
        if (f == 0) medium = takeMediumFor(m->getMedia(), roles, media);
        if (roles > 0 && (roles & CapabilityVideo::H239_ROLE_PRESENTATION)) {
            if (auto* video = dynamic_cast<CapabilityVideo*>(cap.get())) video->setH239Roles(roles);
        }
        if (!controlUrl.isEmpty()) cap->setControlURL(controlUrl);
        cap->setDirection(section.capabilityDirection);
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
        section.caps->add(cap.get());
    }
    if (medium && medium->getMediumType() == M::MEDIUM_VIDEO) {
        medium->achieveVideoFormatDiscovery();
    }
    return medium;
}

// The medium of the section's media name and content roles, unless another
// section took it already.
SDPMediumHandler* SDPDescSession::takeMediumFor(const UniStr& mediaName, int roles,
                                                CallMedia& media) {
    int type = -1;
    if (mediaName.equalsIgnoreCase("audio")) {
        type = M::MEDIUM_AUDIO;
    } else if (mediaName.equalsIgnoreCase("application")) {
        type = M::MEDIUM_H224;
    } else if (mediaName.equalsIgnoreCase("video") || mediaName.equalsIgnoreCase("control")) {
        if (roles == -1 || roles == 0) {
            type = M::MEDIUM_VIDEO;
        } else if (roles & CapabilityVideo::H239_ROLE_PRESENTATION) {
            type = M::MEDIUM_VIDEO_H239;
        }
    }
    if (type < 0 || !media.media[type] || media.taken[type]) return nullptr;
    media.taken[type] = true;
    SDPMediumHandler* medium = media.media[type];
    if (type == M::MEDIUM_VIDEO) medium->startVideoFormatDiscovery();
    return medium;
}

// The medium that took the section: its remote facts, transport,
// negotiables, direction, bandwidths and addresses.
void SDPDescSession::applySectionToMedium(SDPCallHandler* call, SDPMediumHandler* medium,
                                          const SDPFieldM* m, const RemoteSection& section,
                                          int flags) {
    const bool remote = (flags & FLAG_REMOTE) != 0;
    const bool remoteOffer = (flags & (FLAG_REMOTE | FLAG_OFFER)) == (FLAG_REMOTE | FLAG_OFFER);
    if (remoteOffer && ((flags & FLAG_FIRST) || medium->getSectionIndex() < 0)) {
        medium->setSectionIndex(section.index);
    }
    int allowed = kAllTransports;
    if (remote) allowed = applyRemoteSectionFacts(medium, section, flags);
    const int transport = negotiateSectionTransport(medium, m, section.index, flags, allowed);
    const bool transportAllowed = transport != 0 && (transport & allowed) != 0;
    const int negotiable = medium->getNegotiableDirection();
    int result = 0;
    if (transportAllowed) {
        result = section.direction;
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
        resolveSectionNegotiables(medium, section.usable && transportAllowed, negotiable, result);
    }
    if (transportAllowed) medium->setTransportProtocol(transport);
    applySectionDirection(call, medium, result);
    if (section.usable) {
        applySectionAddresses(call, medium, section, flags);
    } else {
        medium->setNegotiationResult(M::RESULT_FAILED);
        medium->setBandwidths(true, 0, 0);
        medium->setBandwidths(false, 0, 0);
        medium->setOutputCapSet(UniRef<CapSet>::adopt(new CapSet()).get());
        medium->clearTransportAddresses(remote);
    }
}

// What a remote description tells the medium before the transport is
// chosen: the feedback it takes, an offer's port and direction, RTP/RTCP
// multiplexing (RFC 5761). The transports its policy allows; 0 when none.
int SDPDescSession::applyRemoteSectionFacts(SDPMediumHandler* medium, const RemoteSection& section,
                                            int flags) {
    const bool remoteOffer = (flags & (FLAG_REMOTE | FLAG_OFFER)) == (FLAG_REMOTE | FLAG_OFFER);
    const int v = section.index;
    medium->setRemoteFeedbackFlags(getRtcpFeedbackFlags(v, UniStr()));
    if (remoteOffer) {
        // A malformed section names no port: the answer rejects it.
        medium->setRemotePort(section.wellFormed ? section.port : -1);
        medium->setRemoteDirection(section.written);
    }
    medium->setNegotiationResult(M::RESULT_USABLE);
    int allowed = allowedTransports(medium->getEncryptionPolicy());
    if (allowed < 0) {
        medium->setNegotiationResult(M::RESULT_FAILED);
        allowed = 0;
    }
    // Multiplexed when the offer and the answer both carry a=rtcp-mux; a
    // remote answer agrees only to what this side offered.
    const bool muxed = attributeAt(v, "rtcp-mux", -1, 0, nullptr) != nullptr;
    medium->setRtcpMux(muxed && (remoteOffer ? medium->acceptRtcpMux() : medium->offerRtcpMux()));
    return allowed;
}

// The section's transport: an offer's chosen from its configurations, an
// answer's DTLS checked, and RFC 4568 keys where the policy encrypts
// without DTLS (their transport then allowed). 0 when none holds.
int SDPDescSession::negotiateSectionTransport(SDPMediumHandler* medium, const SDPFieldM* m, int v,
                                              int flags, int& allowed) {
    const bool remote = (flags & FLAG_REMOTE) != 0;
    const bool remoteOffer = (flags & (FLAG_REMOTE | FLAG_OFFER)) == (FLAG_REMOTE | FLAG_OFFER);
    const bool remoteAnswer = (flags & (FLAG_REMOTE | FLAG_ANSWER)) == (FLAG_REMOTE | FLAG_ANSWER);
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
    return transport;
}

// An answer settles the medium's negotiables: an accepted section its
// formats and (when agreed) its direction; a refused one accepts only what
// asked for nothing (a direction off, no formats).
void SDPDescSession::resolveSectionNegotiables(SDPMediumHandler* medium, bool accepted,
                                               int negotiable, int result) {
    int agreed = 0;
    int refused = 0;
    if (accepted) {
        agreed = M::ELEMENT_CAPSET;
        if (negotiable != M::DIR_NOT_SET) {
            (negotiable == result ? agreed : refused) |= M::ELEMENT_DIRECTION;
        }
        medium->resolveNegotiable(agreed, refused, 0);
        return;
    }
    if (negotiable != M::DIR_NOT_SET) {
        const bool off = negotiable == 0 || (negotiable & M::DIR_INACTIVE);
        (off ? agreed : refused) |= M::ELEMENT_DIRECTION;
    }
    const auto proposed = UniRef<CapSet>::adopt(medium->getNegotiableCapSetIn());
    const bool empty = !proposed || proposed->getCount() == 0;
    (empty ? agreed : refused) |= M::ELEMENT_CAPSET;
    medium->resolveNegotiable(agreed, refused, 0);
}

// The medium's new direction; a presentation tells the call when its
// direction changed.
void SDPDescSession::applySectionDirection(SDPCallHandler* call, SDPMediumHandler* medium,
                                           int result) {
    const int previous = medium->getDirection();
    medium->setDirection(result);
    // RX is back once the hold is over: nothing is kept aside any more.
    if ((result & M::DIR_RX) && !medium->isRemoteHoldOn()) medium->setHeldDirection(0);
    if (!(result & M::DIR_TX)) medium->clearOutputCapability();
    if (medium->getMediumType() == M::MEDIUM_VIDEO_H239 && result != previous && call) {
        call->onPresentationDirectionChanged(result, previous);
    }
}

// A usable section's bandwidths, formats and RTP and RTCP addresses.
void SDPDescSession::applySectionAddresses(SDPCallHandler* call, SDPMediumHandler* medium,
                                           const RemoteSection& section, int flags) {
    const bool remote = (flags & FLAG_REMOTE) != 0;
    const bool remoteAnswer = (flags & (FLAG_REMOTE | FLAG_ANSWER)) == (FLAG_REMOTE | FLAG_ANSWER);
    const int v = section.index;
    medium->setBandwidths(remote, section.tias, section.bandwidth);
    medium->applyRtpOptions();
    medium->setOutputCapSet(section.caps.get());
    DSocketAddr rtp = getConnectionAddress(v);
    DSocketAddr rtcp = rtp;
    const int rtcpPort = remote && medium->isRtcpMux() ? section.port : getRtcpPort(v);
    rtp.setPort(section.port);
    rtcp.setPort(rtcpPort < 0 ? 0 : rtcpPort);
    medium->setTransportAddresses(remote, rtp, rtcp, rtcpPort,
                                  call->sendsEmptyPacketsToNewAddress() && (flags & FLAG_ANSWER));
    if (remoteAnswer) medium->resumeDelayedHandshake();
}

// Media of the call that no section took: not offered, stopped, and their
// negotiables refused.
void SDPDescSession::releaseMediaWithoutSection(const CallMedia& media, bool remote) {
    for (int type = 0; type < M::MEDIUM_COUNT; ++type) {
        SDPMediumHandler* medium = media.media[type];
        if (!medium || media.taken[type]) continue;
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
}
