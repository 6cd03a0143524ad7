// Received video from independent senders on loopback, through our video
// medium handler: ffmpeg sends H.264 (single NAL units, FU-A), H.263+ and
// H.261 from files it encoded first, and gst-launch-1.0 sends x264enc's
// stream with its parameter sets in STAP-A. Every picture the handler's
// decoder thread publishes is measured against ffmpeg's decode of exactly
// the stream that was sent. Through a relay that loses packets, no picture
// of a frame with a lost packet may be published, every loss asks for a fast
// update and the picture comes back by the second key frame (a plain ffmpeg
// sender never answers a fast update); a burst that fills the decoder queue
// empties it and the stream recovers at its next key frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "codec/Codec.h"
#include "media/tests/support/VideoReceiveChain.h"
#include "testbed/FreePorts.h"
#include "testbed/UdpLossRelay.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtpVideoSender.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/VideoTestPattern.h"

namespace {

using rtp_video_sender::RtpVideoSender;
using rtp_video_sender::SenderKind;
using rtp_video_sender::SenderSettings;
using video_chain_test::ArrivedPacket;
using video_chain_test::ReceivedPicture;
using video_chain_test::steadyMs;
using video_chain_test::VideoReceiveChain;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr int kFrames = 45;
constexpr int kFps = 30;
constexpr int kGop = 15;
// The senders' RTP clock is 90 kHz: one frame apart.
constexpr uint32_t kTicksPerFrame = 90000 / kFps;
constexpr int64_t kGridTicks = 3;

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
    std::vector<ArrivedPacket> arrived;
    int fastUpdates = 0;
    int failedFrames = 0;
    int codecClass = 0;
    uint64_t packets = 0;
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
    // The handler plays frames out 200 ms after they arrived.
    chain.waitQuiet(600, 5000);
    chain.stopReceiving();
    run.sdp = sender.sdp();
    const std::string reference = sender.referencePictures();
    for (size_t at = 0; at + kPictureBytes <= reference.size(); at += kPictureBytes) {
        run.reference.push_back(reference.substr(at, kPictureBytes));
    }
    run.pictures = chain.pictures();
    run.arrived = chain.arrived();
    run.fastUpdates = chain.fastUpdates();
    MediumVideoFrameStats rx;
    chain.handler().takeFrameStatistics(&rx, nullptr);
    run.failedFrames = rx.lostFrames;
    run.codecClass = rx.lastFrameCode;
    run.packets = chain.packets();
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

// The unimpaired H.264 stream (FU-A, 500-byte packets) that the burst and the
// marker tests feed to chains of their own again: sent once for the suite.
const RowRun& plainH264Stream() {
    static const RowRun run = runSender(settingsOf(SenderKind::FfmpegH264FuA, 500), 0, 0);
    return run;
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
        // One stream, no loss: nothing to ask the sender for (an emptied
        // decoder queue would have asked too).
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

// ---- loss ------------------------------------------------------------------------------------

// Whether a packet's payload begins a picture: for H.264 its first unit is a
// sequence parameter set or an access unit delimiter, or the first slice of a
// picture without parameter sets before it (these senders put them before
// every IDR picture); for H.263+ (RFC 2429) it starts with the picture start
// code; for H.261 (RFC 4587) its bits begin with the picture start code.
bool beginsPicture(SenderKind kind, const ArrivedPacket& packet) {
    const std::vector<uint8_t>& b = packet.bytes;
    const size_t at = packet.payloadAt;
    if (at == 0) return false;
    const auto byte = [&](size_t i) -> int { return at + i < b.size() ? b[at + i] : -1; };
    switch (kind) {
        case SenderKind::FfmpegH263Plus: {
            // P bit: the two zero bytes of the start code are implied.
            if (byte(0) < 0 || (byte(0) & 0x04) == 0) return false;
            const size_t skip = 2 + ((byte(0) & 0x02) ? 1 : 0) +
                                static_cast<size_t>(((byte(0) & 0x01) << 5) | (byte(1) >> 3));
            const int first = byte(skip);
            return first >= 0 && (first & 0xFC) == 0x80;
        }
        case SenderKind::FfmpegH261:
            return (byte(0) >> 5) == 0 && byte(4) == 0 && byte(5) == 1 && byte(6) >= 0 &&
                   (byte(6) & 0xF0) == 0;
        default: {
            int type = byte(0) & 0x1F;
            size_t slice = 1;
            if (type == 28) {  // FU-A: its start, the unit's own type
                if ((byte(1) & 0x80) == 0) return false;
                type = byte(1) & 0x1F;
                slice = 2;
            } else if (type == 24) {  // STAP-A: the first unit
                type = byte(3) & 0x1F;
                slice = 4;
            }
            if (type == 7 || type == 9) return true;
            // first_mb_in_slice is 0 when its Exp-Golomb code is a lone 1 bit.
            return type == 1 && byte(slice) >= 0 && (byte(slice) & 0x80) != 0;
        }
    }
}

// What the packets that arrived say about each frame sent (frames by RTP
// timestamp, one frame's ticks apart from the first packet's; the first
// frame's first packet is taken to have arrived).
enum class Fate {
    LOST,     // no packet arrived
    WHOLE,    // every packet arrived
    DAMAGED,  // some arrived, some were lost
    // Damaged, but the rule for a single missing packet before a new
    // timestamp takes the missing one for the end of the frame before and
    // keeps this one: the packet before the gap ended its frame, this frame
    // lost its first packet and nothing else.
    FIRST_PACKET_LOST,
};

struct FrameFates {
    std::vector<Fate> fates;
    // Whole frames that the assembly takes whatever happened before: the
    // packet before the first arrived (so no frame before is being
    // discarded when this one begins).
    std::vector<bool> followsInSequence;
    int gaps = 0;                // gaps in the sequence numbers arrived
    int gapsWithFastUpdate = 0;  // of them, where going in asked for a fast update
    bool consistent = true;      // every timestamp on the frame grid
};

FrameFates fatesOf(SenderKind kind, const std::vector<ArrivedPacket>& arrived, size_t frames) {
    FrameFates out;
    out.fates.assign(frames, Fate::LOST);
    out.followsInSequence.assign(frames, false);
    if (arrived.empty()) return out;
    const uint32_t first = arrived.front().timestamp;
    // One frame's ticks: the middle step between two timestamps (the H.261
    // file plays at 29.97 frames a second; ffmpeg rounds the others to a
    // tick either way of 3000).
    std::vector<uint32_t> steps;
    for (size_t k = 1; k < arrived.size(); ++k) {
        const uint32_t step = arrived[k].timestamp - arrived[k - 1].timestamp;
        if (step > 0 && step < (1u << 31)) steps.push_back(step);
    }
    std::sort(steps.begin(), steps.end());
    const uint32_t ticks = steps.empty() ? kTicksPerFrame : steps[steps.size() / 2];
    size_t i = 0;
    while (i < arrived.size()) {
        // ffmpeg rounds its timestamps: within a few ticks of the grid.
        const uint32_t offset = arrived[i].timestamp - first;
        const size_t frame = (offset + ticks / 2) / ticks;
        const int64_t off = static_cast<int64_t>(offset) - static_cast<int64_t>(frame * ticks);
        if (off < -kGridTicks || off > kGridTicks || frame >= frames) {
            out.consistent = false;
            return out;
        }
        const auto gapBefore = [&](size_t k) {
            return k == 0 ? 0
                          : static_cast<int16_t>(static_cast<uint16_t>(arrived[k].sequence -
                                                                       arrived[k - 1].sequence)) -
                                1;
        };
        size_t last = i;
        bool inner = false;
        while (last + 1 < arrived.size() && arrived[last + 1].timestamp == arrived[i].timestamp) {
            ++last;
            inner = inner || gapBefore(last) != 0;
        }
        const int before = gapBefore(i);
        const bool starts = (i > 0 && before == 0) || beginsPicture(kind, arrived[i]);
        const bool ends = arrived[last].marker;
        if (!inner && ends && starts) {
            out.fates[frame] = Fate::WHOLE;
        } else if (!inner && ends && before == 1 && arrived[i - 1].marker) {
            out.fates[frame] = Fate::FIRST_PACKET_LOST;
        } else {
            out.fates[frame] = Fate::DAMAGED;
        }
        out.followsInSequence[frame] = i > 0 && before == 0;
        for (size_t k = i; k <= last; ++k) {
            if (gapBefore(k) == 0) continue;
            ++out.gaps;
            if (arrived[k].fastUpdatesAfter > arrived[k].fastUpdatesBefore)
                ++out.gapsWithFastUpdate;
        }
        i = last + 1;
    }
    return out;
}

// The sender sends a key frame every kGop pictures whatever is asked.
TEST(VideoPeers, UnderLossNoDamagedFrameIsShownAndThePictureRecoversByTheSecondKeyFrame) {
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
        const FrameFates fates = fatesOf(row.kind, run.arrived, run.reference.size());
        ASSERT_TRUE(fates.consistent);
        // Every loss the handler saw asked the sender for a key frame.
        EXPECT_GT(fates.gaps, 0);
        EXPECT_EQ(fates.gaps, fates.gapsWithFastUpdate);
        EXPECT_GE(run.fastUpdates, fates.gaps);

        const std::vector<Match> matches = matchInOrder(run, row.good);
        std::vector<bool> good(run.reference.size(), false);
        // The pictures between two good ones (a picture of each reference
        // frame as good as undamaged) can only be of frames between them
        // that reached the decoder: whole frames (decoded over a reference
        // that a loss spoilt) and the frames the single-packet rule keeps.
        // More pictures than those frames are pictures of damaged frames.
        int damagedShown = 0;
        int badPictures = 0;
        int firstPacketLost = 0;
        double lowest = 99.0;
        int previousFrame = -1;
        int between = 0;
        const auto closeSpan = [&](int nextFrame) {
            int whole = 0;
            int kept = 0;
            for (int j = previousFrame + 1; j < nextFrame; ++j) {
                const Fate fate = fates.fates[static_cast<size_t>(j)];
                whole += fate == Fate::WHOLE ? 1 : 0;
                kept += fate == Fate::FIRST_PACKET_LOST ? 1 : 0;
            }
            EXPECT_LE(between, whole + kept)
                << "pictures after frame " << previousFrame << " before frame " << nextFrame;
            damagedShown += std::max(0, between - whole);
        };
        for (const Match& match : matches) {
            lowest = std::min(lowest, match.psnr);
            if (match.index < 0) {
                ++between;
                ++badPictures;
                continue;
            }
            // A good picture is never of a frame that lost packets (a key
            // frame without its first packet, a parameter set the decoder
            // had already, may still decode as sent).
            const Fate fate = fates.fates[static_cast<size_t>(match.index)];
            EXPECT_TRUE(fate == Fate::WHOLE || fate == Fate::FIRST_PACKET_LOST) << match.index;
            closeSpan(match.index);
            good[static_cast<size_t>(match.index)] = true;
            previousFrame = match.index;
            between = 0;
        }
        closeSpan(static_cast<int>(run.reference.size()));
        for (const Fate fate : fates.fates) firstPacketLost += fate == Fate::FIRST_PACKET_LOST;
        // A whole frame from a key frame on, every frame since taken in
        // sequence, is shown as sent: the damage is dropped up to the next
        // frame boundary, not further (the last picture waits for a start
        // code that never comes).
        int clean = 0;
        bool spotless = false;
        for (size_t j = 0; j + 1 < run.reference.size(); ++j) {
            const bool taken =
                fates.fates[j] == Fate::WHOLE && (j == 0 || fates.followsInSequence[j]);
            spotless = taken && (j % kGop == 0 || spotless);
            if (!spotless) continue;
            ++clean;
            EXPECT_TRUE(good[j]) << "frame " << j << " came whole after a clean key frame";
        }
        // The longest run of reference pictures without a good picture. It
        // ends by the second key frame, one more for every key frame inside
        // it that lost packets itself (this sender never answers a fast
        // update with a key frame of its own).
        int longest = 0;
        int gap = 0;
        int damagedKeyFrames = 0;
        int goodCount = 0;
        for (size_t j = 0; j + 1 < good.size(); ++j) {
            if (good[j]) {
                gap = 0;
                damagedKeyFrames = 0;
            } else {
                ++gap;
                if (j % kGop == 0 && fates.fates[j] != Fate::WHOLE) ++damagedKeyFrames;
            }
            longest = std::max(longest, gap);
            EXPECT_LE(gap, (2 + damagedKeyFrames) * kGop) << "no good picture up to frame " << j;
            goodCount += good[j] ? 1 : 0;
        }
        int damagedFrames = 0;
        for (const Fate fate : fates.fates) damagedFrames += fate != Fate::WHOLE;
        std::ostringstream figures;
        figures << name << ": " << run.dropped << " of " << run.dropped + run.forwarded
                << " packets lost in " << fates.gaps << " gaps, " << damagedFrames
                << " frames damaged or lost (" << firstPacketLost << " only their first packet), "
                << run.pictures.size() << " pictures published, " << goodCount << " of "
                << run.reference.size() - 1 << " as sent (" << clean << " required), "
                << badPictures << " others (lowest " << lowest << " dB), " << damagedShown
                << " of them pictures of damaged frames, longest gap " << longest << " pictures, "
                << run.fastUpdates << " fast updates asked for, " << run.failedFrames
                << " failed frames, " << run.seconds << " s";
        std::printf("%s\n", figures.str().c_str());
        RecordProperty(name, figures.str());
    }
}

// ---- a burst that fills the decoder queue -------------------------------------------------------

// The packets, with sequence numbers and timestamps moved on by `repeat`
// times the stream's length (so that repetitions follow one another).
std::vector<std::vector<uint8_t>> repeated(const std::vector<ArrivedPacket>& stream, int repeat) {
    std::vector<std::vector<uint8_t>> out;
    const auto seqShift = static_cast<uint16_t>(stream.size() * static_cast<size_t>(repeat));
    const uint32_t tsShift =
        static_cast<uint32_t>(kFrames) * kTicksPerFrame * static_cast<uint32_t>(repeat);
    for (const ArrivedPacket& packet : stream) {
        std::vector<uint8_t> bytes = packet.bytes;
        const auto sequence = static_cast<uint16_t>(packet.sequence + seqShift);
        const uint32_t timestamp = packet.timestamp + tsShift;
        bytes[2] = static_cast<uint8_t>(sequence >> 8);
        bytes[3] = static_cast<uint8_t>(sequence);
        for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<uint8_t>(timestamp >> (24 - 8 * k));
        out.push_back(std::move(bytes));
    }
    return out;
}

// Frames come in faster than they play out (held up to 200 ms after their
// time): the decoder queue fills, the frame that does not fit empties it, the
// rest of that frame is dropped, a fast update is asked for, and the stream
// shows as sent again from its next key frame.
TEST(VideoPeers, ABurstThatFillsTheDecoderQueueEmptiesItAndTheStreamRecovers) {
    constexpr int kManyPackets = 50;
    const RowRun& sent = plainH264Stream();
    ASSERT_EQ("", sent.failure);
    ASSERT_EQ(static_cast<size_t>(kFrames), sent.reference.size());
    ASSERT_FALSE(sent.arrived.empty());
    ASSERT_EQ(0, sent.fastUpdates);
    size_t streamBytes = 0;
    for (const ArrivedPacket& packet : sent.arrived) streamBytes += packet.bytes.size();
    // One repetition fits the queue: the last one must play out untouched.
    ASSERT_LT(streamBytes + 4 * sent.arrived.size(),
              static_cast<size_t>(PacketsQRTP::kVideoRingBytes));
    ASSERT_LT(sent.arrived.size(), static_cast<size_t>(PacketsQRTP::kVideoMaxPackets));

    const Receive receive = receiveOf(SenderKind::FfmpegH264FuA);
    VideoReceiveChain chain(receive.capabilityType, receive.payloadType, receive.h263Level);
    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
    // The burst: repetitions at once until one empties the queue.
    int repeat = 0;
    size_t emptiedAt = 0;
    for (; repeat < 8 && emptiedAt == 0; ++repeat) {
        for (const std::vector<uint8_t>& bytes : repeated(sent.arrived, repeat)) {
            chain.onRtpPacket(bytes.data(), static_cast<int>(bytes.size()));
        }
        const std::vector<ArrivedPacket> arrived = chain.arrived();
        // The decoder takes the queue a frame at a time at its playout
        // time: only emptying drops it from many packets to none at once.
        for (size_t k = 1; k < arrived.size() && emptiedAt == 0; ++k) {
            if (arrived[k].queuedAfter == 0 && arrived[k - 1].queuedAfter >= kManyPackets) {
                emptiedAt = k;
            }
        }
    }
    ASSERT_GT(emptiedAt, 0u) << "the queue never filled";
    EXPECT_GE(log.count("Decoder queue saturation. Dropping frame."), 1);
    EXPECT_GE(log.count("Emptying decoder queue."), 1);
    const std::vector<ArrivedPacket> burst = chain.arrived();
    const ArrivedPacket& emptying = burst[emptiedAt];
    const ArrivedPacket& before = burst[emptiedAt - 1];
    // Full: the frame that ended with the packet before did not fit, by
    // its packets or its bytes.
    EXPECT_TRUE(before.queuedAfter > PacketsQRTP::kVideoMaxPackets * 9 / 10 ||
                before.queuedBytesAfter > PacketsQRTP::kVideoRingBytes * 9 / 10)
        << before.queuedAfter << " packets, " << before.queuedBytesAfter << " bytes";
    EXPECT_TRUE(emptying.discardingAfter);
    EXPECT_GT(emptying.fastUpdatesAfter, emptying.fastUpdatesBefore);
    // Discarding ends at the next frame boundary; then frames go in again.
    size_t resumed = 0;
    for (size_t k = emptiedAt + 1; k < burst.size() && resumed == 0; ++k) {
        if (!burst[k].discardingAfter) resumed = k;
    }
    ASSERT_GT(resumed, 0u);
    for (size_t k = emptiedAt + 1; k < resumed; ++k) {
        EXPECT_EQ(0, burst[k].queuedAfter) << k;
        EXPECT_EQ(emptying.timestamp, burst[k].timestamp) << k;
    }
    EXPECT_TRUE(burst[resumed].marker || burst[resumed].timestamp != emptying.timestamp);
    EXPECT_GT(burst.back().queuedAfter, 0);
    // Played out; then one repetition more, which fits.
    chain.waitQuiet(600, 15000);
    const size_t shownBefore = chain.pictures().size();
    for (const std::vector<uint8_t>& bytes : repeated(sent.arrived, repeat)) {
        chain.onRtpPacket(bytes.data(), static_cast<int>(bytes.size()));
    }
    chain.waitQuiet(600, 5000);
    const std::vector<ReceivedPicture> pictures = chain.pictures();
    // A frame's marker ends its last unit: every picture of this repetition
    // shows, its last one without waiting for a start code that never comes.
    const size_t shown = kFrames;
    ASSERT_GE(pictures.size(), shownBefore + shown);
    EXPECT_LE(pictures.size(), shownBefore + shown);
    int different = 0;
    for (size_t i = 0; i < shown; ++i) {
        different += samePicture(pictures[pictures.size() - shown + i], sent.reference[i]) ? 0 : 1;
    }
    EXPECT_EQ(0, different);
    const std::vector<ArrivedPacket> all = chain.arrived();
    std::printf(
        "burst: %zu packets (%zu bytes) a repetition, %d repetitions at once; the queue held %d "
        "packets (%d bytes) when it was emptied at packet %zu; discarding to packet %zu; %zu "
        "pictures during the burst, %zu after, %d differ; %d fast updates\n",
        sent.arrived.size(), streamBytes, repeat, before.queuedAfter, before.queuedBytesAfter,
        emptiedAt, resumed, shownBefore, pictures.size() - shownBefore, different,
        chain.fastUpdates());
}

// ---- a frame ends at its marker
// ------------------------------------------------------------------

// A frame's last packet carries the marker bit: its picture is published at
// its playout time, without waiting for the next frame's start code, which
// here never comes (each frame goes in only after the one before it showed).
TEST(VideoPeers, EachFrameIsPublishedAtItsMarkerWithoutTheNextFrame) {
    constexpr int kFramesTried = 3;
    // Playout delay, then decoding and publishing on a loaded machine.
    constexpr int64_t kPublishBoundMs = PacketsQRTP::kVideoDefaultDelayMs + 250;
    const RowRun& sent = plainH264Stream();
    ASSERT_EQ("", sent.failure);
    const Receive receive = receiveOf(SenderKind::FfmpegH264FuA);
    VideoReceiveChain chain(receive.capabilityType, receive.payloadType, receive.h263Level);
    size_t next = 0;
    for (int frame = 0; frame < kFramesTried; ++frame) {
        SCOPED_TRACE(frame);
        int64_t markerMs = 0;
        for (; next < sent.arrived.size() && markerMs == 0; ++next) {
            const ArrivedPacket& packet = sent.arrived[next];
            chain.onRtpPacket(packet.bytes.data(), static_cast<int>(packet.bytes.size()));
            if (packet.marker) markerMs = steadyMs();
        }
        ASSERT_NE(0, markerMs);
        std::vector<ReceivedPicture> pictures;
        while (pictures.empty() && steadyMs() - markerMs < 4 * kPublishBoundMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pictures = chain.pictures();
        }
        ASSERT_EQ(1u, pictures.size()) << "the frame waited for the next one";
        EXPECT_LE(pictures[0].atMs - markerMs, kPublishBoundMs);
        EXPECT_GT(pictures[0].width, 0);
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
