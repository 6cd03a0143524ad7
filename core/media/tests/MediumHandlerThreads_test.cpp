#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/g7221/CodecG7221.h"
#include "log/json/JSON_object.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "rtp/packet/PacketRtp.h"
#include "support/HandlerFakes.h"
#include "support/HandlerTraffic.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/WaitFor.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using handler_fakes::TestHandler;
using Owner = MediumHandlerOwner;

// Every start is followed by its end before the next start, and the last
// one has ended.
void expectAlternating(const std::vector<int>& events, int start, int end) {
    int running = 0;
    int starts = 0;
    for (int event : events) {
        if (event == start) {
            EXPECT_EQ(0, running) << "a second start";
            ++running;
            ++starts;
        } else if (event == end) {
            EXPECT_EQ(1, running) << "an end without a start";
            --running;
        }
    }
    EXPECT_EQ(0, running);
    EXPECT_GT(starts, 0);
}

// The RTP receive thread, the call thread and the statistics tick meet in
// one handler, and handlers go and come while packets arrive: each start
// event has one end, in order, and nothing is read after it is freed.
TEST(MediumHandlerThreads, PacketsDirectionsStatisticsAndHandlersComingAndGoing) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setInputCapSet(
        setOf({capabilityOf(Capability::TYPE_H264, 109), capabilityOf(Capability::TYPE_H263, 34)})
            .get());
    UniRef<Capability> output = capabilityOf(Capability::TYPE_H264, 109);
    rig.medium->setDirection(TlcMedium::DIR_RXTX);

    std::atomic<bool> stop{false};
    std::thread rtp([&]() {
        unsigned char legrBytes[64] = {};
        PacketRtcpAPP_LEGR legr(legrBytes, sizeof(legrBytes));
        PacketRtcpAPP_LEGR::Item item;
        item.type = 1;
        item.id = 1;
        item.value = 3;
        legr.addItem(item);
        for (uint16_t sequence = 0; !stop.load(); ++sequence) {
            rig.deliverRtp(sequence % 8 == 0 ? 34 : 109, sequence, sequence);
            if (sequence % 16 == 0) rig.medium->onRtcpPacket(nullptr, legr, sequence);
        }
    });

    UniRef<TestHandler> handler;
    std::mutex handlerMutex;
    std::thread statistics([&]() {
        MediumReceptionStats stats;
        stats.lossPercent = 1.0;
        stats.lost = 1;
        while (!stop.load()) {
            // The call handler's tick reads its handlers while it holds them:
            // one medium never has two handlers.
            std::lock_guard<std::mutex> guard(handlerMutex);
            if (!handler) continue;
            MediumLegReport a;
            MediumLegReport b;
            handler->getLegReports(a, b);
            handler->onReceptionStatistics(stats);
            handler->getOutputCapability();
            handler->currentRtpTimestamp();
            ++stats.timeMs;
        }
    });

    for (int round = 0; round < 40; ++round) {
        UniRef<TestHandler> next = UniRef<TestHandler>::adopt(
            new TestHandler(rig.medium.get(), &rig.owner, {Capability::TYPE_H264}));
        next->attach();
        next->onFecModeChanged(TlcMedium::FEC_KVV1);
        // The sliding window: the tick fills it while losing RX empties it.
        JSON_object options;
        options.fromString(UniStr("{\"old\": false}"));
        next->setFecDebugOptions(options);
        {
            std::lock_guard<std::mutex> guard(handlerMutex);
            handler = next;
        }
        for (int step = 0; step < 20; ++step) {
            rig.medium->setOutputCapability(step % 3 == 0 ? nullptr : output.get());
            rig.medium->setDirection(step % 2 == 0 ? TlcMedium::DIR_TX : TlcMedium::DIR_RXTX);
            std::this_thread::yield();
        }
        // The handler goes while packets still arrive.
        {
            std::lock_guard<std::mutex> guard(handlerMutex);
            handler.reset();
        }
        next.reset();
    }
    stop.store(true);
    rtp.join();
    statistics.join();

    const std::vector<int> events = rig.owner.takeEvents();
    expectAlternating(events, call_event::VIDEO_RX, call_event::VIDEO_RX_END);
    int txEnds = 0;
    for (int event : events) txEnds += event == call_event::VIDEO_TX_END ? 1 : 0;
    EXPECT_GT(txEnds, 0);
}

// ---- the audio handler under traffic ------------------------------------------------------

// The call the test's threads reach now, and its handler (null while none).
struct AudioTrafficSlot {
    std::mutex mutex;
    std::shared_ptr<handler_traffic::AudioCall> call;
    UniRef<MediumHandlerA> handler;

    std::shared_ptr<handler_traffic::AudioCall> currentCall() {
        std::lock_guard<std::mutex> guard(mutex);
        return call;
    }
};

// Runs step every periodMs until stop, on schedule (from now on when late).
template <typename Step>
std::thread trafficThread(std::atomic<bool>& stop, int periodMs, Step step) {
    return std::thread([&stop, periodMs, step]() mutable {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; !stop.load(); ++n) {
            step(n);
            next += std::chrono::milliseconds(periodMs);
            const auto now = std::chrono::steady_clock::now();
            if (now > next) next = now;
            std::this_thread::sleep_until(next);
        }
    });
}

// What one call's handler sent, as its recording and its far end saw it.
void expectTrafficSent(const std::vector<handler_fakes::DumpRecord>& records,
                       const std::vector<std::vector<uint8_t>>& datagrams, int round) {
    SCOPED_TRACE(round);
    ASSERT_GT(records.size(), 0u);
    // Every recorded packet reached the far end as it was recorded, in order
    // (the session stamps its own SSRC on the way).
    ASSERT_EQ(records.size(), datagrams.size());
    constexpr size_t kSsrcAt = 8;
    constexpr size_t kSsrcEnd = 12;
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<uint8_t> recorded = records[i].packet;
        std::vector<uint8_t> sent = datagrams[i];
        ASSERT_EQ(recorded.size(), sent.size()) << i;
        std::fill(recorded.begin() + kSsrcAt, recorded.begin() + kSsrcEnd, 0);
        std::fill(sent.begin() + kSsrcAt, sent.begin() + kSsrcEnd, 0);
        EXPECT_EQ(recorded, sent) << i;
    }
    // One handler's sends are serialised: its sequence numbers run on by one,
    // whichever codec, event or hold sound each packet carried.
    for (size_t i = 0; i < datagrams.size(); ++i) {
        PacketRtp packet(const_cast<uint8_t*>(datagrams[i].data()), int(datagrams[i].size()));
        ASSERT_GE(packet.decode(), 0) << i;
        const int length = packet.getPayloadLength();
        switch (packet.getPayloadType()) {
            case handler_traffic::kPayloadPcmu:
                EXPECT_EQ(160, length) << i;  // 20 frames of 8 samples
                break;
            case handler_traffic::kPayloadOpus:
                EXPECT_GT(length, 0) << i;
                break;
            case handler_traffic::kPayloadG7221:
                EXPECT_EQ(80, length) << i;  // one frame at 32 kbit/s
                break;
            case handler_traffic::kPayloadEvents:
                EXPECT_EQ(4, length) << i;
                break;
            default:
                ADD_FAILURE() << "payload type " << packet.getPayloadType() << " in " << i;
        }
        if (i > 0) {
            EXPECT_EQ(uint16_t(PacketRtp::peekSequenceNumber(datagrams[i - 1].data(),
                                                             int(datagrams[i - 1].size())) +
                               1),
                      packet.getSequenceNumber())
                << i;
        }
    }
}

// A call's audio under traffic from every side: the RTP receive thread feeds
// G.711, Opus and G.722.1 (and telephone events), the engine's device thread
// plays the microphone and the speaker, the handler's renderer thread pulls
// the mix and its send thread paces packets; meanwhile control threads switch
// the output capability (G.711, Opus, G.722.1, none), hold and resume (music
// on hold, send-only) and press keys (in band and as telephone events), and
// each call's handler goes while all of this runs. Then no packet leaves
// after the handler has gone, the engine line is left empty, what was
// recorded is what the far end got with one handler's sequence numbers in a
// row, each start event has its end, and the far end's tone reached our
// speaker.
TEST(MediumHandlerAThreads, TrafficCapabilitiesHoldAndDigitsWhileHandlersGo) {
    using handler_traffic::AudioCall;
    constexpr int kRounds = 5;
    constexpr int kTrafficMs = 500;
    constexpr int kAfterMs = 150;
    handler_traffic::EngineLines lines;
    AudioTrafficSlot slot;
    std::atomic<bool> stop{false};
    std::atomic<int> eventsDelivered{0};

    std::vector<std::thread> threads;
    // The RTP receive thread: 20 ms a packet, a second of G.711, one of Opus,
    // one of G.722.1, and a short telephone event every 2 s.
    threads.push_back(trafficThread(stop, 20, [&](int n) {
        std::shared_ptr<AudioCall> call = slot.currentCall();
        if (!call) return;
        if (n % 100 >= 90) {
            call->feed.deliver(*call->rig.medium, handler_traffic::kPayloadEvents, n % 100 == 99);
            ++eventsDelivered;
        } else {
            const int payloadTypes[] = {handler_traffic::kPayloadPcmu,
                                        handler_traffic::kPayloadOpus,
                                        handler_traffic::kPayloadG7221};
            call->feed.deliver(*call->rig.medium, payloadTypes[(n / 50) % 3]);
        }
    }));
    // The call thread renegotiating what we send.
    const UniRef<Capability> outputs[] = {
        handler_traffic::pcmuFrames(20), handler_traffic::opusCapability(), UniRef<Capability>(),
        handler_traffic::g7221Capability(), handler_traffic::pcmuFrames(20)};
    threads.push_back(trafficThread(stop, 150, [&](int n) {
        std::shared_ptr<AudioCall> call = slot.currentCall();
        if (call) call->rig.medium->setOutputCapability(outputs[n % 5].get());
    }));
    // Hold (music on hold, send-only) and resume.
    threads.push_back(trafficThread(stop, 90, [&](int n) {
        std::shared_ptr<AudioCall> call = slot.currentCall();
        if (!call) return;
        const bool hold = n % 2 == 0;
        call->rig.owner.onHold = hold;
        call->rig.medium->setDirection(hold ? TlcMedium::DIR_TX : TlcMedium::DIR_RXTX);
    }));
    // Keys: in band into the mix, and as telephone events.
    threads.push_back(trafficThread(stop, 110, [&](int n) {
        std::lock_guard<std::mutex> guard(slot.mutex);
        if (!slot.call) return;
        if (n % 2 == 0 && slot.handler) slot.handler->sendInBandDtmf("1");
        if (n % 2 == 1) slot.call->rfc2833->sendTone('5', 60);
    }));

    size_t totalRecords = 0;
    int eventPackets = 0;
    int digitsReceived = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto call = std::make_shared<AudioCall>(true);
        ASSERT_TRUE(call->ready());
        UniRef<MediumHandlerA> handler = call->attachHandler(&lines);
        {
            std::lock_guard<std::mutex> guard(slot.mutex);
            slot.call = call;
            slot.handler = handler;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kTrafficMs));
        // The handler goes mid-call: packets keep arriving at the medium and
        // the control threads keep changing it.
        {
            std::lock_guard<std::mutex> guard(slot.mutex);
            slot.handler.reset();
        }
        handler.reset();
        const size_t recordedAtEnd = call->records().size();
        EXPECT_FALSE(lines.lineHasDevices(2)) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAfterMs));
        EXPECT_EQ(recordedAtEnd, call->records().size()) << "sent after the handler went";
        {
            std::lock_guard<std::mutex> guard(slot.mutex);
            slot.call.reset();
        }
        while (call.use_count() > 1) std::this_thread::yield();

        const std::vector<handler_fakes::DumpRecord> records = call->records();
        expectTrafficSent(records, call->reader.datagrams(), round);
        totalRecords += records.size();
        for (const handler_fakes::DumpRecord& record : records) {
            eventPackets += (record.packet[1] & 0x7F) == handler_traffic::kPayloadEvents ? 1 : 0;
        }
        const std::vector<int> events = call->rig.owner.takeEvents();
        expectAlternating(events, call_event::AUDIO_RX, call_event::AUDIO_RX_END);
        expectAlternating(events, call_event::AUDIO_TX, call_event::AUDIO_TX_END);
        digitsReceived += call->digits.count.load();
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();

    // Some 25 packets a call, with events among them.
    EXPECT_GE(totalRecords, size_t(kRounds) * 5);
    EXPECT_GT(eventPackets, 0);
    // The far end's telephone events reached the call's handler.
    EXPECT_GT(eventsDelivered.load(), 0);
    EXPECT_GT(digitsReceived, 0);
    // The far end's tone stands out of what our speaker played.
    const std::vector<int16_t> heard = lines.heard();
    const double toneDb = bandLevelDb(heard, handler_traffic::kDeviceRate, 950, 1050);
    const double restDb = bandLevelDb(heard, handler_traffic::kDeviceRate, 1200, 20000);
    std::printf("audio traffic: %zu packets sent in %d calls, speaker tone %.1f dB over the rest\n",
                totalRecords, kRounds, toneDb - restDb);
    EXPECT_GT(toneDb - restDb, 10.0);
}

// The call thread switches the output codec between G.711 and Opus every
// few packets while the send thread paces what the renderer encoded: each
// packet leaves wholly under one codec (its payload type, frame count and
// recording tag), so the far end gets exactly what was recorded and every
// G.711 packet holds its 20 frames.
TEST(MediumHandlerAThreads, OutputCodecSwitchesWhileTheSendThreadSends) {
    handler_traffic::EngineLines lines;
    auto call = std::make_shared<handler_traffic::AudioCall>(true);
    ASSERT_TRUE(call->ready());
    UniRef<MediumHandlerA> handler = call->attachHandler(&lines);
    std::atomic<bool> stop{false};
    std::thread receive = trafficThread(stop, 20, [&](int) {
        call->feed.deliver(*call->rig.medium, handler_traffic::kPayloadPcmu);
    });
    const UniRef<Capability> outputs[] = {handler_traffic::pcmuFrames(20),
                                          handler_traffic::opusCapability()};
    for (int n = 0; n < 60; ++n) {
        call->rig.medium->setOutputCapability(outputs[n % 2].get());
        std::this_thread::sleep_for(std::chrono::milliseconds(35 + 10 * (n % 3)));
    }
    handler.reset();
    stop.store(true);
    receive.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    expectTrafficSent(call->records(), call->reader.datagrams(), 0);
}

// The G.722.1 frames of what the far end got, decoded in the byte order
// given (a frame that fails is silence).
std::vector<int16_t> decodeSentG7221(const std::vector<std::vector<uint8_t>>& datagrams,
                                     size_t from, bool swapped) {
    UniRef<DecoderG7221> decoder =
        UniRef<DecoderG7221>::adopt(new DecoderG7221(nullptr, 32000, swapped));
    std::vector<int16_t> pcm;
    int16_t frame[CodecG7221::kFrameSamples];
    for (size_t i = from; i < datagrams.size(); ++i) {
        if ((datagrams[i][1] & 0x7F) != handler_traffic::kPayloadG7221) continue;
        const uint8_t* payload = datagrams[i].data() + PacketRtp::FIXED_HEADER_SIZE;
        if (decoder->decodeFrame(payload, frame, false) <= 0) std::fill(frame, frame + 320, 0);
        pcm.insert(pcm.end(), frame, frame + CodecG7221::kFrameSamples);
    }
    return pcm;
}

// A far end that sends G.722.1 while we send G.722.1: the receive thread's
// decoder learns the far end's byte order from its frames (known after 65 of
// them), and the renderer thread's encoder follows what it learnt, as the
// receive thread publishes it and not from the decoder's state while it
// works. The far end's last second decodes as our microphone's tone in that
// order.
TEST(MediumHandlerAThreads, G7221OrderLearntOnReceiveWhileTheRendererEncodes) {
    handler_traffic::EngineLines lines;
    handler_traffic::AudioCall call(false);
    ASSERT_TRUE(call.ready());
    UniRef<MediumHandlerA> handler = call.attachHandler(&lines);
    call.rig.medium->setOutputCapability(handler_traffic::g7221Capability().get());
    std::atomic<bool> stop{false};
    std::thread receive = trafficThread(stop, 20, [&](int) {
        call.feed.deliver(*call.rig.medium, handler_traffic::kPayloadG7221);
    });
    const size_t total = 100;  // two seconds of packets
    const bool sent = test_wait::waitFor([&] { return call.reader.count() >= total; }, 20000);
    stop.store(true);
    receive.join();
    ASSERT_TRUE(sent);
    // The standard order, learnt from the far end's frames.
    EXPECT_FALSE(handler->isG7221Swapped());

    const std::vector<std::vector<uint8_t>> datagrams = call.reader.datagrams();
    const size_t lastSecond = datagrams.size() - 50;
    const std::vector<int16_t> standard = decodeSentG7221(datagrams, lastSecond, false);
    const std::vector<int16_t> swapped = decodeSentG7221(datagrams, lastSecond, true);
    ASSERT_GT(standard.size(), 8000u);
    const double toneDb = bandLevelDb(standard, 16000, 400, 480);
    const double restDb = bandLevelDb(standard, 16000, 600, 7000);
    const double otherDb = bandLevelDb(swapped, 16000, 400, 480);
    std::printf("G.722.1 sent: tone %.1f dB over the rest, %.1f dB over the swapped reading\n",
                toneDb - restDb, toneDb - otherDb);
    EXPECT_GT(toneDb - restDb, 20.0);
    EXPECT_GT(toneDb - otherDb, 20.0);
    handler.reset();
}

}  // namespace
