#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CapDescriptors;
class CapSet;
class DeviceHandler;
class Negotiator;
class UniLogger;
struct CfgParams;

// The configuration and call facts the call's local capabilities are built
// from. Masks hold the configuration's bits: codec masks the capability
// types, format masks the configuration's video-format bits.
struct LocalCapabilityConfig {
    // The preferred ("curPreferenceVideoFormat_") and allowed video formats,
    // receive then send.
    int videoFormatsPreference[2] = {0, 0};
    int videoFormatsAllowed[2] = {0, 0};
    // The preferred ("curPreferenceCodec_") and allowed codecs.
    int capClassesPreference[2] = {0, 0};
    int capClassesAllowed[2] = {0, 0};
    // The presentation codecs ("curPreferenceCodec_H239_") and their allowed
    // words; the presentation format word (bit 0 receive, bit 1 send 1080p).
    int presentationClassesPreference[2] = {0, 0};
    int presentationClassesAllowed[2] = {0, 0};
    int presentationFormats = 0;
    // Far-end camera control and presentation: provisioned permission and
    // the user's setting.
    bool h224Permitted = false;
    bool useH224 = false;
    bool h239Permitted = false;
    bool useH239 = false;
    // "curH239VideoPercentage".
    int h239VideoPercentage = 0;
    // The application's high-end video (60 fps) setting.
    bool highEndVideo = false;

    // Taken from a configuration record (the call facts below stay as set).
    static LocalCapabilityConfig fromCfg(const CfgParams& cfg, bool highEndVideo);
};

// The call's side of the build.
struct LocalCapabilityCall {
    bool sip = true;
    // The call's media encryption policy: 0 DISABLED, 1 ENABLED, 2 REQUIRED.
    int mediaEncryptionPolicy = 0;
    // The endpoint's call rates in bit/s.
    int endpointInputBps = 0;
    int endpointOutputBps = 0;
    // The request's ten limits (-1 each when not given): receive and send
    // bit/s, the two codec masks, the two video-format masks, the two
    // presentation codec masks and the two presentation format masks.
    int32_t request[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// What buildCapDescriptors computes before the descriptors are made.
struct LocalCapabilityPlan {
    // The call handler's localCapabilityMasks: codec classes receive and
    // send, video formats receive and send (call control's format bits),
    // then the presentation receive class, send class, receive format and
    // second format words.
    int masks[8] = {};
    int securityMask = 0;
    // Units of 100 bit/s.
    int inputBandwidth = 0;
    int outputBandwidth = 0;
    // The presentation's share of the video output (0 without presentation).
    int h239VideoPercentage = 0;
    // Maximum frame rates: the first pair, then the second (60 with high-end
    // video).
    double frameRates[4] = {30.0, 30.0, 30.0, 30.0};
    // The two further limits of the descriptors (-1: unset).
    int furtherLimits[2] = {-1, -1};
    bool presentation = false;
    // The smallest largest format a far-end presentation must reach.
    int minVideoFormatTxH239 = 0;
};

// The call handler's capability building: the local capability descriptors
// of a call, the input capability set proposed for each medium, the call-rate
// cap of the host's connection, and the reading of rejected proposals.
class CallCapabilities {
public:
    // RTCP feedback flags of the input sets.
    static constexpr uint32_t RTCP_FLAGS_AUDIO = 0x110;
    static constexpr uint32_t RTCP_FLAGS_VIDEO = 399;
    static constexpr uint32_t RTCP_FLAGS_VIDEO_VRFO = 431;
    // The security masks of the three encryption policies.
    static constexpr int SECURITY_DISABLED = 32;
    static constexpr int SECURITY_ENABLED = 1312;
    static constexpr int SECURITY_REQUIRED = 2592;
    // An active connection of this type caps the call at kConnectionCapBps.
    static constexpr int kCappedConnectionType = 1;
    static constexpr int kConnectionCapBps = 384000;

    // The codecs the media side both encodes and decodes: G.711 (both laws),
    // G.722, G.722.1, G.722.1 Annex C and Opus (core/codec), H.261,
    // H.263 and H.264 (core/video). Only these are offered.
    static constexpr int kCodecBits = 0x1FFBF;
    static const int kImplementedCodecs;

    // Configuration video-format bits to call control's (bit 0 to 0, 1 to 1,
    // 2 to 4, 3 to 6, 4 to 16, 5 to 10, 6 to 12, 7 to 17, 8 to 18, 9 to 19);
    // other bits dropped.
    static int encodeVideoFormats(int formats);
    // A configured codec word in call control's form: bits of 0x63F17F00,
    // 0x3F and 0x80 kept, bit 17 moved to bit 18.
    static int encodeCapClasses(int classes);
    // Codec bits the media side cannot both encode and decode removed; other
    // bits kept.
    static int implementedOnly(int classes);

    // Steps 1 to 5, 7 to 9 of the build: the words, security mask, bit rates,
    // frame rates and presentation parameters. Logs once per distinct result
    // when implementedOnly narrowed the configured codecs.
    static LocalCapabilityPlan buildCapDescriptors(const LocalCapabilityConfig& config,
                                                   const LocalCapabilityCall& call,
                                                   UniLogger* logger);

    // Makes a negotiator for the plan: (input, output bandwidth, codec classes
    // receive and send, negotiation flags, video formats receive and send).
    // The call handler binds its call's TlcCall::createNegotiator.
    using NegotiatorFactory = std::function<Negotiator*(int, int, int, int, int, int, int)>;
    // Step 6: the descriptors the plan gives (caller's reference), every set
    // restricted to the plan's security mask; null when the factory gives no
    // negotiator.
    static CapDescriptors* createDescriptors(const LocalCapabilityPlan& plan,
                                             const NegotiatorFactory& factory);

    // The input capability set of a medium (caller's reference; copies, the
    // descriptors are not changed), or null for an unknown medium type (an
    // error line under tag). Audio: the audio class, an RFC 2833 capability
    // appended over SIP when not empty, RTCP flags plus 0x110. People video:
    // role 0, flags 399 (431 for H.264 and VP8 with vrfo), H.264 in
    // packetization mode 1. Presentation: role 1, flags 399, H.264 mode 1.
    // H.224: the data class. Then every member gets allowedSecurityMask.
    static CapSet* createCapSetIn(const CapDescriptors& descriptors, int mediumType, bool sip,
                                  bool vrfoEnabled, uint32_t allowedSecurityMask, UniLogger* logger,
                                  const char* tag);

    // The call's bit-rate limit after the host's connections (null hub or
    // none reported: unchanged).
    static int capForConnections(DeviceHandler* hub, int bps);

    // A log line of a rejection.
    struct Line {
        int level;
        std::string text;
    };
    // The lines onNegotiableElementRejected logs for the masks.
    static std::vector<Line> rejectionLines(const char* tag, int mask, int retriableMask);
    // Logs them; true when the medium handlers propose again (no negotiation
    // pending).
    static bool onNegotiableElementRejected(UniLogger* logger, const char* tag, int mask,
                                            int retriableMask, bool negotiationPending);
};
