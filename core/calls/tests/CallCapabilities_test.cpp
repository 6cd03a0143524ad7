// The call's local capabilities: the configured words in call control's form,
// the build plan (security mask, bit rates, frame rates, presentation), the
// input capability set of every medium against the real negotiator and
// capability classes, the connection's call-rate cap, and the lines of
// rejected proposals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/registry/DeviceHandler.h"
#include "audio/registry/NetworkConnections.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/media/CallCapabilities.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/Negotiator.h"
#include "settings/CfgParams.h"
#include "testsupport/LogCapture.h"

namespace {

using CC = CallCapabilities;
using C = Capability;

// G.723.1, G.728, G.729 and AMR are here on purpose: implementedOnly has to drop them, so a test
// that starts from this mask also shows the narrowing.
constexpr int kAudioCodecs = C::TYPE_G7231 | C::TYPE_G711A | C::TYPE_G711U | C::TYPE_G728 |
                             C::TYPE_G729 | C::TYPE_OPUS | C::TYPE_AMR | C::TYPE_G722 |
                             C::TYPE_G7221 | C::TYPE_G7221C;
// VP8 plays the same part for video and is missing from each expected result below.
constexpr int kVideoCodecs = C::TYPE_H261 | C::TYPE_H263 | C::TYPE_H264 | C::TYPE_VP8;

TEST(CallCapabilities, EncodesConfiguredWordsForCallControl) {
    struct Formats {
        int configured;
        int encoded;
    };
    // Single bits come first, to pin each mapping, then combinations. 0x400 has no counterpart and
    // vanishes. 0x3ef leaves out 0x10, so its result lacks 0x10000: 0x53 from the four lowest
    // bits, 0x1400 from 0x20 and 0x40, and 0xE0000 from the top three add up to 0xE1453.
    const Formats formats[] = {
        {0x1, 0x1},
        {0x2, 0x2},
        {0x4, 0x10},
        {0x8, 0x40},
        {0x10, 0x10000},
        {0x20, 0x400},
        {0x40, 0x1000},
        {0x80, 0x20000},
        {0x100, 0x40000},
        {0x200, 0x80000},
        {0x400, 0},
        {0x3ef, 0xE1453},
        {CFG_VF_PREFERRED_FULL, 0x413},
    };
    for (const Formats& f : formats) {
        EXPECT_EQ(CC::encodeVideoFormats(f.configured), f.encoded) << std::hex << f.configured;
    }
    struct Classes {
        int configured;
        int encoded;
    };
    // Most class bits keep their place, but 0x20000 moves up to 0x40000, while a configured
    // 0x40000 is dropped rather than passed through. The row with -1 sets every bit at once, so
    // its result is the union of what may come out: 0x63F00000, 0x50000, 0x7F00, 0x80 and 0x3F.
    const Classes classes[] = {
        {0x3F, 0x3F},
        {0x40, 0},
        {0x80, 0x80},
        {0x7F00, 0x7F00},
        {0x8000, 0},
        {0x10000, 0x10000},
        {0x20000, 0x40000},
        {0x40000, 0},
        {0x63F00000, 0x63F00000},
        {static_cast<int>(0x9C000000), 0},
        {-1, 0x63F57FBF},
    };
    for (const Classes& c : classes) {
        EXPECT_EQ(CC::encodeCapClasses(c.configured), c.encoded) << std::hex << c.configured;
    }
    // Only codecs we both encode and decode; other bits pass.
    EXPECT_EQ(CC::implementedOnly(kAudioCodecs), C::TYPE_G711A | C::TYPE_G711U | C::TYPE_OPUS |
                                                     C::TYPE_G722 | C::TYPE_G7221 | C::TYPE_G7221C);
    EXPECT_EQ(CC::implementedOnly(kVideoCodecs), C::TYPE_H261 | C::TYPE_H263 | C::TYPE_H264);
    EXPECT_EQ(CC::implementedOnly(C::TYPE_H224 | C::TYPE_UI_RFC2833),
              C::TYPE_H224 | C::TYPE_UI_RFC2833);
}

TEST(CallCapabilities, ReadsItsWordsFromTheConfiguration) {
    CfgParams cfg;
    // Each of the twelve words gets its own power of two, so a receive word read as transmit, or a
    // preference read as an allowed mask, shows up as a wrong bit.
    cfg.videoFormatsRxPreference = 0x1;
    cfg.videoFormatsTxPreference = 0x2;
    cfg.videoFormatsRxEnabled = 0x4;
    cfg.videoFormatsTxEnabled = 0x8;
    cfg.capClassesRxPreference = 0x10;
    cfg.capClassesTxPreference = 0x20;
    cfg.capClassesRxEnabled = 0x40;
    cfg.capClassesTxEnabled = 0x80;
    cfg.capClassesH239RxPreference = 0x100;
    cfg.capClassesH239TxPreference = 0x200;
    cfg.capClassesH239RxEnabled = 0x400;
    cfg.capClassesH239TxEnabled = 0x800;
    cfg.enable1080PPresentation = 2;
    // The enable and Use switches are set to opposite values, and the other way round for H.239,
    // so a field filled from the wrong switch of its pair fails below.
    cfg.enableH224 = true;
    cfg.UseH224 = false;
    cfg.enableH239 = false;
    cfg.UseH239 = true;
    cfg.videoPercentageH239 = 35;
    const LocalCapabilityConfig config = LocalCapabilityConfig::fromCfg(cfg, true);
    const int words[] = {config.videoFormatsPreference[0],
                         config.videoFormatsPreference[1],
                         config.videoFormatsAllowed[0],
                         config.videoFormatsAllowed[1],
                         config.capClassesPreference[0],
                         config.capClassesPreference[1],
                         config.capClassesAllowed[0],
                         config.capClassesAllowed[1],
                         config.presentationClassesPreference[0],
                         config.presentationClassesPreference[1],
                         config.presentationClassesAllowed[0],
                         config.presentationClassesAllowed[1]};
    // The array above lists the fields in the order the bits were handed out, receive at index 0
    // and transmit at index 1 of each pair, so word i must be 1 << i.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], 1 << i) << i;
    EXPECT_EQ(config.presentationFormats, 2);
    EXPECT_TRUE(config.h224Permitted);
    EXPECT_FALSE(config.useH224);
    EXPECT_FALSE(config.h239Permitted);
    EXPECT_TRUE(config.useH239);
    EXPECT_EQ(config.h239VideoPercentage, 35);
    EXPECT_TRUE(config.highEndVideo);
    // The high-end flag comes from the second argument and not from the configuration: the same
    // cfg gives the other answer here.
    EXPECT_FALSE(LocalCapabilityConfig::fromCfg(cfg, false).highEndVideo);
}

// The widest starting configuration, the same for both directions. The allowed class words are -1,
// so the preference words carry the choice of codecs. Camera control and H.239 stay at their
// defaults; a test that needs them must switch on both the permitted and the use flag.
LocalCapabilityConfig everyCodec() {
    LocalCapabilityConfig config;
    for (int i = 0; i < 2; ++i) {
        config.capClassesPreference[i] = kAudioCodecs | kVideoCodecs;
        config.capClassesAllowed[i] = -1;
        config.videoFormatsPreference[i] = CFG_VF_PREFERRED_FULL;
        config.videoFormatsAllowed[i] = CFG_VF_ALLOWED_FULL;
        config.presentationClassesPreference[i] = CFG_CODECS_PRESENTATION;
        config.presentationClassesAllowed[i] = -1;
    }
    return config;
}

// What is left of the audio and video masks above once the codecs without both an encoder and a
// decoder are gone. When the list of implemented codecs changes, this changes with it.
constexpr int kOffered = C::TYPE_G711A | C::TYPE_G711U | C::TYPE_OPUS | C::TYPE_G722 |
                         C::TYPE_G7221 | C::TYPE_G7221C | C::TYPE_H261 | C::TYPE_H263 |
                         C::TYPE_H264;

// Runs one plan per row and compares each of its outputs. The endpoint rates are the same in all
// rows, so differences come from the protocol, the feature switches, the encryption policy and the
// call's own request limits.
TEST(CallCapabilities, PlansTheDescriptors) {
    struct Case {
        const char* name;
        bool sip;
        bool h224;
        bool h239;
        bool highEnd;
        int policy;
        // The call's limits, where -1 means no limit. The first two are the input and output bit
        // rates; the other eight line up with the masks, so request[i + 2] narrows masks[i].
        int32_t request[10];
        // Receive and transmit pairs: codecs, video formats, presentation codecs, presentation
        // formats. The last four stay 0 unless H.239 is in use.
        int masks[8];
        int security;
        int inputBandwidth;
        int outputBandwidth;
        double secondRates;
        int percentage;
    };
    const int none[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    (void)none;
    // SIP adds telephone events to the codec masks and the other protocol does not. In the third
    // row the receive mask loses them as well, because the requested G.722 and H.264 cut away
    // everything else. In the last row the limit 0xFFF0 on transmitted presentation formats
    // removes 0x20000, which the unlimited receive side keeps.
    const Case cases[] = {
        {"plain SIP",
         true,
         false,
         false,
         false,
         0,
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {kOffered | C::TYPE_UI_RFC2833, kOffered | C::TYPE_UI_RFC2833, 0x413, 0x413, 0, 0, 0, 0},
         32,
         10240,
         5120,
         30.0,
         0},
        {"other protocol, camera control, encryption on",
         false,
         true,
         false,
         false,
         1,
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {kOffered | C::TYPE_H224, kOffered | C::TYPE_H224, 0x413, 0x413, 0, 0, 0, 0},
         1312,
         10240,
         5120,
         30.0,
         0},
        {"request limits",
         true,
         false,
         false,
         true,
         2,
         {256000, 9999999, C::TYPE_G722 | C::TYPE_H264, -1, 0x13, -1, -1, -1, -1, -1},
         {C::TYPE_G722 | C::TYPE_H264, kOffered | C::TYPE_UI_RFC2833, 0x13, 0x413, 0, 0, 0, 0},
         2592,
         2560,
         5120,
         60.0,
         0},
        {"presentation",
         true,
         false,
         true,
         false,
         0,
         {-1, -1, -1, -1, -1, -1, C::TYPE_H264, -1, -1, 0xFFF0},
         {kOffered | C::TYPE_UI_RFC2833, kOffered | C::TYPE_UI_RFC2833, 0x413, 0x413, C::TYPE_H264,
          C::TYPE_H263 | C::TYPE_H264, 0xBFF0 | 0x20000, 0xBFF0},
         32,
         10240,
         5120,
         30.0,
         40},
    };
    for (const Case& c : cases) {
        LocalCapabilityConfig config = everyCodec();
        // Both features are permitted in every row, so the row's use flags alone decide whether
        // they appear in the plan.
        config.h224Permitted = true;
        config.useH224 = c.h224;
        config.h239Permitted = true;
        config.useH239 = c.h239;
        config.highEndVideo = c.highEnd;
        config.presentationFormats = 1;
        config.h239VideoPercentage = 40;
        LocalCapabilityCall call;
        call.sip = c.sip;
        call.mediaEncryptionPolicy = c.policy;
        // Bandwidths in the plan count units of 100 bit/s: 1024000 becomes 10240 and 512000
        // becomes 5120. A request can only lower them: 256000 gives 2560, while 9999999 lies above
        // the endpoint's output rate and leaves 5120.
        call.endpointInputBps = 1024000;
        call.endpointOutputBps = 512000;
        for (int i = 0; i < 10; ++i) call.request[i] = c.request[i];
        const LocalCapabilityPlan plan = CC::buildCapDescriptors(config, call, nullptr);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(plan.masks[i], c.masks[i])
                << c.name << " mask " << i << std::hex << " " << plan.masks[i];
        }
        EXPECT_EQ(plan.securityMask, c.security) << c.name;
        EXPECT_EQ(plan.inputBandwidth, c.inputBandwidth) << c.name;
        EXPECT_EQ(plan.outputBandwidth, c.outputBandwidth) << c.name;
        EXPECT_EQ(plan.frameRates[0], 30.0) << c.name;
        EXPECT_EQ(plan.frameRates[1], 30.0) << c.name;
        // The second pair of frame rates follows the high-end flag, 60 with it and 30 without; the
        // first pair is 30 either way.
        EXPECT_EQ(plan.frameRates[2], c.secondRates) << c.name;
        EXPECT_EQ(plan.frameRates[3], c.secondRates) << c.name;
        EXPECT_EQ(plan.furtherLimits[0], -1);
        EXPECT_EQ(plan.furtherLimits[1], -1);
        // The configured 40 percent reaches the plan only when H.239 is in use; otherwise it is 0.
        EXPECT_EQ(plan.h239VideoPercentage, c.percentage) << c.name;
        EXPECT_EQ(plan.presentation, c.h239) << c.name;
        EXPECT_EQ(plan.minVideoFormatTxH239, c.h239 ? 64 : 0) << c.name;
    }
}

TEST(CallCapabilities, LogsTheNarrowingOncePerConfiguration) {
    UniLogger* logger = UniLogger::getLogger("CallCapabilitiesNarrowing");
    logger->setLevel(UniLogger::LEVEL_DEBUG);
    CapturingAppender appender;
    logger->addAppender(&appender);
    LocalCapabilityCall call;
    // The process remembers the configuration it logged last: another one
    // first, so that this test sees its own from the start.
    LocalCapabilityConfig config = everyCodec();
    // AMR alone differs from both configurations tested below, so whatever an earlier test left
    // remembered, the next build counts as a change.
    config.capClassesPreference[0] = config.capClassesPreference[1] = C::TYPE_AMR;
    CC::buildCapDescriptors(config, call, logger);
    appender.clear();
    config = everyCodec();
    // Three builds of one configuration must log once. The next one changes the receive word only
    // and is built twice, which must again give a single line.
    for (int i = 0; i < 3; ++i) CC::buildCapDescriptors(config, call, logger);
    config.capClassesPreference[0] = C::TYPE_G711U | C::TYPE_G729;
    CC::buildCapDescriptors(config, call, logger);
    CC::buildCapDescriptors(config, call, logger);
    // G.711U is implemented, so nothing is narrowed here and no line is due, although the
    // configuration has changed. That keeps the total at two.
    config.capClassesPreference[0] = config.capClassesPreference[1] = C::TYPE_G711U;
    CC::buildCapDescriptors(config, call, logger);
    // The appender lives on this test's stack while the logger is fetched by name and may be used
    // again, so it has to be detached before the test returns.
    logger->removeAppender(&appender);
    EXPECT_EQ(appender.count("only codecs we both encode and decode"), 2);
    EXPECT_EQ(appender.count("offered as RX $02007e86 TX $02007e86"), 1);
    EXPECT_EQ(appender.count("Configured codecs RX $00000024"), 1);
}

// The factory that createDescriptors calls to build its negotiator. It fixes the endpoint kind to
// SIP and always sets bit 4 in the flags; the rates, codec masks and formats pass through
// unchanged. The caller receives a newly allocated object.
Negotiator* sipNegotiator(int input, int output, int rx, int tx, int flags, int formatsRx,
                          int formatsTx) {
    return new Negotiator(1, Negotiator::kEndpointKindSip, input, output, rx, tx, flags | 4,
                          formatsRx, formatsTx);
}

// Takes the two real steps, plan and then descriptors, so the tests using it cover the plan's
// effect on actual capabilities. The returned reference is adopted, which leaves the UniRef to
// release it.
UniRef<CapDescriptors> descriptorsFor(const LocalCapabilityConfig& config,
                                      const LocalCapabilityCall& call) {
    const LocalCapabilityPlan plan = CC::buildCapDescriptors(config, call, nullptr);
    return UniRef<CapDescriptors>::adopt(CC::createDescriptors(plan, sipNegotiator));
}

// The part of a capability the set tests compare: codec type and RTCP flags. Order counts too,
// since whole vectors are compared.
struct Member {
    int type;
    uint32_t rtcpFlags;
};

std::vector<Member> membersOf(const CapSet* set) {
    std::vector<Member> members;
    // The null test comes before getCount, so a missing set reads as an empty list. A test that
    // must tell the two apart has to check the pointer itself.
    for (int i = 0; set != nullptr && i < set->getCount(); ++i) {
        members.push_back({set->peekAt(i)->getType(), set->peekAt(i)->getRtcpFlags()});
    }
    return members;
}

bool operator==(const Member& a, const Member& b) {
    return a.type == b.type && a.rtcpFlags == b.rtcpFlags;
}

// GoogleTest finds this by argument-dependent lookup and prints codec names in a failed
// comparison; without it the members would appear as raw bytes.
void PrintTo(const Member& m, std::ostream* os) {
    *os << "{" << C::typeName(m.type) << ", " << m.rtcpFlags << "}";
}

TEST(CallCapabilities, CreatesTheInputSetOfEveryMedium) {
    LocalCapabilityConfig config = everyCodec();
    config.h224Permitted = config.useH224 = true;
    config.h239Permitted = config.useH239 = true;
    LocalCapabilityCall call;
    call.endpointInputBps = call.endpointOutputBps = 2048000;
    const UniRef<CapDescriptors> descriptors = descriptorsFor(config, call);
    ASSERT_TRUE(descriptors);

    const uint32_t a = CC::RTCP_FLAGS_AUDIO;
    // The expected order, from Opus down to telephone events. A type that repeats stands for
    // several capabilities of that codec, three for G.722.1C and two for G.722.1, so merging them
    // would fail the comparison. Telephone events come last, which lets the non-SIP case below
    // drop them by cutting off the final element.
    const std::vector<Member> audio = {
        {C::TYPE_OPUS, a},  {C::TYPE_G7221C, a},    {C::TYPE_G7221C, a}, {C::TYPE_G7221C, a},
        {C::TYPE_G7221, a}, {C::TYPE_G7221, a},     {C::TYPE_G722, a},   {C::TYPE_G711U, a},
        {C::TYPE_G711A, a}, {C::TYPE_UI_RFC2833, a}};
    struct Case {
        int medium;
        bool sip;
        bool vrfo;
        std::vector<Member> members;
    };
    // The vrfo switch adds 32 to the RTCP flags of H.264 in the video medium, 399 becoming 431.
    // H.263 and H.261 stay at 399, and so does H.264 in the presentation medium even with the
    // switch on. Camera control carries no flags.
    const Case cases[] = {
        {TlcMedium::AUDIO, true, false, audio},
        {TlcMedium::AUDIO, false, false, std::vector<Member>(audio.begin(), audio.end() - 1)},
        {TlcMedium::VIDEO,
         true,
         false,
         {{C::TYPE_H264, 399},
          {C::TYPE_H264, 399},
          {C::TYPE_H263, 399},
          {C::TYPE_H263, 399},
          {C::TYPE_H261, 399}}},
        {TlcMedium::VIDEO,
         true,
         true,
         {{C::TYPE_H264, 431},
          {C::TYPE_H264, 431},
          {C::TYPE_H263, 399},
          {C::TYPE_H263, 399},
          {C::TYPE_H261, 399}}},
        {TlcMedium::VIDEO_H239, true, true, {{C::TYPE_H264, 399}, {C::TYPE_H263, 399}}},
        {TlcMedium::H224, true, false, {{C::TYPE_H224, 0}}},
    };
    for (const Case& c : cases) {
        // The medium's number is mixed into the crypto mask, so a mask left over from the plan or
        // from another medium does not match.
        const uint32_t allowed = 0x640u + static_cast<uint32_t>(c.medium);
        UniRef<CapSet> set = UniRef<CapSet>::adopt(
            CC::createCapSetIn(*descriptors, c.medium, c.sip, c.vrfo, allowed, nullptr, "T"));
        // A null set has to stop the test here, because the loop below dereferences it.
        ASSERT_TRUE(set) << c.medium;
        EXPECT_EQ(membersOf(set.get()), c.members) << c.medium << " sip " << c.sip;
        for (int i = 0; i < set->getCount(); ++i) {
            Capability* cap = set->peekAt(i);
            EXPECT_EQ(cap->getCryptoSuites(), allowed) << c.medium << " " << i;
            // The casts give null for other kinds of capability, so the packetization mode is
            // checked on H.264 alone and the H.239 role on video alone.
            if (auto* h264 = dynamic_cast<CapabilityVideoH264*>(cap)) {
                EXPECT_EQ(h264->getPacketizationModeValue(), 1);
            }
            if (auto* video = dynamic_cast<CapabilityVideo*>(cap)) {
                // Comparing two truth values checks both directions: presentation capabilities
                // must have the role, and main video must not.
                EXPECT_EQ(video->getH239Roles() == CapabilityVideo::H239_ROLE_PRESENTATION,
                          c.medium == TlcMedium::VIDEO_H239);
            }
        }
    }
    // The sets are copies: the descriptors keep their own flags.
    UniRef<CapSet> all = UniRef<CapSet>::adopt(descriptors->collectByClass(0, 0, 0));
    for (int i = 0; i < all->getCount(); ++i) EXPECT_EQ(all->peekAt(i)->getRtcpFlags(), 0u) << i;
}

// Tells two results apart: a known medium with nothing to offer yields an empty set, an unknown
// medium yields null and an error line.
TEST(CallCapabilities, NoAudioCodecNoTelephoneEventsAndUnknownMedia) {
    LocalCapabilityConfig config = everyCodec();
    for (int i = 0; i < 2; ++i) config.capClassesPreference[i] = C::TYPE_H264;
    LocalCapabilityCall call;
    call.endpointInputBps = call.endpointOutputBps = 1024000;
    const UniRef<CapDescriptors> descriptors = descriptorsFor(config, call);
    UniRef<CapSet> audio = UniRef<CapSet>::adopt(
        CC::createCapSetIn(*descriptors, TlcMedium::AUDIO, true, false, 0, nullptr, "T"));
    ASSERT_TRUE(audio);
    // The call is SIP, yet telephone events are not offered on their own: they need at least one
    // audio codec beside them.
    EXPECT_EQ(audio->getCount(), 0);
    UniRef<CapSet> data = UniRef<CapSet>::adopt(
        CC::createCapSetIn(*descriptors, TlcMedium::H224, true, false, 0, nullptr, "T"));
    EXPECT_EQ(data->getCount(), 0) << "camera control not configured";

    UniLogger* logger = UniLogger::getLogger("CallCapabilitiesUnknown");
    logger->setLevel(UniLogger::LEVEL_DEBUG);
    CapturingAppender appender;
    logger->addAppender(&appender);
    // The tag passed in must open the error line, which is how a line is matched to its call.
    EXPECT_EQ(CC::createCapSetIn(*descriptors, 4, true, false, 0, logger, "CallHandler[0]"),
              nullptr);
    logger->removeAppender(&appender);
    EXPECT_EQ(
        appender.count("CallHandler[0]: Cannot create CapSetIn for unrecognized medium type 4.",
                       UniLogger::LEVEL_ERROR),
        1);
}

TEST(CallCapabilities, DescriptorsCarryThePolicysSecurityMask) {
    for (int policy : {0, 1, 2}) {
        LocalCapabilityCall call;
        call.endpointInputBps = call.endpointOutputBps = 1024000;
        call.mediaEncryptionPolicy = policy;
        const UniRef<CapDescriptors> descriptors = descriptorsFor(everyCodec(), call);
        UniRef<CapSet> all = UniRef<CapSet>::adopt(descriptors->collectByClass(0, 0, 0));
        // Without this an empty collection would let the loop below pass without checking
        // anything.
        ASSERT_GT(all->getCount(), 0);
        // The same three masks as in the plan test, looked for here on each capability after the
        // descriptors are built.
        const uint32_t expected = policy == 0 ? 32u : policy == 1 ? 1312u : 2592u;
        for (int i = 0; i < all->getCount(); ++i) {
            EXPECT_EQ(all->peekAt(i)->getCryptoSuites(), expected) << policy << " " << i;
        }
    }
}

// A device handler whose connection report the test controls: no report at all (null), or a new
// list filled from the connections field on every call. The remaining overrides do nothing of use
// to the tests.
struct FakeHub : public DeviceHandler {
    bool applyScreensaver(bool) override { return true; }
    void platformHook() override {}
    void getScreenBounds(int*, int*, int*, int*) override {}
    UniRef<ReferencedObject> getNetworkConnections() override {
        if (!report) return nullptr;
        auto list = UniRef<NetworkConnections>::adopt(new NetworkConnections());
        list->connections = connections;
        return list;
    }
    bool report = true;
    std::vector<NetworkConnections::Connection> connections;
};

TEST(CallCapabilities, AnActiveTypeOneConnectionCapsTheCall) {
    struct Case {
        bool report;
        std::vector<NetworkConnections::Connection> connections;
        int bps;
        int capped;
    };
    // The cap is 384000 and applies when any listed connection is both of type 1 and active,
    // wherever it stands in the list. It never raises a rate, so 256000 stays. The rate -1 must
    // become 384000, which a plain minimum would miss. An inactive connection, another type, an
    // empty list or no report leaves the rate alone.
    const Case cases[] = {
        {false, {}, 1024000, 1024000},
        {true, {}, 1024000, 1024000},
        {true, {{1, true}}, 1024000, 384000},
        {true, {{1, true}}, 256000, 256000},
        {true, {{1, true}}, -1, 384000},
        {true, {{1, false}}, 1024000, 1024000},
        {true, {{2, true}, {0, true}}, 1024000, 1024000},
        {true, {{2, true}, {1, true}}, 1024000, 384000},
    };
    for (const Case& c : cases) {
        FakeHub hub;
        hub.report = c.report;
        hub.connections = c.connections;
        EXPECT_EQ(CC::capForConnections(&hub, c.bps), c.capped) << c.bps;
    }
    // Without a device handler the rate passes through as well.
    EXPECT_EQ(CC::capForConnections(nullptr, 1024000), 1024000);
}

TEST(CallCapabilities, LogsRejectedProposals) {
    struct Case {
        int mask;
        int retriable;
        std::vector<std::string> lines;
    };
    // Bits 1, 2 and 4 name the input bit rate, the hold status and the presentation token, each
    // with its own line. Other bits give the unknown line, whose retriable word follows bit 0x4 of
    // the second mask: 0x9 with 0x8 reads not retriable, 0x10 with 0x4 reads retriable. An empty
    // first mask gives no lines, whatever the second one holds.
    const Case cases[] = {
        {3,
         1,
         {"T: Proposed INPUT call bitrate was rejected (retriable).",
          "T: Proposed call hold status was rejected (not retriable)."}},
        {4, 4, {"T: Proposed presentation token status was rejected (retriable)."}},
        {0x9,
         0x8,
         {"T: Proposed INPUT call bitrate was rejected (not retriable).",
          "T: Unknown negotiable element rejected (not retriable)."}},
        {0x10, 0x4, {"T: Unknown negotiable element rejected (retriable)."}},
        {0, 7, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        std::vector<int> levels;
        for (const CC::Line& line : CC::rejectionLines("T", c.mask, c.retriable)) {
            texts.push_back(line.text);
            levels.push_back(line.level);
        }
        EXPECT_EQ(texts, c.lines) << c.mask;
        for (size_t i = 0; i < levels.size(); ++i) {
            // An unknown element is logged as an error, the known ones as warnings.
            EXPECT_EQ(levels[i], texts[i].find("Unknown") != std::string::npos
                                     ? UniLogger::LEVEL_ERROR
                                     : UniLogger::LEVEL_WARN);
        }
    }
    UniLogger* logger = UniLogger::getLogger("CallCapabilitiesRejected");
    logger->setLevel(UniLogger::LEVEL_DEBUG);
    CapturingAppender appender;
    logger->addAppender(&appender);
    // The last argument alone turns the answer from true to false here; whether the element is
    // retriable only changes the wording.
    EXPECT_TRUE(CC::onNegotiableElementRejected(logger, "T", 2, 0, false));
    EXPECT_FALSE(CC::onNegotiableElementRejected(logger, "T", 2, 2, true))
        << "a pending proposal is negotiated later";
    logger->removeAppender(&appender);
    // Both calls log, the one answering false included. The full list is compared, so an extra
    // line at any level would fail.
    EXPECT_EQ(appender.texts(), (std::vector<std::string>{
                                    "T: Proposed call hold status was rejected (not retriable).",
                                    "T: Proposed call hold status was rejected (retriable)."}));
}

}  // namespace
