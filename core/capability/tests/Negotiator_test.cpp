// The negotiator's output side: channel matching, the codec try order under
// the output budget, the presentation stream, and the pending-request record.

#include "capability/Negotiator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NegoTestSupport.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoVP8.h"
#include "capability/TlcCallNegotiableState.h"

namespace {

constexpr const char* kCategory = "libquenbittlc.Negotiator";
constexpr int kAllTx = 0xFBF | 0x1F000 | Capability::TYPE_H224;
constexpr int kAllFormats = 0xFFFFF;

Capability* g7221(int bitsPerSecond) {
    auto* cap = new CapabilityAudioG7221();
    cap->setMaxBitRateBps(bitsPerSecond);
    return cap;
}

Capability* g711u(int value = 20) {
    auto* cap = new CapabilityAudioG711U();
    cap->setValue(value);
    return cap;
}

// Level 1 H.264 (SQCIF and QCIF).
Capability* h264(int maxBitRate = -1, int roles = -1) {
    auto* cap = new CapabilityVideoH264();
    cap->setMaxBitRate(maxBitRate);
    cap->setH239Roles(roles);
    return cap;
}

Capability* h263(int level, int roles = -1, int formatMask = 0x12) {
    auto* cap = new CapabilityVideoH263();
    cap->setH263Level(level);
    cap->setPictureFormats(formatMask, 1);
    cap->setH239Roles(roles);
    return cap;
}

// Builds a remote list: descriptors of sets of new capabilities.
using Sets = std::vector<std::vector<Capability*>>;
Held<CapDescriptors> remoteOf(const std::vector<Sets>& descriptors, int number = -1) {
    Held<CapDescriptors> list(new CapDescriptors());
    list->setName(UniStr("Remote"));
    list->setNumber(number);
    for (const Sets& sets : descriptors) {
        CapDesc* desc = addDesc(*list);
        for (const std::vector<Capability*>& caps : sets) {
            CapSet* set = addSet(*desc);
            for (Capability* cap : caps) addOwned(*set, cap);
        }
    }
    return list;
}

// Lines expected in this order (each after the previous one).
void expectInOrder(const NegoLogCapture& log, const std::vector<std::string>& lines,
                   const char* name) {
    int at = 0;
    for (const std::string& line : lines) {
        const int found = log.find(line, at);
        EXPECT_GE(found, 0) << name << ": missing or out of order: " << line;
        if (found >= 0) at = found + 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// negotiateOutputCaps over a table of budgets, remotes and flags

namespace {

struct NegotiationCase {
    const char* name;
    int protocol;
    int totalOutput;
    int capClassesTx;
    int negFlags;
    std::function<Held<CapDescriptors>()> remote;
    bool wantVideo;
    bool expectedOk;
    int audioType;  // 0: none chosen
    int videoType;
    std::vector<std::string> linesInOrder;
    std::vector<std::string> absentLines;
    // Further checks on what was chosen.
    std::function<void(Capability* audio, Capability* video)> check;
};

std::vector<NegotiationCase> negotiationCases() {
    return {
        {"remote_without_descriptors",
         1,
         3840,
         kAllTx,
         0,
         [] { return remoteOf({}); },
         true,
         false,
         0,
         0,
         {"Negotiating output capabilities.", "  MATCHING FAILED.",
          "LAST DESPERATE MATCH ATTEMPT WITH ANY SUPPORTED FORMATS:", "NEGOTIATION FAILED"},
         {"NEGOTIATION OK"},
         nullptr},

        {"budget_300_audio_only_skips_g7221",
         1,
         300,
         kAllTx,
         0,
         [] {
             return remoteOf({{{g7221(24000), new CapabilityAudioG729()}}});
         },
         false,
         true,
         Capability::TYPE_G729,
         0,
         {"Negotiating audio only.",
          "Not enough output bandwidth for G.722.1C + overhead (available=300Hbps).",
          "Not enough output bandwidth for G.722.1 + overhead (available=300Hbps).",
          "  MATCH       ACCEPT AUDIO \"G729@80H", "NEGOTIATION OK",
          "NEGOTIATED AUDIO = \"G729@80H"},
         {"ACCEPT AUDIO \"G7221", "Audio only negotiation failed"},
         nullptr},

        {"budget_300_other_protocol_takes_g7221",
         0,
         300,
         kAllTx,
         0,
         [] {
             return remoteOf({{{g7221(24000), new CapabilityAudioG729()}}});
         },
         false,
         true,
         Capability::TYPE_G7221,
         0,
         {"NEGOTIATED AUDIO = \"G7221@240H"},
         {"Not enough output bandwidth for G.722.1"},
         nullptr},

        // The remote's 500 steers the thresholds only; each match still
        // measures against 3840 (G.722 needs 640).
        {"remote_maximum_500",
         1,
         3840,
         kAllTx,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG722()}, {h264(3000)}}}, 500);
         },
         true,
         true,
         Capability::TYPE_G722,
         Capability::TYPE_H264,
         {"Limiting output bandwidth to remote maximum (TotalOutputBW=3840Hbps, "
          "RemoteMaxBW=500Hbps).",
          "Enough output bandwidth (500Hbps) for Opus audio + video negotiation.",
          "Invoked with capClassesMask=$00004001", "Invoked with capClassesMask=$00004200",
          "NEGOTIATED AUDIO = \"G722@640H"},
         {"for G.722.1C audio + video", "for G.722.1 audio + video", "for G.722 audio + video",
          "for G.711 audio + video", "is too low"},
         nullptr},

        {"g7221_at_320_beside_video_in_1500",
         1,
         1500,
         kAllTx,
         0,
         [] {
             return remoteOf({{{g7221(32000)}, {h264()}}});
         },
         true,
         false,
         0,
         0,
         {"  MATCH       REJECT AUDIO \"G7221@320H",
          "not enough out bandwidth for A+V (avail=1500, minreq=320)",
          "  MATCH   Set does not fit VIDEO and/or AUDIO.", "  MATCH   REJECT [0]",
          "NEGOTIATION FAILED"},
         {},
         nullptr},

        {"g7221_at_320_beside_video_with_g729_fallback",
         1,
         1500,
         kAllTx,
         0,
         [] {
             return remoteOf({{{g7221(32000), new CapabilityAudioG729()}, {h264()}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         Capability::TYPE_H264,
         {"NEGOTIATION OK"},
         {},
         nullptr},

        {"h263_higher_level_ranks_first",
         1,
         3840,
         kAllTx,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG729()}, {h263(1), h263(2)}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         Capability::TYPE_H263,
         {"  MATCH       ACCEPT VIDEO \"H263@", "  MATCH       ACCEPT (BETTER) VIDEO \"H263+@"},
         {},
         [](Capability*, Capability* video) {
             EXPECT_EQ(static_cast<CapabilityVideoH263*>(video)->getH263Level(), 2);
         }},

        {"h263_not_ranked_with_flag_2",
         1,
         3840,
         kAllTx,
         Negotiator::kNegFlagH263LowerToBaseline,
         [] {
             return remoteOf({{{new CapabilityAudioG729()}, {h263(1), h263(2)}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         Capability::TYPE_H263,
         {"  MATCH       SKIP (ACCEPTABLE) VIDEO \"H263+@"},
         {"ACCEPT (BETTER) VIDEO"},
         [](Capability*, Capability* video) {
             EXPECT_EQ(static_cast<CapabilityVideoH263*>(video)->getH263Level(), 1);
             EXPECT_EQ(video->getDefaultPayloadType(), 34);
         }},

        {"h263_strict_baseline_with_flag_8",
         1,
         3840,
         kAllTx,
         Negotiator::kNegFlagH263StrictBaseline,
         [] {
             return remoteOf({{{new CapabilityAudioG729()}, {h263(2), h263(1)}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         Capability::TYPE_H263,
         {"  MATCH       REJECT: reason Capability is H.263 level 2 and using strict H.263 "
          "baseline nego"},
         {},
         [](Capability*, Capability* video) {
             EXPECT_EQ(static_cast<CapabilityVideoH263*>(video)->getH263Level(), 1);
         }},

        {"h263_lowered_to_baseline_after_success",
         1,
         3840,
         kAllTx,
         Negotiator::kNegFlagH263LowerToBaseline,
         [] {
             return remoteOf({{{new CapabilityAudioG729()}, {h263(2)}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         Capability::TYPE_H263,
         {"NEGOTIATED VIDEO = \"H263+@"},
         {},
         [](Capability*, Capability* video) {
             EXPECT_EQ(static_cast<CapabilityVideoH263*>(video)->getH263Level(), 1);
         }},

        {"g7221_better_rate_replaces",
         1,
         3840,
         kAllTx,
         0,
         [] {
             return remoteOf({{{g7221(24000), g7221(32000)}}});
         },
         false,
         true,
         Capability::TYPE_G7221,
         0,
         {"  MATCH       ACCEPT AUDIO \"G7221@240H",
          "  MATCH       ACCEPT (BETTER) AUDIO \"G7221@320H"},
         {},
         [](Capability* audio, Capability*) { EXPECT_EQ(audio->getMaxBitRate(), 320); }},

        // 3000 + 640 leaves too little beside the video: the G.722 and G.711
        // groups refuse it; the later retry without the test takes G.722.
        {"g722_refused_beside_3000_video",
         1,
         3840,
         kAllTx,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG722(), g711u()}, {h264(3000)}}});
         },
         true,
         true,
         Capability::TYPE_G722,
         Capability::TYPE_H264,
         {"Enough output bandwidth (3840Hbps) for G.722 audio + video negotiation.",
          "Remote endpoint max video bandwidth (3000Hbps) is too low for a G.722 audio channel.",
          "Trying first to negotiate a lower bitrate audio encoding.",
          "Enough output bandwidth (3840Hbps) for G.711 audio + video negotiation.",
          "Remote endpoint max video bandwidth (3000Hbps) is too low for a G.711 audio channel.",
          "Invoked with capClassesMask=$00004001", "Invoked with capClassesMask=$00004200",
          "NEGOTIATION OK"},
         {},
         nullptr},

        {"g722_kept_beside_3200_video",
         1,
         3840,
         kAllTx,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG722(), g711u()}, {h264(3200)}}});
         },
         true,
         true,
         Capability::TYPE_G722,
         Capability::TYPE_H264,
         {"for G.722 audio + video negotiation.", "NEGOTIATION OK"},
         {"is too low", "for G.711 audio"},
         nullptr},

        {"g711_packet_duration_capped",
         1,
         3840,
         kAllTx,
         0,
         [] { return remoteOf({{{g711u(40)}}}); },
         false,
         true,
         Capability::TYPE_G711U,
         0,
         {},
         {},
         [](Capability* audio, Capability*) {
             EXPECT_EQ(static_cast<CapabilityAudioG711*>(audio)->getValue(), 30);
         }},

        {"g711_alaw_only_by_the_last_attempt",
         1,
         3840,
         kAllTx,
         0,
         [] {
             auto* alaw = new CapabilityAudioG711A();
             alaw->setValue(31);
             return remoteOf({{{alaw}, {h264()}}});
         },
         true,
         true,
         Capability::TYPE_G711A,
         Capability::TYPE_H264,
         {"LAST DESPERATE MATCH ATTEMPT WITH ANY SUPPORTED FORMATS:", "NEGOTIATION OK"},
         {},
         [](Capability* audio, Capability*) {
             EXPECT_EQ(static_cast<CapabilityAudioG711*>(audio)->getValue(), 30);
         }},

        // Video that may not be sent: the audio-only phase looks for audio only,
        // although the caller asked for a video too.
        {"audio_only_when_video_may_not_be_sent",
         1,
         3840,
         0xFBF,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG729()}, {h264()}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         0,
         {"Negotiating audio only.", "NEGOTIATION OK"},
         {"Audio only negotiation failed"},
         nullptr},

        {"second_descriptor_fits",
         1,
         3840,
         kAllTx,
         0,
         [] {
             return remoteOf(
                 {{{new CapabilityAudioG729()}}, {{new CapabilityAudioG729()}, {h264()}}});
         },
         true,
         true,
         Capability::TYPE_G729,
         Capability::TYPE_H264,
         {"  MATCH   Evaluating descriptor 0/2:", "  MATCH   REJECT [0]",
          "  MATCH   Evaluating descriptor 1/2:", "  MATCHING OK:"},
         {},
         nullptr},

        {"audio_without_room_for_video",
         1,
         150,
         kAllTx,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG729()}, {h264()}}});
         },
         true,
         false,
         0,
         0,
         {"  MATCH       REJECT VIDEO \"H264_B1@-1H",
          "not enough out bandwidth (avail=150, minreq=160)"},
         {},
         nullptr},

        // Both fit alone, but not together: 200 - 160 leaves less than 80
        // and 160 + 160 is above 200.
        {"audio_and_video_minimums_above_the_budget",
         1,
         200,
         kAllTx,
         0,
         [] {
             return remoteOf({{{new CapabilityAudioG728()}, {h264()}}});
         },
         true,
         false,
         0,
         0,
         {"  MATCH       ACCEPT AUDIO \"G728@160H", "  MATCH       ACCEPT VIDEO \"H264_B1@",
          "  MATCH   Set does not fit VIDEO (min video bandwidth=80).",
          "  MATCH   Set does not fit VIDEO and/or AUDIO."},
         {},
         nullptr},
    };
}

}  // namespace

TEST(NegotiatorOutput, EdgeCaseTable) {
    for (const NegotiationCase& c : negotiationCases()) {
        NegoLogCapture log(kCategory);
        Held<Negotiator> n(new Negotiator(c.protocol, Negotiator::kEndpointKindSip, 3840,
                                          c.totalOutput, 0, c.capClassesTx, c.negFlags, 0,
                                          kAllFormats));
        Held<CapDescriptors> remote = c.remote();
        Capability* stale = reinterpret_cast<Capability*>(0x1);  // slots are cleared first
        Capability* audio = stale;
        Capability* video = stale;
        Capability* data = stale;
        const bool ok =
            n->negotiateOutputCaps(remote.get(), &audio, c.wantVideo ? &video : nullptr, &data);
        EXPECT_EQ(ok, c.expectedOk) << c.name;
        EXPECT_EQ(audio ? audio->getType() : 0, c.audioType) << c.name;
        if (c.wantVideo) {
            EXPECT_EQ(video ? video->getType() : 0, c.videoType) << c.name;
        } else {
            EXPECT_EQ(video, stale) << c.name;  // not a slot: untouched
        }
        EXPECT_EQ(data, nullptr) << c.name;
        expectInOrder(log, c.linesInOrder, c.name);
        for (const std::string& line : c.absentLines) {
            EXPECT_FALSE(log.has(line)) << c.name << ": unexpected " << line;
        }
        if (c.check && audio) c.check(audio, c.wantVideo ? video : nullptr);
        if (c.expectedOk) {
            EXPECT_EQ(log.levelOf("NEGOTIATION OK"), UniLogger::LEVEL_INFO) << c.name;
        } else {
            EXPECT_EQ(log.levelOf("NEGOTIATION FAILED"), UniLogger::LEVEL_ERROR) << c.name;
        }
        // The chosen capabilities belong to the remote list: no reference added.
        if (audio) {
            EXPECT_EQ(audio->getRefCount(), 1) << c.name;
        }
    }
}

TEST(NegotiatorOutput, NullRemoteClearsSlots) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n(new Negotiator(1, 1, 3840, 3840, 0, kAllTx, 0, 0, kAllFormats));
    Capability* stale = reinterpret_cast<Capability*>(0x1);
    Capability* audio = stale;
    Capability* video = stale;
    Capability* data = stale;
    EXPECT_FALSE(n->negotiateOutputCaps(nullptr, &audio, &video, &data));
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(video, nullptr);
    EXPECT_EQ(data, nullptr);
    video = stale;
    EXPECT_FALSE(n->matchOutChannelCaps(nullptr, kAllTx, kAllFormats, nullptr, &video, nullptr));
    EXPECT_EQ(video, nullptr);
    EXPECT_FALSE(log.has("Negotiating output capabilities."));
    video = stale;
    EXPECT_FALSE(n->matchH239OutChannelCaps(nullptr, &video));
    Held<CapDescriptors> empty = remoteOf({});
    EXPECT_FALSE(n->matchH239OutChannelCaps(empty.get(), nullptr));
}

TEST(NegotiatorOutput, ChannelMatchingRules) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n(new Negotiator(1, 1, 3840, 3840, 0, kAllTx, 0, 0, kAllFormats));
    auto* txOnly = new CapabilityAudioG729();
    txOnly->setDirection(Capability::DIR_TRANSMIT);
    auto* noProfile = new CapabilityVideoH264();
    noProfile->setProfile(0, false);
    auto* sqcifOnly = new CapabilityVideoVP8();
    sqcifOnly->setMaxFs(48);
    auto* h224 = new CapabilityDataH224();
    auto* secondData = new CapabilityDataH224();
    Held<CapDescriptors> remote = remoteOf({{{Capability::createByType(Capability::TYPE_GSM),
                                              txOnly, new CapabilityUserInputDTMF(), g7221(24000)},
                                             {h264(-1, 1), noProfile, sqcifOnly},
                                             {h224, secondData}}});
    Capability* audio = nullptr;
    Capability* video = nullptr;
    Capability* data = nullptr;
    // G.722.1 is masked out of audio; QCIF only for video.
    EXPECT_FALSE(n->matchOutChannelCaps(remote.get(), kAllTx & ~Capability::TYPE_G7221, 0x2, &audio,
                                        &video, &data));
    expectInOrder(
        log,
        {"matchOutChannelCaps() Invoked with capClassesMask=$0005fbbf videoFormatsMask=$00000002:",
         "  MATCH   Evaluating descriptor 0/1:",
         "  MATCH     Evaluating Capability [0][0][0]: \"?@-1H",
         "  MATCH       REJECT: reason Capability Unknown",
         "  MATCH       REJECT: reason Capability direction is TRANSMIT only",
         "  MATCH       REJECT: reason Capability is not video nor audio nor data",
         "  MATCH       REJECT: reason Capability Maskedout",
         "  MATCH     Evaluating Capability [0][1][0]:",
         "  MATCH       REJECT: reason Capability is H.239",
         "  MATCH       REJECT: reason Capability is H.264 Profile 0",
         "  MATCH       REJECT: reason Capability video formats mask reject",
         "  MATCH       ACCEPT DATA \"H224@64H", "  MATCH       SKIP (ACCEPTABLE) DATA \"H224@64H",
         "  MATCH   REJECT [0]", "  MATCHING FAILED."},
        "rules");
    EXPECT_EQ(log.levelOf("  MATCH     Evaluating Capability"), UniLogger::LEVEL_DEBUG);
    EXPECT_EQ(log.levelOf("  MATCHING FAILED."), UniLogger::LEVEL_WARN);
    // Audio and video found nothing, so the descriptor fails; the data choice
    // stays with the caller.
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(video, nullptr);
    EXPECT_EQ(data, h224);
}

TEST(NegotiatorOutput, DataAloneFits) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n(new Negotiator(1, 1, 3840, 3840, 0, kAllTx, 0, 0, kAllFormats));
    Held<CapDescriptors> remote =
        remoteOf({{{new CapabilityAudioG729()}, {h264()}, {new CapabilityDataH224()}}});
    Capability* audio = nullptr;
    Capability* data = nullptr;
    EXPECT_TRUE(n->matchOutChannelCaps(remote.get(), kAllTx, kAllFormats, &audio, nullptr, &data));
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(data, nullptr);
    expectInOrder(
        log, {"  MATCHING OK:", "  MATCHING AUDIO = \"G729@80H", "  MATCHING DATA  = \"H224@64H"},
        "data");
    EXPECT_FALSE(log.has("MATCHING VIDEO"));
}

// ---------------------------------------------------------------------------
// The presentation stream

TEST(NegotiatorH239, PicksTheBestPresentationVideoOverAllDescriptors) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n(new Negotiator(1, 1, 3840, 3840, 0, kAllTx, 0, 0, kAllFormats));
    n->setH239TxParams(Capability::TYPE_H263 | Capability::TYPE_H264 | Capability::TYPE_VP8,
                       CapabilityVideo::VF_CIF4);
    auto* vp8 = new CapabilityVideoVP8();
    vp8->setH239Roles(1);
    Capability* level2 = h263(2, 1, 0x52);
    Held<CapDescriptors> remote =
        remoteOf({{{new CapabilityAudioG729()},
                   {h264(-1, -1), h264(-1, 1), h263(1, 1, 0x52), level2, h263(1, 1, 0x12)}},
                  {{vp8}}});
    Capability* video = nullptr;
    EXPECT_TRUE(n->matchH239OutChannelCaps(remote.get(), &video));
    EXPECT_EQ(video, level2);
    expectInOrder(
        log,
        {"  MATCH_H239   Evaluating descriptor 0/2:",
         "  MATCH_H239       REJECT: reason Capability is not H.239",
         "  MATCH_H239       REJECT: reason Capability maximum video format (QCIF) not big "
         "enough (minreq=CIF4)",
         "  MATCH_H239       ACCEPT VIDEO \"H239P-H263@",
         "  MATCH_H239       ACCEPT (BETTER) VIDEO \"H239P-H263+@",
         "  MATCH_H239       REJECT: reason Capability maximum video format (CIF) not big "
         "enough (minreq=CIF4)",
         "  MATCH_H239   Evaluating descriptor 1/2:",
         "  MATCH_H239       SKIP (ACCEPTABLE) VIDEO \"H239P-VP8@"},
        "h239");
    EXPECT_FALSE(log.has("MATCH_H239     Evaluating Capability [0][0][0]: \"G729@80H\" REJECT"));

    // Masked to H.264, nothing is left.
    n->setH239TxParams(Capability::TYPE_H264, CapabilityVideo::VF_CIF4);
    log.clear();
    EXPECT_FALSE(n->matchH239OutChannelCaps(remote.get(), &video));
    EXPECT_EQ(video, nullptr);
    EXPECT_TRUE(log.has("  MATCH_H239       REJECT: reason Capability Maskedout"));
}

TEST(NegotiatorH239, RejectsTransmitOnlyUnknownAndProfileZero) {
    NegoLogCapture log(kCategory);
    Held<Negotiator> n(new Negotiator(1, 1, 3840, 3840, 0, kAllTx, 0, 0, kAllFormats));
    n->setH239TxParams(Capability::TYPE_H264, CapabilityVideo::VF_QCIF);
    Capability* txOnly = h264(-1, 1);
    txOnly->setDirection(Capability::DIR_TRANSMIT);
    auto* noProfile = static_cast<CapabilityVideoH264*>(h264(-1, 1));
    noProfile->setProfile(0, false);
    Capability* good = h264(-1, 2);
    Held<CapDescriptors> remote =
        remoteOf({{{Capability::createByType(64), txOnly, noProfile, good}}});
    Capability* video = nullptr;
    EXPECT_TRUE(n->matchH239OutChannelCaps(remote.get(), &video));
    EXPECT_EQ(video, good);
    expectInOrder(log,
                  {"  MATCH_H239       REJECT: reason Capability Unknown",
                   "  MATCH_H239       REJECT: reason Capability direction is TRANSMIT only",
                   "  MATCH_H239       REJECT: reason Capability is H.264 Profile 0",
                   "  MATCH_H239       ACCEPT VIDEO \"H239L-H264_B1@"},
                  "h239 rejects");
}

// ---------------------------------------------------------------------------
// Pending negotiation requests

TEST(TlcCallNegotiableState, MergeResetAndText) {
    TlcCallNegotiableState pending(5000, -1, -1);
    EXPECT_EQ(pending.presentationTokenArg, -1);
    EXPECT_STREQ(pending.toString().c_str(), "bitrateIn: 5000");

    pending.merge(TlcCallNegotiableState(-1, 1, -1));
    EXPECT_EQ(pending.bitrateIn, 5000);
    EXPECT_EQ(pending.callHold, 1);
    EXPECT_STREQ(pending.toString().c_str(), "callHold: 1, bitrateIn: 5000");

    TlcCallNegotiableState token(-1, -1, 1);
    token.presentationTokenArg = 7;
    pending.merge(token);
    EXPECT_EQ(pending.presentationToken, 1);
    EXPECT_EQ(pending.presentationTokenArg, 7);
    EXPECT_STREQ(pending.toString().c_str(), "callHold: 1, bitrateIn: 5000, presentationToken: 1");

    // An unset token leaves the argument; a zero bit rate counts as set.
    TlcCallNegotiableState release(0, 0, -1);
    release.presentationTokenArg = 9;
    pending.merge(release);
    EXPECT_EQ(pending.bitrateIn, 0);
    EXPECT_EQ(pending.callHold, 0);
    EXPECT_EQ(pending.presentationTokenArg, 7);

    TlcCallNegotiableState copy(pending);
    EXPECT_EQ(copy.presentationTokenArg, 7);
    copy.reset();
    EXPECT_EQ(copy.bitrateIn, -1);
    EXPECT_EQ(copy.callHold, -1);
    EXPECT_EQ(copy.presentationToken, -1);
    EXPECT_EQ(copy.presentationTokenArg, 7);
    EXPECT_STREQ(copy.toString().c_str(), "");
}
