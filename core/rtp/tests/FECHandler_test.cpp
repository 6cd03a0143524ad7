// The FEC handler of a session: the KV negotiation (FEC_HELLO exchange,
// FEC_START and FEC_STOP with transaction ids and resends), the answers to KV
// requests, loss reports turned into NACKs, the send-side grouping and the
// receive ring. Sessions run on fake clocks and their ticks are driven here.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/shared/RtpStats.h"
#include "support/FecTestSupport.h"
#include "testsupport/LogCapture.h"

namespace {

using fec_test::FecPair;
using fec_test::Kv;
using fec_test::kvMessagesOf;

constexpr const char* kCategory = "libquenbitrtp.FECHandler";

int feed(RtpSession* session, const std::vector<unsigned char>& message) {
    return session->getFecHandler()->onKvPacket(message.data(), static_cast<int>(message.size()),
                                                session->nowMs(), static_cast<int>(message.size()));
}

// Queues media packets first..last (except the skipped ones), one a
// millisecond, and lets the sessions run until they are sent and received.
void sendMedia(FecPair& fec, int first, int last, const std::set<int>& skipped = {}) {
    for (int sn = first; sn <= last; ++sn) {
        if (skipped.count(sn) != 0) continue;
        auto bytes =
            rtp_test::makeRtp(static_cast<uint16_t>(sn), 3000u * sn, 0, 96, 80 + (sn * 13) % 100);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.decode();
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, fec.pair.a->sendRtpPacket(rtp));
        fec.pair.run(1);
    }
    fec.pair.run(5);
}

// The sequence numbers of the FEC packets a session wrote, with the number of
// the media packet each one followed.
struct SentFec {
    std::vector<unsigned char> bytes;
    int after;
};

std::vector<SentFec> fecPacketsSent(LoopbackRtpSession* session) {
    std::vector<SentFec> found;
    int previous = -1;
    for (auto& bytes : session->takeRtp()) {
        if ((bytes[1] & 0x7F) == FECHandler::kOwnFecPayloadType) {
            found.push_back({bytes, previous});
        } else {
            previous = rtp_test::readU16(bytes, 2);
        }
    }
    return found;
}

}  // namespace

TEST(FECHandler, HelloExchangeEntersKvModeOnBothSides) {
    LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
    FecPair fec;
    EXPECT_EQ(fec.fecA()->getMode(), FECHandler::MODE_UNKNOWN);
    fec.pair.a->onRtcpAddressChanged();
    fec.pair.b->onRtcpAddressChanged();
    EXPECT_EQ(fec.listenerA.modes(), std::vector<int>{0});

    for (int tick = 0; tick < 3; ++tick) fec.tickBoth();
    EXPECT_TRUE(fec.pair.a->takeRtcp().empty());  // counting down
    EXPECT_EQ(log.count("Sending KV FEC_HELLO request tranId=1.", UniLogger::LEVEL_INFO), 2);
    EXPECT_EQ(fec.fecA()->getPendingCommand(), PacketRtcpAPP_KV_FEC::FEC_HELLO);

    fec.fecA()->onTick();  // A's FEC_HELLO; B answers it and starts its own
    const auto sent = fec.pair.a->takeRtcp();
    ASSERT_EQ(sent.size(), 1u);
    const auto parts = rtp_test::splitCompound(sent[0].bytes);
    ASSERT_EQ(parts.size(), 3u);  // behind the feedback prefix: RR, SDES, KV
    EXPECT_EQ(parts[0].packetType, PacketRtcp::PT_RR);
    EXPECT_EQ(parts[1].packetType, PacketRtcp::PT_SDES);
    EXPECT_EQ(sent[0].direction, RtpSession::DIR_ANY);
    const std::vector<unsigned char> kvBytes(sent[0].bytes.begin() + parts[2].offset,
                                             sent[0].bytes.end());
    const std::vector<unsigned char> expectedHello = {0x80, 204, 0,    6, 0, 0,  0,  0, 'K', 'V',
                                                      0,    0,   0x28, 0, 0, 4,  0,  1, 0,   0,
                                                      0,    0,   0,    3, 1, 29, 10, 0};
    std::vector<unsigned char> masked = kvBytes;
    std::fill(masked.begin() + 4, masked.begin() + 8, 0);  // the SSRC
    EXPECT_EQ(masked, expectedHello);
    EXPECT_EQ(rtp_test::readU32(kvBytes, 4), fec.pair.a->getLocalSsrc());
    EXPECT_EQ(log.count("KV FEC_HELLO sent, tranId=1.", UniLogger::LEVEL_INFO), 1);

    EXPECT_EQ(fec.fecA()->getMode(), FECHandler::MODE_KV);
    EXPECT_TRUE(fec.fecA()->isHelloAcknowledged());
    EXPECT_FALSE(fec.fecA()->isHelloReceived());
    EXPECT_TRUE(fec.fecB()->isHelloReceived());
    EXPECT_EQ(fec.fecB()->getPendingTransactionId(), 2);  // B's retried HELLO
    const auto answers = kvMessagesOf(fec.pair.b->takeRtcp());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].response);
    EXPECT_EQ(answers[0].type, 4);
    EXPECT_EQ(answers[0].transactionId, 1);

    fec.fecB()->onTick();
    for (FECHandler* handler : {fec.fecA(), fec.fecB()}) {
        EXPECT_EQ(handler->getMode(), FECHandler::MODE_KV);
        EXPECT_EQ(handler->getReceiveLayer(), 2);
        EXPECT_EQ(handler->getTransmitLayer(), 2);
        EXPECT_TRUE(handler->isHelloReceived());
        EXPECT_TRUE(handler->isHelloAcknowledged());
        EXPECT_EQ(handler->getPendingCommand(), FECHandler::REQUEST_NONE);
        EXPECT_EQ(handler->getPeerVersion(), 1);
        EXPECT_EQ(handler->getWindow(), 10);
        EXPECT_EQ(handler->getTxPayloadType(), 29);
        EXPECT_EQ(std::string(handler->describe().c_str()).rfind(" FEC[KVv1]"),
                  handler->describe().length() - 10);
    }
    EXPECT_TRUE(fec.pair.a->isFecActive());
    EXPECT_EQ(fec.listenerA.modes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(fec.listenerB.modes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(log.count("Received KV FEC_HELLO request, setting KV mode: v=1, pt=29, win=10."), 2);
    EXPECT_EQ(log.count("Received KV FEC response, tranID=1. Changing mode to KV."), 1);
    EXPECT_EQ(log.count("Received KV FEC response, tranID=2."), 1);

    // A new signalled address starts over; the peer's FEC_HELLO stays known.
    fec.pair.a->onRtcpAddressChanged();
    EXPECT_EQ(fec.fecA()->getMode(), FECHandler::MODE_UNKNOWN);
    EXPECT_FALSE(fec.fecA()->isHelloAcknowledged());
    EXPECT_EQ(fec.listenerA.modes(), (std::vector<int>{0, 1, 0}));
}

TEST(FECHandler, UnansweredRequestIsSentFiveTimesWithItsTransactionId) {
    LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
    FecPair fec;
    fec.pair.a->setRelay([](const unsigned char*, int, bool rtp) { return !rtp; });
    fec.pair.a->onRtcpAddressChanged();
    for (int tick = 0; tick < 3; ++tick) fec.fecA()->onTick();
    fec.pair.a->takeRtcp();

    for (int tick = 0; tick < 5; ++tick) fec.fecA()->onTick();
    const auto sent = kvMessagesOf(fec.pair.a->takeRtcp());
    ASSERT_EQ(sent.size(), 5u);
    for (const Kv& kv : sent) {
        EXPECT_EQ(kv.transactionId, 1);
        EXPECT_EQ(kv.command, PacketRtcpAPP_KV_FEC::FEC_HELLO);
        EXPECT_TRUE(kv.responseRequested);
    }
    EXPECT_EQ(log.count("KV FEC_HELLO sent, tranId=1.", UniLogger::LEVEL_INFO), 1);
    EXPECT_EQ(log.count("KV FEC_HELLO sent, tranId=1 [retransmission].", UniLogger::LEVEL_DEBUG),
              4);
    EXPECT_EQ(log.count("Request timeout"), 0);

    fec.fecA()->onTick();  // the sixth tick gives up
    EXPECT_EQ(log.count("Request timeout for tranId=1.", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(fec.fecA()->getPendingCommand(), FECHandler::REQUEST_NONE);
    fec.fecA()->onTick();
    EXPECT_TRUE(fec.pair.a->takeRtcp().empty());
    EXPECT_EQ(fec.fecA()->getMode(), FECHandler::MODE_UNKNOWN);
}

// A FEC_HELLO answered by the peer enters KV mode, but FEC_START waits for the
// peer's own FEC_HELLO; it then goes out by itself and reaches the peer's
// listener, as does FEC_STOP.
TEST(FECHandler, StartWaitsForTheCompleteHelloExchange) {
    LogCapture log(kCategory, UniLogger::LEVEL_INFO);
    FecPair fec;
    fec.pair.a->setRelay([](const unsigned char*, int, bool rtp) { return !rtp; });
    fec.pair.a->startFec();
    EXPECT_TRUE(fec.pair.a->isFecStartRequested());
    EXPECT_EQ(log.count("Mode is not KV, postponing FEC_START.", UniLogger::LEVEL_WARN), 1);

    fec.pair.a->onRtcpAddressChanged();
    for (int tick = 0; tick < 4; ++tick) fec.fecA()->onTick();
    ASSERT_EQ(fec.fecA()->getPendingTransactionId(), 1);
    // The peer's answer only: acknowledged, KV mode, still no FEC_HELLO heard.
    EXPECT_EQ(feed(fec.pair.a, fec_test::kvHeaderOnly(4, 1, true, false)), FECHandler::KV_CONSUMED);
    EXPECT_EQ(fec.fecA()->getMode(), FECHandler::MODE_KV);
    EXPECT_TRUE(fec.fecA()->isHelloAcknowledged());
    EXPECT_EQ(fec.fecA()->getPendingCommand(), FECHandler::REQUEST_NONE);
    EXPECT_EQ(log.count("Mode is not KV, postponing FEC_START."), 2);

    // The peer's FEC_HELLO completes the exchange: FEC_START is started.
    fec.pair.a->setRelay(nullptr);
    EXPECT_EQ(feed(fec.pair.a, fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_HELLO, 50)),
              FECHandler::KV_CONSUMED);
    EXPECT_EQ(fec.fecA()->getPendingCommand(), PacketRtcpAPP_KV_FEC::FEC_START);
    EXPECT_EQ(log.count("Sending FEC_START, tranId=2."), 1);

    // A peer learns of it only in KV mode; before, it is only logged.
    EXPECT_EQ(feed(fec.pair.b, fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_START, 61)),
              FECHandler::KV_CONSUMED);
    EXPECT_TRUE(fec.listenerB.starts().empty());
    EXPECT_EQ(log.count("Received KV FEC_START request when mode is unknown."), 1);
    EXPECT_EQ(feed(fec.pair.b, fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_HELLO, 62)),
              FECHandler::KV_CONSUMED);
    fec.pair.a->takeRtcp();
    fec.fecA()->onTick();  // FEC_START goes out and B answers it
    const auto sent = kvMessagesOf(fec.pair.a->takeRtcp());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, PacketRtcpAPP_KV_FEC::FEC_START);
    EXPECT_EQ(sent[0].transactionId, 2);
    ASSERT_EQ(fec.listenerB.starts().size(), 1u);
    const auto start = fec.listenerB.starts()[0];
    EXPECT_EQ(start.kind, 1);
    EXPECT_EQ(start.window, 10);
    EXPECT_EQ(start.windowAgain, 10);
    EXPECT_EQ(start.value, 1);
    EXPECT_EQ(fec.fecA()->getPendingCommand(), FECHandler::REQUEST_NONE);

    fec.pair.a->stopFec();
    EXPECT_FALSE(fec.pair.a->isFecStartRequested());
    EXPECT_EQ(fec.fecA()->getPendingCommand(), PacketRtcpAPP_KV_FEC::FEC_STOP);
    fec.fecA()->onTick();
    EXPECT_EQ(fec.listenerB.stops(), 1);
    EXPECT_EQ(fec.fecA()->getPendingCommand(), FECHandler::REQUEST_NONE);
}

TEST(FECHandler, HelloOfANewerVersionIsAnsweredWithVersionOne) {
    LogCapture log(kCategory, UniLogger::LEVEL_INFO);
    FecPair fec;
    EXPECT_EQ(
        feed(fec.pair.a, fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_HELLO, 77, 2, 101, 5)),
        FECHandler::KV_CONSUMED);
    EXPECT_EQ(log.count("Received KV FEC_HELLO request having version=2 greater than 1. Sending "
                        "back FEC_HELLO v=1."),
              1);
    EXPECT_EQ(fec.fecA()->getPeerVersion(), 2);
    EXPECT_EQ(fec.fecA()->getTxPayloadType(), 101);
    EXPECT_EQ(fec.fecA()->getWindow(), 5);
    fec.fecA()->onTick();
    const auto sent = kvMessagesOf(fec.pair.a->takeRtcp());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].response);  // the answer to the peer's request
    EXPECT_FALSE(sent[0].responseRequested);
    EXPECT_EQ(sent[0].transactionId, 77);
    EXPECT_EQ(sent[0].ssrc, fec.pair.a->getLocalSsrc());
    EXPECT_EQ(sent[1].command, PacketRtcpAPP_KV_FEC::FEC_HELLO);
    EXPECT_EQ(sent[1].version, 1);
    EXPECT_EQ(sent[1].payloadType, 29);
    EXPECT_EQ(sent[1].window, 10);
}

TEST(FECHandler, KvRequestsAreAnsweredWhenAsked) {
    struct Case {
        const char* name;
        std::vector<unsigned char> message;
        int result;
        bool answered;
    };
    const Case cases[] = {
        {"ping", fec_test::kvHeaderOnly(7, 31, false, true), FECHandler::KV_CONSUMED, true},
        {"ping, no answer asked", fec_test::kvHeaderOnly(7, 32, false, false),
         FECHandler::KV_CONSUMED, false},
        {"unsupported type 5", fec_test::kvHeaderOnly(5, 33, false, true),
         FECHandler::KV_NOT_HANDLED, true},
        {"unsupported type 20", fec_test::kvHeaderOnly(20, 34, false, true),
         FECHandler::KV_NOT_HANDLED, true},
        {"invalid type 21", fec_test::kvHeaderOnly(21, 35, false, true), FECHandler::KV_NOT_HANDLED,
         false},
        {"unmatched response", fec_test::kvHeaderOnly(4, 36, true, true), FECHandler::KV_CONSUMED,
         false},
        {"undecipherable loss report", fec_test::lossReport(5, 0, 37, true),
         FECHandler::KV_NOT_HANDLED, true},
        {"FEC_STOP", fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_STOP, 38),
         FECHandler::KV_CONSUMED, true},
    };
    FecPair fec;
    for (const Case& c : cases) {
        const std::vector<unsigned char>& message = c.message;
        EXPECT_EQ(feed(fec.pair.a, message), c.result) << c.name;
        const auto answers = kvMessagesOf(fec.pair.a->takeRtcp());
        ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.name;
        if (!c.answered) continue;
        EXPECT_TRUE(answers[0].response) << c.name;
        EXPECT_EQ(answers[0].type, rtp_test::readU16(message, 14)) << c.name;
        EXPECT_EQ(answers[0].transactionId, rtp_test::readU16(message, 16)) << c.name;
    }
    // Too short or not decodable: not handled, nothing written.
    const unsigned char runt[19] = {0x80, 204, 0, 3, 0, 0, 0, 0, 'K', 'V', 0, 0};
    EXPECT_EQ(fec.fecA()->onKvPacket(runt, 19, 0, 19), FECHandler::KV_NOT_HANDLED);
    EXPECT_EQ(fec.fecA()->onKvPacket(nullptr, 40, 0, 40), FECHandler::KV_NOT_HANDLED);
    auto hello = fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_HELLO, 39);
    EXPECT_EQ(fec.fecA()->onKvPacket(hello.data(), 25, 0, 25), FECHandler::KV_NOT_HANDLED);
    EXPECT_TRUE(fec.pair.a->takeRtcp().empty());
    EXPECT_FALSE(fec.fecA()->isHelloReceived());
}

// The peer's loss report is served as a NACK: PID 100, BLP 0x0003 asks for
// 100, 101 and 102 again.
TEST(FECHandler, LossReportBecomesANackThatResends) {
    FecPair fec;
    sendMedia(fec, 95, 110);
    fec.pair.a->takeRtp();
    const RtpStats before = fec.pair.a->getCurrentStats();
    const auto report = fec_test::lossReport(100, 3);
    EXPECT_EQ(fec.pair.a->getFecHandler()->onKvPacket(report.data(), 28, fec.pair.a->nowMs(), 96),
              FECHandler::KV_CONSUMED_COUNTED);
    const RtpStats after = fec.pair.a->getCurrentStats();
    EXPECT_EQ(after.txNackRequestsCount - before.txNackRequestsCount, 1);
    EXPECT_EQ(after.txNackRequestBytesCount - before.txNackRequestBytesCount, 96);
    fec.pair.run(5);
    std::set<int> resent;
    for (const auto& bytes : fec.pair.a->takeRtp()) resent.insert(rtp_test::readU16(bytes, 2));
    EXPECT_EQ(resent, (std::set<int>{100, 101, 102}));
}

TEST(FECHandler, LossReportsGoOnlyToAPeerThatSentItsHello) {
    FecPair fec;
    fec.fecA()->sendLossReport(100, 3);
    EXPECT_TRUE(fec.pair.a->takeRtcp().empty());
    feed(fec.pair.a, fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_HELLO, 1));
    fec.pair.a->takeRtcp();
    fec.fecA()->sendLossReport(100, 3);
    fec.fecA()->sendLossReport(200, 1);
    const auto sent = kvMessagesOf(fec.pair.a->takeRtcp());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, PacketRtcpAPP_KV::MSG_LPRTX);
    EXPECT_EQ(sent[0].first, 100);
    EXPECT_EQ(sent[0].count, 3);
    EXPECT_EQ(sent[1].first, 200);
    EXPECT_NE(sent[0].transactionId, sent[1].transactionId);  // each takes a new id
}

TEST(FECHandler, SenderProtectsWindowAlignedGroups) {
    LogCapture log(kCategory, UniLogger::LEVEL_INFO);
    FecPair fec;
    fec.pair.a->configureFecTx(true, 10, 0);
    EXPECT_FALSE(fec.pair.a->isFecTxEnabled());  // not before KV mode
    fec.completeHello();
    fec.pair.a->configureFecTx(true, 3, 0);  // the peer's window stays
    EXPECT_TRUE(fec.pair.a->isFecTxEnabled());
    EXPECT_EQ(log.count("Enabling TX, window = 10."), 1);

    // Groups 11-20, 21-30, 31-40; 25 is never sent, so 21-30 goes unprotected.
    sendMedia(fec, 1, 45, {25});
    const auto sent = fecPacketsSent(fec.pair.a);
    ASSERT_EQ(sent.size(), 2u);
    const int expectedAfter[] = {20, 40};
    const int expectedBase[] = {11, 31};
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& bytes = sent[i].bytes;
        EXPECT_EQ(sent[i].after, expectedAfter[i]);
        EXPECT_EQ(bytes[0] & 0xC0, 0x80);
        EXPECT_EQ(rtp_test::readU16(bytes, 2), i);  // the FEC packets' own numbers
        EXPECT_EQ(rtp_test::readU32(bytes, 4), 0u);
        EXPECT_EQ(rtp_test::readU32(bytes, 8), fec.pair.a->getLocalSsrc());
        EXPECT_EQ(rtp_test::readU16(bytes, 12), expectedBase[i]);
        EXPECT_EQ(rtp_test::readU32(bytes, 16) & 0xFFFFFF, 10u);  // KV mode: the window
        int longest = 0;
        for (int sn = expectedBase[i]; sn < expectedBase[i] + 10; ++sn) {
            longest = std::max(longest, 12 + 80 + (sn * 13) % 100);
        }
        EXPECT_EQ(static_cast<int>(bytes.size()), longest + 12);
    }
    EXPECT_EQ(fec.pair.a->getCurrentStats().txFecPacketsCount, 2);
    EXPECT_EQ(fec.pair.b->getCurrentStats().rxFecPacketsCount, 2);

    fec.pair.a->configureFecTx(false, 10, 0);
    sendMedia(fec, 46, 80);
    EXPECT_TRUE(fecPacketsSent(fec.pair.a).empty());
}

TEST(FECHandler, WindowAboveTheSpanNeverCompletesAGroup) {
    FecPair fec;
    fec.completeHello();
    feed(fec.pair.a, fec_test::fecMessage(PacketRtcpAPP_KV_FEC::FEC_HELLO, 90, 1, 29, 30));
    ASSERT_EQ(fec.fecA()->getWindow(), 30);
    fec.pair.a->configureFecTx(true, 30, 0);
    sendMedia(fec, 1, 100);
    EXPECT_TRUE(fecPacketsSent(fec.pair.a).empty());
}

TEST(FECHandler, RingKeepsTheLastPacketsWithinItsSlotSize) {
    LogCapture log(kCategory, UniLogger::LEVEL_ERROR);
    FecPair fec;
    FECHandler* handler = fec.fecA();
    std::vector<unsigned char> bytes(2000, 0x80);
    PacketWrapperRX wrapper;
    wrapper.buffer_ = bytes.data();
    wrapper.ssrc_ = 0xAB;
    const auto store = [&](uint64_t sn, int length) {
        wrapper.rtpExtSeqNum_ = sn;
        wrapper.length_ = length;
        handler->storeReceived(&wrapper);
    };

    store(70000, 2000);
    EXPECT_EQ(handler->getStoredLength(70000), 1792);
    EXPECT_EQ(handler->getOversizedReceived(), 1);
    EXPECT_EQ(log.count("Received length 2000 limited to 1792. Total errors = 1."), 1);
    for (uint64_t sn = 70001; sn <= 70023; ++sn) store(sn, 100);
    for (uint64_t sn = 70000; sn <= 70023; ++sn) EXPECT_GT(handler->getStoredLength(sn), 0) << sn;

    // Numbers skipped since the last stored one leave their slots empty...
    store(70026, 100);
    EXPECT_EQ(handler->getStoredLength(70024), -1);
    EXPECT_EQ(handler->getStoredLength(70025), -1);
    EXPECT_EQ(handler->getStoredLength(70003), 100);  // 24 numbers back still held
    EXPECT_EQ(handler->getStoredLength(70001), -1);   // its slot went to 70025
    // ...and a gap of 30 empties every slot but the new one.
    store(70056, 100);
    int held = 0;
    for (uint64_t sn = 70000; sn <= 70056; ++sn) held += handler->getStoredLength(sn) > 0;
    EXPECT_EQ(held, 1);
    EXPECT_EQ(handler->getStoredLength(70056), 100);
    EXPECT_EQ(handler->getOversizedReceived(), 1);
}

TEST(FECHandler, ModeNamesAndTheLogPrefix) {
    EXPECT_STREQ(FECHandler::modeName(0), "UNKN");
    EXPECT_STREQ(FECHandler::modeName(1), "RFC2733");
    EXPECT_STREQ(FECHandler::modeName(2), "KVv1");
    EXPECT_EQ(FECHandler::modeName(3), nullptr);
    FecPair fec;
    char expected[64];
    std::snprintf(expected, sizeof expected, "VIDEO %p FEC[UNKN]",
                  static_cast<void*>(static_cast<RtpSession*>(fec.pair.a)));
    EXPECT_STREQ(fec.fecA()->describe().c_str(), expected);
    const unsigned char fecPacket[12] = {0x80, 29};
    const unsigned char media[12] = {0x80, 96};
    RtpHeader fecRtp;
    RtpHeader mediaRtp;
    ASSERT_EQ(fecRtp.decode(fecPacket, 12), 12);
    ASSERT_EQ(mediaRtp.decode(media, 12), 12);
    EXPECT_TRUE(fec.fecA()->isFecPayloadType(fecRtp));
    EXPECT_FALSE(fec.fecA()->isFecPayloadType(mediaRtp));
}
