// Received video from independent senders on loopback: ffmpeg sends H.264
// (single NAL units, FU-A), H.263+ and H.261 from files it encoded first, and
// gst-launch-1.0 sends x264enc's stream with its parameter sets in STAP-A.
// Every picture our decoder thread publishes is measured against ffmpeg's
// decode of exactly the stream that was sent. Through a relay that loses
// packets the picture must come back by the second key frame (a plain ffmpeg
// sender never answers a fast update); what the loss did to the published
// pictures and how often a fast update was asked for is measured and shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audiocodec/Codec.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "media/tests/support/VideoReceiveChain.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/FreePorts.h"
#include "testsupport/RtpVideoSender.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/UdpLossRelay.h"
#include "testsupport/VideoTestPattern.h"

namespace {

using rtp_video_sender::RtpVideoSender;
using rtp_video_sender::SenderKind;
using rtp_video_sender::SenderSettings;
using video_chain_test::ReceivedPicture;
using video_chain_test::VideoReceiveChain;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr int kFrames = 45;
constexpr int kFps = 30;
constexpr int kGop = 15;

struct Receive {
    int capabilityType;
    int payloadType;
    int h263Level;
    const char* encoding;  // what the sender's SDP must map the payload type to
    int codecClass;        // what the decoder thread reports its decoder as
};

Receive receiveOf(SenderKind kind) {
    switch (kind) {
        case SenderKind::FfmpegH263Plus:
            return {Capability::TYPE_H263, 96, CapabilityVideoH263::LEVEL_H263_2000, "H263-2000",
                    Codec::CLASS_H263};
        case SenderKind::FfmpegH261:
            return {Capability::TYPE_H261, 31, CapabilityVideoH263::LEVEL_H263, "H261",
                    Codec::CLASS_H261};
        default:
            return {Capability::TYPE_H264, 96, CapabilityVideoH263::LEVEL_H263, "H264",
                    Codec::CLASS_H264};
    }
}

// What one sender's stream became in our chain.
struct RowRun {
    std::string failure;  // empty when the stream ran
    std::string sdp;
    std::vector<std::string> reference;
    std::vector<ReceivedPicture> pictures;
    int fastUpdates = 0;
    int failedFrames = 0;
    int codecClass = 0;
    uint64_t packets = 0;
    uint64_t refused = 0;
    uint64_t stapA = 0;
    uint64_t fuA = 0;
    std::vector<int64_t> markersMs;
    uint64_t dropped = 0;
    uint64_t forwarded = 0;
    double seconds = 0;
};

// Sends the stream to our chain (through a relay losing dropPerMille of the
// packets when above 0) and collects what it published.
RowRun runSender(SenderSettings settings, int dropPerMille, uint32_t seed) {
    RowRun run;
    const int64_t began = video_chain_test::steadyMs();
    ScratchFolder folder;
    RtpVideoSender sender(folder.path(), settings);
    if (!sender.prepare()) {
        run.failure = "the sender's encoder failed";
        return run;
    }
    const Receive receive = receiveOf(settings.kind);
    // Our RTP and RTCP ports, and the relay's far side.
    const int port = loopback_test::freeLoopbackPorts(3);
    if (port <= 0) {
        run.failure = "no free ports";
        return run;
    }
    VideoReceiveChain chain(receive.capabilityType, receive.payloadType, receive.h263Level);
    if (!chain.listen(port)) {
        run.failure = "could not bind the chain's ports";
        return run;
    }
    std::unique_ptr<UdpLossRelay> relay;
    if (dropPerMille > 0) {
        relay = std::make_unique<UdpLossRelay>(port + 2, port, dropPerMille, seed);
        if (!relay->isReady()) {
            run.failure = "no relay";
            return run;
        }
    }
    if (!sender.start(relay ? relay->portForA() : port, port + 1)) {
        run.failure = "the sender did not start";
        return run;
    }
    const int exitCode = sender.waitEnd(30000);
    if (exitCode != 0) {
        run.failure = "the sender ended with " + std::to_string(exitCode) + ": " + sender.log();
        return run;
    }
    chain.waitQuiet(500, 5000);
    chain.stopReceiving();
    run.sdp = sender.sdp();
    const std::string reference = sender.referencePictures();
    for (size_t at = 0; at + kPictureBytes <= reference.size(); at += kPictureBytes) {
        run.reference.push_back(reference.substr(at, kPictureBytes));
    }
    run.pictures = chain.pictures();
    run.fastUpdates = static_cast<int>(chain.owner().fastUpdatesMs().size());
    run.failedFrames = chain.owner().failedFrames();
    run.codecClass = chain.owner().codecClass();
    run.packets = chain.packets();
    run.refused = chain.refused();
    run.stapA = chain.packetsOfKind(24);
    run.fuA = chain.packetsOfKind(28);
    run.markersMs = chain.markersMs();
    if (relay) {
        run.dropped = relay->getDropped();
        run.forwarded = relay->getForwarded();
    }
    run.seconds = static_cast<double>(video_chain_test::steadyMs() - began) / 1000.0;
    return run;
}

double psnrOf(const ReceivedPicture& picture, const std::string& reference) {
    if (picture.bytes.size() != reference.size()) return 0.0;
    return video_test_pattern::psnr(
        picture.bytes.data(), reinterpret_cast<const uint8_t*>(reference.data()), reference.size());
}

// Each picture against the first reference picture it matches at floor or
// better, searching on from the last match (pictures come in order; lost
// ones are missing); a picture that matches none within two groups of
// pictures keeps its best PSNR, matches nothing and leaves the search where
// it was.
struct Match {
    int index;  // in the reference, -1 when nothing matched
    double psnr;
};

std::vector<Match> matchInOrder(const RowRun& run, double floor) {
    std::vector<Match> matches;
    int next = 0;
    for (const ReceivedPicture& picture : run.pictures) {
        Match match{-1, 0.0};
        const int end = std::min(static_cast<int>(run.reference.size()), next + 2 * kGop + 1);
        for (int j = next; j < end; ++j) {
            const double psnr = psnrOf(picture, run.reference[static_cast<size_t>(j)]);
            if (psnr >= floor) {
                match = {j, psnr};
                next = j + 1;
                break;
            }
            match.psnr = std::max(match.psnr, psnr);
        }
        matches.push_back(match);
    }
    return matches;
}

std::vector<std::future<RowRun>> startAll(const std::vector<SenderSettings>& senders,
                                          const std::vector<int>& drops) {
    std::vector<std::future<RowRun>> runs;
    for (size_t i = 0; i < senders.size(); ++i) {
        runs.push_back(std::async(std::launch::async, runSender, senders[i], drops[i],
                                  static_cast<uint32_t>(0x5eed + i)));
    }
    return runs;
}

SenderSettings settingsOf(SenderKind kind, int packetBytes) {
    SenderSettings settings;
    settings.kind = kind;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.frames = kFrames;
    settings.fps = kFps;
    settings.gop = kGop;
    settings.packetBytes = packetBytes;
    return settings;
}

// ---- every sender, no loss ---------------------------------------------------------------------

bool samePicture(const ReceivedPicture& picture, const std::string& reference) {
    return picture.bytes.size() == reference.size() &&
           std::equal(picture.bytes.begin(), picture.bytes.end(),
                      reinterpret_cast<const uint8_t*>(reference.data()));
}

TEST(VideoPeers, EveryIndependentSenderDecodesAsFfmpegDecodesTheSameStream) {
    const struct {
        SenderKind kind;
        int packetBytes;
        // Our decoders against ffmpeg's: every picture the same, or the
        // lowest mean and single PSNR accepted (our H.261 decoder rounds its
        // inverse transform otherwise than ffmpeg's, which drifts within a
        // group of pictures).
        bool exact;
        double meanPsnr;
        double lowestPsnr;
        // The packets the row is about: STAP-A and FU-A present (1), absent
        // (0) or not looked at (-1).
        int stapA;
        int fuA;
    } rows[] = {
        {SenderKind::FfmpegH264SingleNal, 1200, true, 99.0, 99.0, 0, 0},
        {SenderKind::FfmpegH264FuA, 500, true, 99.0, 99.0, -1, 1},
        {SenderKind::FfmpegH263Plus, 1200, true, 99.0, 99.0, -1, -1},
        {SenderKind::FfmpegH261, 1200, false, 65.0, 60.0, -1, -1},
        {SenderKind::GstH264StapA, 1200, true, 99.0, 99.0, 1, -1},
    };
    std::vector<SenderSettings> senders;
    for (const auto& row : rows) senders.push_back(settingsOf(row.kind, row.packetBytes));
    std::vector<std::future<RowRun>> runs = startAll(senders, std::vector<int>(senders.size(), 0));
    for (size_t r = 0; r < senders.size(); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(rtp_video_sender::kindName(row.kind));
        const RowRun run = runs[r].get();
        ASSERT_EQ("", run.failure);
        const Receive receive = receiveOf(row.kind);
        const rtp_video_sender::RtpMap map = rtp_video_sender::rtpMapOf(run.sdp);
        EXPECT_EQ(receive.payloadType, map.payloadType) << run.sdp;
        EXPECT_EQ(receive.encoding, map.encoding) << run.sdp;
        if (row.stapA >= 0) {
            EXPECT_EQ(row.stapA > 0, run.stapA > 0) << run.stapA;
        }
        if (row.fuA >= 0) {
            EXPECT_EQ(row.fuA > 0, run.fuA > 0) << run.fuA;
        }
        ASSERT_EQ(static_cast<size_t>(kFrames), run.reference.size());
        EXPECT_EQ(0u, run.refused);
        // The last picture waits for a start code that never comes.
        EXPECT_GE(run.pictures.size(), run.reference.size() - 1);
        EXPECT_LE(run.pictures.size(), run.reference.size());
        double sum = 0;
        double lowest = 99.0;
        int different = 0;
        for (size_t i = 0; i < run.pictures.size() && i < run.reference.size(); ++i) {
            EXPECT_EQ(kWidth, run.pictures[i].width) << i;
            EXPECT_EQ(kHeight, run.pictures[i].height) << i;
            const double psnr = psnrOf(run.pictures[i], run.reference[i]);
            sum += psnr;
            lowest = std::min(lowest, psnr);
            different += samePicture(run.pictures[i], run.reference[i]) ? 0 : 1;
        }
        const double mean =
            run.pictures.empty() ? 0.0 : sum / static_cast<double>(run.pictures.size());
        if (row.exact) {
            EXPECT_EQ(0, different);
        }
        EXPECT_GE(mean, row.meanPsnr);
        EXPECT_GE(lowest, row.lowestPsnr);
        // One stream, no loss: nothing to ask the sender for.
        EXPECT_EQ(0, run.fastUpdates);
        EXPECT_EQ(0, run.failedFrames);
        EXPECT_EQ(receive.codecClass, run.codecClass);
        // How long after its frame's last packet each picture was published
        // (the n-th picture belongs to the n-th frame without loss).
        std::vector<int64_t> delays;
        for (size_t i = 0; i < run.pictures.size() && i < run.markersMs.size(); ++i) {
            delays.push_back(run.pictures[i].atMs - run.markersMs[i]);
        }
        std::sort(delays.begin(), delays.end());
        const int64_t medianDelay = delays.empty() ? -1 : delays[delays.size() / 2];
        const int64_t longestDelay = delays.empty() ? -1 : delays.back();
        std::ostringstream figures;
        figures << rtp_video_sender::kindName(row.kind) << ": " << run.pictures.size() << "/"
                << run.reference.size() << " pictures, " << different
                << " differ from ffmpeg's, mean PSNR " << mean << " dB (lowest " << lowest << "), "
                << run.packets << " packets (" << run.stapA << " STAP-A, " << run.fuA << " FU-A), "
                << run.markersMs.size() << " frame ends, published " << medianDelay
                << " ms after the frame's last packet (median; longest " << longestDelay << "), "
                << run.fastUpdates << " fast updates, " << run.seconds << " s";
        std::printf("%s\n", figures.str().c_str());
        RecordProperty(rtp_video_sender::kindName(row.kind), figures.str());
    }
}

// ---- loss
// ----------------------------------------------------------------------------------------

// The chain takes every packet that arrives, so a damaged frame reaches the
// decoder; the sender sends a key frame every kGop pictures whatever is asked.
TEST(VideoPeers, AfterLossThePictureRecoversByTheSecondKeyFrame) {
    const struct {
        SenderKind kind;
        int packetBytes;
        int dropPerMille;
        // A picture that matches a reference picture this well is undamaged
        // (as the rows without loss found).
        double good;
    } rows[] = {
        {SenderKind::FfmpegH264FuA, 500, 10, 99.0},   {SenderKind::FfmpegH264FuA, 500, 50, 99.0},
        {SenderKind::FfmpegH263Plus, 1200, 10, 99.0}, {SenderKind::FfmpegH263Plus, 1200, 50, 99.0},
        {SenderKind::FfmpegH261, 1200, 10, 60.0},     {SenderKind::FfmpegH261, 1200, 50, 60.0},
    };
    std::vector<SenderSettings> senders;
    std::vector<int> drops;
    for (const auto& row : rows) {
        senders.push_back(settingsOf(row.kind, row.packetBytes));
        drops.push_back(row.dropPerMille);
    }
    std::vector<std::future<RowRun>> runs = startAll(senders, drops);
    for (size_t r = 0; r < senders.size(); ++r) {
        const auto& row = rows[r];
        const std::string name = std::string(rtp_video_sender::kindName(row.kind)) + " at " +
                                 std::to_string(row.dropPerMille / 10) + " % loss";
        SCOPED_TRACE(name);
        const RowRun run = runs[r].get();
        ASSERT_EQ("", run.failure);
        ASSERT_EQ(static_cast<size_t>(kFrames), run.reference.size());
        EXPECT_GT(run.dropped, 0u);
        EXPECT_EQ(0u, run.refused);
        const std::vector<Match> matches = matchInOrder(run, row.good);
        std::vector<bool> good(run.reference.size(), false);
        int damaged = 0;
        double lowest = 99.0;
        for (const Match& match : matches) {
            lowest = std::min(lowest, match.psnr);
            if (match.index < 0) {
                ++damaged;
            } else {
                good[static_cast<size_t>(match.index)] = true;
            }
        }
        // The longest run of reference pictures without a good picture of
        // ours (the last one waits for a start code that never comes).
        int longest = 0;
        int gap = 0;
        int goodCount = 0;
        for (size_t j = 0; j + 1 < good.size(); ++j) {
            gap = good[j] ? 0 : gap + 1;
            longest = std::max(longest, gap);
            goodCount += good[j] ? 1 : 0;
        }
        EXPECT_LE(longest, 2 * kGop);
        std::ostringstream figures;
        figures << name << ": " << run.dropped << " of " << run.dropped + run.forwarded
                << " packets lost, " << run.pictures.size() << " pictures published, " << goodCount
                << " of " << run.reference.size() - 1 << " reference pictures matched, " << damaged
                << " damaged pictures published (lowest " << lowest << " dB), longest gap "
                << longest << " pictures, " << run.fastUpdates << " fast updates, "
                << run.failedFrames << " failed frames, " << run.seconds << " s";
        std::printf("%s\n", figures.str().c_str());
        RecordProperty(name, figures.str());
    }
}

// ---- baresip as a video peer -------------------------------------------------------------------

// The video call with baresip comes with the video medium handler; its peer
// is ready: the video modules are loaded only when it is given video codecs.
TEST(VideoPeers, BaresipLoadsItsVideoModulesForAVideoPeer) {
    if (!BaresipPeer::available() || !BaresipPeer::videoAvailable()) {
        GTEST_SKIP() << "baresip with baresip-ffmpeg is not installed";
    }
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        std::string videoCodecs;
        Names codecs;
        Names sources;
        Names displays;
        Names filters;
    } rows[] = {
        {"video", "H264,H263", {"H264", "H263"}, {"fakevideo"}, {"fakevideo"}, {"snapshot"}},
        {"audio only", "", {}, {}, {}, {}},
    };
    const auto has = [](const Names& all, const std::string& name) {
        return std::find(all.begin(), all.end(), name) != all.end();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BaresipPeer::Settings settings;
        settings.videoCodecs = row.videoCodecs;
        BaresipPeer peer(settings);
        ASSERT_TRUE(peer.start()) << peer.output();
        EXPECT_TRUE(has(peer.registered("aucodec"), "PCMU/8000/1")) << peer.output();
        const Names codecs = peer.registered("vidcodec");
        EXPECT_EQ(row.codecs.empty(), codecs.empty()) << peer.output();
        for (const std::string& codec : row.codecs) EXPECT_TRUE(has(codecs, codec)) << codec;
        EXPECT_EQ(row.sources, peer.registered("vidsrc")) << peer.output();
        EXPECT_EQ(row.displays, peer.registered("vidisp")) << peer.output();
        EXPECT_EQ(row.filters, peer.registered("vidfilt")) << peer.output();
        peer.stop();
    }
}

}  // namespace
