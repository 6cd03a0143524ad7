#include "calls/media/CallCapabilities.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "audio/registry/DeviceHandler.h"
#include "audio/registry/NetworkConnections.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "capability/CapDesc.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/Negotiator.h"
#include "settings/CfgParams.h"

namespace {

// Configuration format bit i goes to call control's bit kFormatBitTo[i].
constexpr int kFormatBitTo[] = {0, 1, 4, 6, 16, 10, 12, 17, 18, 19};

constexpr int kKeptClassBits = 0x63F17F00 | 0x3F | 0x80;
constexpr int kMovedClassBit = 0x20000;
constexpr int kMovedClassBitTo = 0x40000;

// Far-end camera control (H.224) and RFC 2833 telephone events.
constexpr int kCapClassH224 = Capability::TYPE_H224;
constexpr int kCapClassRfc2833 = Capability::TYPE_UI_RFC2833;

// Presentation formats: everything from CIF up, plus 1080p on request.
constexpr int kPresentationFormats = 0xBFF0;
constexpr int kPresentationFormat1080 = 0x20000;
constexpr int kPresentationMinTxFormat = 64;

// The last narrowing logged (configured receive and send codecs), so that a
// configuration is logged once and not at every medium of every call.
std::atomic<unsigned long long> lastNarrowingLogged{~0ULL};

void logNarrowing(UniLogger* logger, const int configured[2], const int offered[2]) {
    if (logger == nullptr) return;
    if ((configured[0] & CallCapabilities::kCodecBits) ==
            (offered[0] & CallCapabilities::kCodecBits) &&
        (configured[1] & CallCapabilities::kCodecBits) ==
            (offered[1] & CallCapabilities::kCodecBits)) {
        return;
    }
    const unsigned long long key =
        (static_cast<unsigned long long>(static_cast<uint32_t>(configured[0])) << 32) |
        static_cast<uint32_t>(configured[1]);
    if (lastNarrowingLogged.exchange(key) == key) return;
    logger->info(
        "Configured codecs RX $%08x TX $%08x offered as RX $%08x TX $%08x: only codecs we both "
        "encode and decode.",
        static_cast<unsigned>(configured[0]), static_cast<unsigned>(configured[1]),
        static_cast<unsigned>(offered[0]), static_cast<unsigned>(offered[1]));
}

int requestLimited(int bps, int32_t request) {
    return request >= 0 && request < bps ? request : bps;
}

std::string rejectionText(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string rejectionText(const char* pattern, ...) {
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

}  // namespace

const int CallCapabilities::kImplementedCodecs =
    Capability::TYPE_G711A | Capability::TYPE_G711U | Capability::TYPE_G722 |
    Capability::TYPE_G7221 | Capability::TYPE_G7221C | Capability::TYPE_OPUS |
    Capability::TYPE_H261 | Capability::TYPE_H263 | Capability::TYPE_H264;

LocalCapabilityConfig LocalCapabilityConfig::fromCfg(const CfgParams& cfg, bool highEndVideo) {
    LocalCapabilityConfig config;
    config.videoFormatsPreference[0] = cfg.videoFormatsRxPreference;
    config.videoFormatsPreference[1] = cfg.videoFormatsTxPreference;
    config.videoFormatsAllowed[0] = cfg.videoFormatsRxEnabled;
    config.videoFormatsAllowed[1] = cfg.videoFormatsTxEnabled;
    config.capClassesPreference[0] = cfg.capClassesRxPreference;
    config.capClassesPreference[1] = cfg.capClassesTxPreference;
    config.capClassesAllowed[0] = cfg.capClassesRxEnabled;
    config.capClassesAllowed[1] = cfg.capClassesTxEnabled;
    config.presentationClassesPreference[0] = cfg.capClassesH239RxPreference;
    config.presentationClassesPreference[1] = cfg.capClassesH239TxPreference;
    config.presentationClassesAllowed[0] = cfg.capClassesH239RxEnabled;
    config.presentationClassesAllowed[1] = cfg.capClassesH239TxEnabled;
    config.presentationFormats = cfg.enable1080PPresentation;
    config.h224Permitted = cfg.enableH224;
    config.useH224 = cfg.UseH224;
    config.h239Permitted = cfg.enableH239;
    config.useH239 = cfg.UseH239;
    config.h239VideoPercentage = cfg.videoPercentageH239;
    config.highEndVideo = highEndVideo;
    return config;
}

int CallCapabilities::encodeVideoFormats(int formats) {
    int encoded = 0;
    for (int bit = 0; bit < static_cast<int>(std::size(kFormatBitTo)); ++bit) {
        if (formats & (1 << bit)) encoded |= 1 << kFormatBitTo[bit];
    }
    return encoded;
}

int CallCapabilities::encodeCapClasses(int classes) {
    int encoded = classes & kKeptClassBits;
    if (classes & kMovedClassBit) encoded |= kMovedClassBitTo;
    return encoded;
}

int CallCapabilities::implementedOnly(int classes) {
    return classes & ~(kCodecBits & ~kImplementedCodecs);
}

LocalCapabilityPlan CallCapabilities::buildCapDescriptors(const LocalCapabilityConfig& config,
                                                          const LocalCapabilityCall& call,
                                                          UniLogger* logger) {
    LocalCapabilityPlan plan;
    int configured[2];
    int classes[2];
    for (int i = 0; i < 2; ++i) {
        const int formats =
            encodeVideoFormats(config.videoFormatsPreference[i] & config.videoFormatsAllowed[i]);
        configured[i] =
            encodeCapClasses(config.capClassesPreference[i] & config.capClassesAllowed[i]);
        classes[i] = implementedOnly(configured[i]);
        if (config.h224Permitted && config.useH224) classes[i] |= kCapClassH224;
        if (call.sip) classes[i] |= kCapClassRfc2833;
        plan.masks[i] = classes[i] & call.request[2 + i];
        plan.masks[2 + i] = formats & call.request[4 + i];
    }
    logNarrowing(logger, configured, classes);

    switch (call.mediaEncryptionPolicy) {
        case 1:
            plan.securityMask = SECURITY_ENABLED;
            break;
        case 2:
            plan.securityMask = SECURITY_REQUIRED;
            break;
        default:
            plan.securityMask = SECURITY_DISABLED;
            break;
    }
    plan.inputBandwidth = requestLimited(call.endpointInputBps, call.request[0]) / 100;
    plan.outputBandwidth = requestLimited(call.endpointOutputBps, call.request[1]) / 100;

    plan.h239VideoPercentage = 0;
    const double secondPair = config.highEndVideo ? 60.0 : 30.0;
    plan.frameRates[0] = plan.frameRates[1] = 30.0;
    plan.frameRates[2] = plan.frameRates[3] = secondPair;

    plan.presentation = config.h239Permitted && config.useH239;
    if (plan.presentation) {
        for (int i = 0; i < 2; ++i) {
            const int words =
                config.presentationClassesPreference[i] & config.presentationClassesAllowed[i];
            plan.masks[4 + i] = implementedOnly(encodeCapClasses(words)) & call.request[6 + i];
            const int formats =
                kPresentationFormats |
                ((config.presentationFormats & (1 << i)) ? kPresentationFormat1080 : 0);
            plan.masks[6 + i] = formats & call.request[8 + i];
        }
        plan.minVideoFormatTxH239 = kPresentationMinTxFormat;
        plan.h239VideoPercentage = config.h239VideoPercentage;
    }
    return plan;
}

CapDescriptors* CallCapabilities::createDescriptors(const LocalCapabilityPlan& plan,
                                                    const NegotiatorFactory& factory) {
    Negotiator* negotiator = factory
                                 ? factory(plan.inputBandwidth, plan.outputBandwidth, plan.masks[0],
                                           plan.masks[1], 0, plan.masks[2], plan.masks[3])
                                 : nullptr;
    if (negotiator == nullptr) return nullptr;
    negotiator->setFrameRateH261(plan.frameRates[0]);
    negotiator->setFrameRateH263(plan.frameRates[1]);
    negotiator->setFrameRateH264(plan.frameRates[2]);
    negotiator->setFrameRateVP8(plan.frameRates[3]);
    negotiator->setH264MaxMBPS(plan.furtherLimits[0]);
    negotiator->setH264MaxFS(plan.furtherLimits[1]);
    if (plan.presentation) {
        negotiator->setH239RxParams(plan.masks[4], plan.masks[6]);
        negotiator->setH239TxParams(plan.masks[5], plan.minVideoFormatTxH239);
    }
    CapDescriptors* descriptors = negotiator->createLocalCapDescriptors();
    negotiator->release();
    for (int d = 0; descriptors != nullptr && d < descriptors->getCount(); ++d) {
        CapDesc* desc = descriptors->peekAt(d);
        for (int s = 0; s < desc->getCount(); ++s) {
            desc->peekAt(s)->setCryptoSuites(static_cast<uint32_t>(plan.securityMask));
        }
    }
    return descriptors;
}

CapSet* CallCapabilities::createCapSetIn(const CapDescriptors& descriptors, int mediumType,
                                         bool sip, bool vrfoEnabled, uint32_t allowedSecurityMask,
                                         UniLogger* logger, const char* tag) {
    CapSet* collected = nullptr;
    switch (mediumType) {
        case TlcMedium::AUDIO:
            collected = descriptors.collectByClass(Capability::CLASS_AUDIO, 0, 0);
            break;
        case TlcMedium::VIDEO:
            collected = descriptors.collectVideoByRoles(0, 0, 0);
            break;
        case TlcMedium::VIDEO_H239:
            collected = descriptors.collectVideoByRoles(1, 0, 0);
            break;
        case TlcMedium::H224:
            collected = descriptors.collectByClass(Capability::CLASS_DATA, 0, 0);
            break;
        default:
            if (logger != nullptr) {
                logger->error("%s: Cannot create CapSetIn for unrecognized medium type %d.", tag,
                              mediumType);
            }
            return nullptr;
    }
    // Copies: the flags below are this medium's, not the descriptors'.
    CapSet* set = collected->clone();
    collected->release();

    if (mediumType == TlcMedium::AUDIO && set->getCount() > 0 && sip) {
        Capability* events = new CapabilityUserInputRFC2833();
        set->add(events);
        events->release();
    }
    for (int i = 0; i < set->getCount(); ++i) {
        Capability* cap = set->peekAt(i);
        const int type = cap->getType();
        if (mediumType == TlcMedium::AUDIO) {
            cap->setRtcpFlags(cap->getRtcpFlags() | RTCP_FLAGS_AUDIO);
        } else if (mediumType == TlcMedium::VIDEO || mediumType == TlcMedium::VIDEO_H239) {
            const bool vrfoCodec = type == Capability::TYPE_H264 || type == Capability::TYPE_VP8;
            cap->setRtcpFlags(mediumType == TlcMedium::VIDEO && vrfoEnabled && vrfoCodec
                                  ? RTCP_FLAGS_VIDEO_VRFO
                                  : RTCP_FLAGS_VIDEO);
            if (auto* h264 = dynamic_cast<CapabilityVideoH264*>(cap)) h264->setPacketizationMode(1);
        }
    }
    set->setCryptoSuites(allowedSecurityMask);
    return set;
}

int CallCapabilities::capForConnections(DeviceHandler* hub, int bps) {
    if (hub == nullptr) return bps;
    const UniRef<ReferencedObject> list = hub->getNetworkConnections();
    if (!list) return bps;
    int capped = bps;
    if (auto* connections = dynamic_cast<NetworkConnections*>(list.get())) {
        for (const NetworkConnections::Connection& connection : connections->connections) {
            if (connection.active && connection.type == kCappedConnectionType &&
                (capped < 0 || capped > kConnectionCapBps)) {
                capped = kConnectionCapBps;
            }
        }
    }
    return capped;
}

std::vector<CallCapabilities::Line> CallCapabilities::rejectionLines(const char* tag, int mask,
                                                                     int retriableMask) {
    struct Known {
        int bit;
        const char* pattern;
    };
    static constexpr Known kKnown[] = {
        {1, "%s: Proposed INPUT call bitrate was rejected (%sretriable)."},
        {2, "%s: Proposed call hold status was rejected (%sretriable)."},
        {4, "%s: Proposed presentation token status was rejected (%sretriable)."},
    };
    std::vector<Line> lines;
    for (const Known& known : kKnown) {
        if (!(mask & known.bit)) continue;
        lines.push_back(
            {UniLogger::LEVEL_WARN,
             rejectionText(known.pattern, tag, (retriableMask & known.bit) ? "" : "not ")});
    }
    if (mask & ~7) {
        // The retriable word of the unknown line is the token element's bit.
        lines.push_back({UniLogger::LEVEL_ERROR,
                         rejectionText("%s: Unknown negotiable element rejected (%sretriable).",
                                       tag, (retriableMask & 4) ? "" : "not ")});
    }
    return lines;
}

bool CallCapabilities::onNegotiableElementRejected(UniLogger* logger, const char* tag, int mask,
                                                   int retriableMask, bool negotiationPending) {
    if (logger != nullptr) {
        for (const Line& line : rejectionLines(tag, mask, retriableMask)) {
            logger->logText(line.level, line.text.c_str());
        }
    }
    return !negotiationPending;
}
