// The transmit path and the RTCP the session builds: pacing, RTCP ahead of
// media, protection failures, write failures, the presentation rate window,
// feedback requests and the periodic reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtcpRR.h"
#include "rtp/packet/PacketRtcpSR.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "testsupport/LogCapture.h"

namespace {

using rtp_test::makeRtp;
using rtp_test::splitCompound;
using Bytes = std::vector<unsigned char>;

// LogCapture is opened on this name, so it has to be the channel the session logs under; with
// another name the key test would count no lines.
constexpr const char* kSessionLog = "libquenbitrtp.RtpSession";

// Decodes the built bytes so the packet's fields are filled in before it is handed over. This
// queues and writes nothing: a test has to run transmit work afterwards to see the packet leave. A
// failed ASSERT here ends the helper, not the calling test.
void queueRtp(RtpSession* session, uint16_t sn, int payloadLength = 160) {
    Bytes bytes = makeRtp(sn, sn * 160u, 0x1111, 0, payloadLength);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.decode();
    ASSERT_EQ(RtpSession::ERROR_NO_ERROR, session->sendRtpPacket(rtp));
}

// Eight bytes are the RTCP header plus the sender SSRC, so this is a receiver report without
// report blocks, the smallest valid one.
void queueRtcp(RtpSession* session, uint32_t ssrc) {
    Bytes bytes(8);
    PacketRtcpRR rr(bytes.data(), 8);
    rr.setSsrc(ssrc);
    ASSERT_EQ(8, rr.encode());
    ASSERT_EQ(RtpSession::ERROR_NO_ERROR, session->sendRtcpPacket(rr, RtpSession::DIR_SRC));
}

// Runs only the transmit work of a at its current time.
void transmit(SessionPair& pair) {
    // One time value serves both the claim and the work, and the clock is not moved here. Callers
    // advance it themselves, which lets them check what leaves at one exact millisecond.
    const uint32_t now = pair.a->nowMs();
    if (pair.a->claimWork(RtpSession::WORK_TRANSMIT, now)) {
        pair.a->processWork(RtpSession::WORK_TRANSMIT, now);
    }
}

TEST(RtpSessionTransmit, PacingSendsTwoPerMillisecond) {
    SessionPair pair;
    for (uint16_t sn = 0; sn < 10; ++sn) queueRtp(pair.a, sn);
    // Due T, T, T+1, T+1 ... T+4, T+4: a packet due at T leaves from T+1 on.
    std::vector<int> writes;
    // Six steps cover ten packets: step 0 writes nothing, then two leave at each of the five steps
    // after it. The recorded counts are running totals, not writes per step.
    for (int step = 0; step <= 5; ++step) {
        transmit(pair);
        writes.push_back(pair.a->getRtpWrites());
        pair.a->advance(1);
    }
    EXPECT_EQ((std::vector<int>{0, 2, 4, 6, 8, 10}), writes);
    EXPECT_EQ(10, pair.a->getCurrentStats().txRtpPacketsCount);
}

TEST(RtpSessionTransmit, RtcpDoesNotWaitBehindMedia) {
    SessionPair pair("VIDEO", "VIDEO");
    for (uint16_t sn = 0; sn < 50; ++sn) queueRtp(pair.a, sn);
    queueRtcp(pair.a, pair.a->getLocalSsrc());
    // The clock has not moved since queueing, so even the first media packet is not due out yet,
    // while the RTCP queued behind 50 of them leaves in this very pass.
    transmit(pair);
    EXPECT_EQ(1, pair.a->getRtcpWrites());
    EXPECT_EQ(0, pair.a->getRtpWrites());
}

TEST(RtpSessionTransmit, SessionSsrcReplacesTheSenders) {
    SessionPair pair;
    queueRtp(pair.a, 1);
    // A packet queued at T leaves from T+1 on, so a single millisecond would sit right on the
    // edge.
    pair.run(2);
    const auto wire = pair.a->takeRtp();
    ASSERT_EQ(1u, wire.size());
    // The packet was built with SSRC 0x1111; the wire carries the session's own. Twelve bytes are
    // the fixed RTP header, which is enough to read the SSRC.
    EXPECT_EQ(pair.a->getLocalSsrc(), PacketRtp::peekSsrc(wire[0].data(), 12));
}

// Media waits for the sending key up to its bound, then is dropped and
// counted; none of it leaves in clear.
TEST(RtpSessionTransmit, WithoutKeyNothingLeavesInClear) {
    SessionPair pair("VIDEO", "VIDEO");
    pair.a->setSrtpOn(true);
    LogCapture log(kSessionLog, UniLogger::LEVEL_ERROR);
    // Queues three groups of 100, 100 and 1 packets. The 60 ms after each full group exceed the 50
    // ms that 100 packets take at two per millisecond.
    for (int burst = 0; burst < 201; ++burst) {
        queueRtp(pair.a, static_cast<uint16_t>(burst));
        if (burst % 100 == 99) pair.run(60);
    }
    pair.run(60);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    // About 180 ms have passed, well inside the key wait, so the packets are still held: neither
    // written nor counted as dropped.
    EXPECT_EQ(0, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
    // Waiting the whole bound again, on top of the time already run, takes even the last packet
    // queued past its limit.
    pair.run(RtpSession::kKeyWaitVideoMs);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    EXPECT_EQ(201, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
    // A packet dropped for want of a key counts as an encryption drop and must not show up as a
    // send error as well.
    EXPECT_EQ(0, pair.a->getCurrentStats().txUdpDroppedSendErrorCount);
    // 201 drops give three lines, so the message is not logged once per packet.
    EXPECT_EQ(3, log.count("packets that waited 1000 ms for the sending key"));
    // What still waits when the session closes is counted too.
    queueRtp(pair.a, 300);
    queueRtp(pair.a, 301);
    pair.run(2);
    // Closing comes long before the key wait of these two ends, so it is the close that adds them:
    // 201 + 2 = 203.
    pair.a->close();
    EXPECT_EQ(0, pair.a->getRtpWrites());
    EXPECT_EQ(203, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
}

TEST(RtpSessionTransmit, WriteFailureIsRetriedNextMillisecond) {
    SessionPair pair;
    pair.a->setWriteResult(-1);
    queueRtp(pair.a, 1);
    pair.run(3);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    // The failing write is tried again as time passes, so the error count is a lower bound and not
    // an exact number.
    EXPECT_GE(pair.a->getCurrentStats().txUdpWriteErrorCount, 1);
    pair.a->setWriteResult(0);
    // Nothing is queued again: the packet that failed before is the one that now goes out, and it
    // reaches the peer once.
    pair.run(2);
    EXPECT_EQ(1, pair.a->getRtpWrites());
    EXPECT_EQ(1u, pair.listenerB.rtp().size());
}

TEST(RtpSessionTransmit, UnknownPeerDropsTheEntry) {
    SessionPair pair;
    // Unlike a failing write, a missing peer is not retried. The entry costs one write error and
    // is gone, so restoring the peer later sends nothing.
    pair.a->setPeer(nullptr);
    queueRtp(pair.a, 1);
    pair.run(3);
    pair.a->setPeer(pair.b);
    pair.run(3);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    EXPECT_EQ(1, pair.a->getCurrentStats().txUdpWriteErrorCount);
}

TEST(RtpSessionTransmit, StaleEntriesArePurged) {
    SessionPair pair;
    pair.a->setWriteResult(-1);
    queueRtp(pair.a, 1);
    // Writes fail the whole time, and within 210 ms the entry is given up and counted once. Making
    // writes work again afterwards shows that nothing was left in the queue.
    pair.run(210);
    EXPECT_EQ(1, pair.a->getCurrentStats().txUdpDroppedSendErrorCount);
    pair.a->setWriteResult(0);
    pair.run(3);
    EXPECT_EQ(0, pair.a->getRtpWrites());
}

TEST(RtpSessionTransmit, PresentationBurstIsSpreadOut) {
    SessionPair pair("VIDEO_H239", "VIDEO_H239");
    for (uint16_t sn = 0; sn < 40; ++sn) queueRtp(pair.a, sn, 1000);
    std::vector<int> perMs;
    for (int ms = 0; ms < 200; ++ms) {
        const int before = pair.a->getRtpWrites();
        transmit(pair);
        // The write counter is cumulative, so the difference around one transmit pass is what left
        // in that millisecond.
        perMs.push_back(pair.a->getRtpWrites() - before);
        pair.a->advance(1);
    }
    EXPECT_EQ(40, pair.a->getRtpWrites());
    int most = 0;
    // Slides a 15 ms window over all start positions, the last one at 185, and keeps the fullest.
    // The upper limit catches bursts that straddle fixed window borders; the lower limit catches
    // pacing that is slower than it needs to be.
    for (size_t start = 0; start + 15 <= perMs.size(); ++start) {
        int inWindow = 0;
        for (size_t i = start; i < start + 15; ++i) inWindow += perMs[i];
        most = std::max(most, inWindow);
    }
    EXPECT_LE(most, 11);
    EXPECT_GE(most, 10);
}

// --- feedback requests -------------------------------------------------------

TEST(RtpSessionFeedback, ReducedSizePliTravelsAlone) {
    SessionPair pair;
    pair.a->setReducedSize(true);
    ASSERT_TRUE(pair.a->sendFastUpdate(1));
    // The request is written during the call, without running the clock. Taking the datagrams also
    // empties the record, so the second take below sees just the second request.
    auto sent = pair.a->takeRtcp();
    ASSERT_EQ(1u, sent.size());
    auto parts = splitCompound(sent[0].bytes);
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(PacketRtcp::PT_PSFB, parts[0].packetType);
    EXPECT_EQ(RtpSession::DIR_SRC, sent[0].direction);

    // Without reduced size the PLI follows an RR and the SDES.
    pair.a->setReducedSize(false);
    ASSERT_TRUE(pair.a->sendFastUpdate(1));
    sent = pair.a->takeRtcp();
    ASSERT_EQ(1u, sent.size());
    parts = splitCompound(sent[0].bytes);
    ASSERT_EQ(3u, parts.size());
    EXPECT_EQ(PacketRtcp::PT_RR, parts[0].packetType);
    EXPECT_EQ(PacketRtcp::PT_SDES, parts[1].packetType);
    EXPECT_EQ(PacketRtcp::PT_PSFB, parts[2].packetType);
    pair.run(2);
    EXPECT_EQ((std::vector<int>{1, 1}), pair.listenerB.fastUpdates());
}

TEST(RtpSessionFeedback, FirIsWrittenFiveTimesWithOneSequenceNumber) {
    SessionPair pair;
    ASSERT_TRUE(pair.a->sendFastUpdate(2));
    ASSERT_TRUE(pair.a->sendFastUpdate(2));
    const auto sent = pair.a->takeRtcp();
    ASSERT_EQ(10u, sent.size());
    std::vector<int> sequences;
    for (const auto& datagram : sent) {
        const auto parts = splitCompound(datagram.bytes);
        ASSERT_EQ(3u, parts.size());
        EXPECT_EQ(4, parts[2].format);
        // In the feedback packet 12 bytes of header and two SSRCs come first, then the 4-byte SSRC
        // of the FIR entry, which puts its sequence number at byte 16.
        sequences.push_back(datagram.bytes[static_cast<size_t>(parts[2].offset) + 16]);
    }
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}), sequences);
    // The peer passes each request on once.
    pair.run(2);
    // The five copies share a number, so the peer treats them as one request; the second call's
    // new number makes it a second request. Ten datagrams thus give two notifications.
    EXPECT_EQ((std::vector<int>{2, 2}), pair.listenerB.fastUpdates());
    EXPECT_FALSE(pair.a->sendFastUpdate(0));
}

TEST(RtpSessionFeedback, TmmbrIsWrittenFiveTimes) {
    SessionPair pair;
    ASSERT_TRUE(pair.a->sendTmmbr(384000, 40));
    EXPECT_EQ(5u, pair.a->takeRtcp().size());
    EXPECT_EQ(384000u, pair.a->getCurrentStats().txRtcpLastRequestChangeBitrate.get());
    // With every write failing the call reports failure instead of claiming the request went out.
    pair.a->setWriteResult(-1);
    EXPECT_FALSE(pair.a->sendTmmbr(384000, 40));
}

TEST(RtpSessionFeedback, ReceiverReportCarriesTheGivenBlocks) {
    SessionPair pair;
    // Room for two report blocks of 24 bytes each, laid end to end as they are in the report.
    Bytes blocks(48);
    for (int i = 0; i < 2; ++i) {
        RtcpReportBlock block;
        block.setSsrc(0x100u + static_cast<uint32_t>(i));
        block.encode(blocks.data() + 24 * i, 24);
    }
    EXPECT_EQ(0, pair.a->sendReceiverReport(blocks.data(), 48));
    const auto sent = pair.a->takeRtcp();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(RtpSession::DIR_ANY, sent[0].direction);
    // The low five bits of the first RTCP byte hold the number of report blocks.
    EXPECT_EQ(2, sent[0].bytes[0] & 0x1F);
    pair.a->setWriteResult(-3);
    // The caller gets the write's own error code, not a general failure value.
    EXPECT_EQ(-3, pair.a->sendReceiverReport(blocks.data(), 48));
}

// --- tick and reports ----------------------------------------------------------

TEST(RtpSessionReports, OneAddressGetsOneSenderReport) {
    SessionPair pair;
    queueRtp(pair.a, 1);
    queueRtp(pair.b, 1);
    // Both sides have to send first: a needs sent media for a sender report and received media for
    // the block about b.
    pair.run(3);
    // Discards RTCP written so far, so that what is taken after the tick comes from the tick
    // alone.
    pair.a->takeRtcp();
    pair.a->onTimer();
    const auto sent = pair.a->takeRtcp();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(RtpSession::DIR_DST, sent[0].direction);
    const auto parts = splitCompound(sent[0].bytes);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(PacketRtcp::PT_SR, parts[0].packetType);
    EXPECT_EQ(1, parts[0].format);  // the block about b's stream
    EXPECT_EQ(PacketRtcp::PT_SDES, parts[1].packetType);
    // No SR received yet: last SR and its delay are 0.
    PacketRtcpSR sr(const_cast<unsigned char*>(sent[0].bytes.data()), parts[0].size);
    ASSERT_GT(sr.decode(), 0);
    EXPECT_EQ(pair.b->getLocalSsrc(), sr.getReportBlock(0).getSsrc());
    EXPECT_EQ(0u, sr.getReportBlock(0).getLastSr());
    EXPECT_EQ(0u, sr.getReportBlock(0).getDelaySinceLastSr());
    EXPECT_EQ(1u, sr.getSenderPacketCount());
    // The octet count covers payload only: 160 bytes, without the 12-byte RTP header.
    EXPECT_EQ(160u, sr.getSenderOctetCount());
}

TEST(RtpSessionReports, SeparateAddressesGetReceiverAndSenderReports) {
    SessionPair pair;
    DSocketAddr destination;
    // Both addresses share the same host, so the differing port is enough to make the session
    // report to them separately.
    destination.setIPv4(0x7F000001u, 40002);
    DSocketAddr source;
    source.setIPv4(0x7F000001u, 40004);
    pair.a->setReportAddresses(destination, source);
    queueRtp(pair.a, 1);
    pair.run(3);
    pair.a->takeRtcp();
    pair.a->onTimer();
    const auto sent = pair.a->takeRtcp();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(RtpSession::DIR_SRC, sent[0].direction);
    EXPECT_EQ(PacketRtcp::PT_RR, splitCompound(sent[0].bytes)[0].packetType);
    EXPECT_EQ(RtpSession::DIR_DST, sent[1].direction);
    EXPECT_EQ(PacketRtcp::PT_SR, splitCompound(sent[1].bytes)[0].packetType);
    // The peer has sent nothing in this test, so there is no stream to report on and the sender
    // report carries no block.
    EXPECT_EQ(0, splitCompound(sent[1].bytes)[0].format);

    // Nothing sent yet: only the receiver report.
    SessionPair quiet;
    quiet.a->onTimer();
    const auto reports = quiet.a->takeRtcp();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(PacketRtcp::PT_RR, splitCompound(reports[0].bytes)[0].packetType);
}

TEST(RtpSessionReports, SessionsWithoutSocketsSendNoReports) {
    auto* emulated = new LoopbackRtpSession(nullptr, "AUDIO", RtpSession::KIND_EMULATED);
    emulated->setFakeNow(1000);
    auto* peer = new LoopbackRtpSession(nullptr, "AUDIO");
    LoopbackRtpSession::connect(emulated, peer);
    emulated->onTimer();
    emulated->close();
    // Checked after the close, so this covers RTCP from the tick as well as from closing.
    EXPECT_EQ(0, emulated->getRtcpWrites());
    peer->close();
    // Each session points at the other, so both links are cut before either one is released.
    emulated->setPeer(nullptr);
    peer->setPeer(nullptr);
    emulated->release();
    peer->release();
}

TEST(RtpSessionReports, TickTurnsTheLastSecondIntoLossPercentages) {
    SessionPair pair;
    // Fed straight into the receiver with number 3 left out: four packets arrive and one is
    // missing, which makes 1 / 5 = 20 %.
    for (uint16_t sn : {1, 2, 4, 5}) {
        const Bytes bytes = makeRtp(sn, sn * 160u, 0x42);
        pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
    }
    // Past the gap wait, the reordering window and the time a repair could
    // still take: 3 counts lost.
    pair.run(RtpSession::kGapWaitRepairMs + 1);
    // Two ticks are needed: the first closes the second that holds the loss, and the next one
    // turns that record into percentages. Nothing arrives between them, so the last-second record
    // read at the end is empty although the percentage is 20.
    pair.b->onTimer();
    pair.advance(1000);
    pair.b->onTimer();
    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_DOUBLE_EQ(20.0, stats.rxRtpPacketsLostPercentage);
    EXPECT_DOUBLE_EQ(20.0, stats.rxRtpPacketsLostPercentageAfterNack);
    const RtpStats last = pair.b->getLastSecondStats();
    EXPECT_EQ(0, last.rxRtpPacketsCount);
}

}  // namespace
