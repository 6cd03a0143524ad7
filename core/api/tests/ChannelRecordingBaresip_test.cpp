// A real call recorded through the channel's commands: our standalone core
// on file devices calls baresip on loopback (PCMU, its 1000 Hz tone, and
// H.263 video from its test picture where its video modules are installed),
// the "startRecordingCall" and "stopRecordingCall" commands bracket a second
// and a half of it; the recording's metadata is named after its start in the
// recordings folder, its dump files are private, each holds exactly as many
// packets as its RTP session delivered or took while the stream was open,
// and the received audio decodes to the far end's tone. baresip has no
// presentation channel: those two streams stay empty. baresip 1.0.0's H.264
// takes packetization mode 0 only, which the core never offers: the video
// runs in H.263.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "CommandTestSupport.h"
#include "api/commands/PresentationCommands.h"
#include "api/commands/PresentationCommandsCoreHost.h"
#include "api/json/TaveshCoreJSON.h"
#include "api/tests/support/BaresipChannelCall.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/file/ReaderFile.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "codec/dump/PacketQRVReader.h"
#include "datastore/recording/RecordedCallList.h"
#include "media/handler/MediumHandler.h"
#include "media/manager/MediaManager.h"
#include "rtp/session/RtpSession.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = BaresipChannelCall::kWaitMs;
constexpr int kRecordedMs = 1500;
constexpr int kRtpHeaderBytes = 12;
constexpr int kToneHz = 1000;

int countEvents(const RecordingListener& listener, const std::string& name,
                const std::string& status) {
    int count = 0;
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (!d.isEvent || d.name != name) continue;
        const nlohmann::ordered_json event = nlohmann::ordered_json::parse(d.text);
        if (event["details"].value("status", "") == status) ++count;
    }
    return count;
}

// G.711 mu-law expansion (ITU-T G.711).
int expandMuLaw(unsigned char code) {
    code = static_cast<unsigned char>(~code);
    const int sign = code & 0x80;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0f;
    const int magnitude = ((mantissa << 3) + 0x84) << exponent;
    return sign != 0 ? 0x84 - magnitude : magnitude - 0x84;
}

struct Dump {
    int packets = 0;
    std::vector<int> samples;  // the PCMU payloads decoded
};

Dump readDump(const std::string& path) {
    Dump dump;
    auto* file = new ReaderFile(path.c_str(), 0);
    auto* reader = new PacketQRVReader(file);
    file->release();
    while (PacketQRV* packet = reader->readPacket(PacketQRV::kMaxBodyBytes)) {
        ++dump.packets;
        const unsigned char* body = packet->getPayload();
        for (int i = kRtpHeaderBytes; i < packet->getPayloadLength(); ++i)
            dump.samples.push_back(expandMuLaw(body[i]));
        delete packet;
    }
    reader->release();
    return dump;
}

// Frequency from the rising zero crossings at 8000 samples a second.
double toneFrequency(const std::vector<int>& samples) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return samples.empty() ? 0.0 : crossings * 8000.0 / static_cast<double>(samples.size());
}

RtpStats mediumStats(TaveshCore& core, bool video) {
    const UniRef<CallHandler> handler = core.getCallHandler(0);
    if (!handler) return RtpStats();
    const UniRef<MediumHandler> medium = UniRef<MediumHandler>::adopt(
        video ? handler->getMediumHandlerV() : handler->getMediumHandlerA());
    const UniRef<RtpSession> session = medium && medium->getMedium() != nullptr
                                           ? medium->getMedium()->getSession()
                                           : UniRef<RtpSession>();
    return session ? session->getCurrentStats() : RtpStats();
}

RtpStats audioStats(TaveshCore& core) {
    return mediumStats(core, false);
}

struct RecordedStream {
    CallRecording::Stream stream;
    const char* suffix;
    bool video;         // of the people video medium
    bool presentation;  // of the presentation channel
};

constexpr RecordedStream kStreams[] = {
    {CallRecording::AUDIO_IN, "_AI.qrv", false, false},
    {CallRecording::AUDIO_OUT, "_AO.qrv", false, false},
    {CallRecording::VIDEO_IN, "_VI.qrv", true, false},
    {CallRecording::VIDEO_OUT, "_VO.qrv", true, false},
    {CallRecording::PRESENTATION_IN, "_VH239I.qrv", false, true},
    {CallRecording::PRESENTATION_OUT, "_VH239O.qrv", false, true},
};

// One command through the family with the channel's facade and core.
std::string runCommand(TaveshCoreJSON& channel, const char* name, const char* params) {
    PresentationCommandsCoreHost host(*channel.getApplication(), *channel.getCore());
    TestCommand command(name, params);
    CommandContext context = command.context();
    PresentationCommands::run(context, host);
    return command.result.getCount() > 0 ? command.resultText() : std::string();
}

TEST(ChannelRecordingBaresip, RecordedCallDumpsHoldTheSessionsPackets) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    // Without baresip's video modules only the audio streams are recorded;
    // the two video files are then checked for staying empty.
    const bool video = BaresipPeer::videoAvailable();
    if (!video) std::printf("baresip's video modules are missing: audio only\n");
    BaresipChannelCall call(kToneHz);
    if (video) call.setVideoCodecs("H263");
    ASSERT_NO_FATAL_FAILURE(call.start());
    TaveshCoreJSON& channel = call.channel();
    const RecordingListener* listener = &call.listener();
    TaveshCore* core = &call.core();
    if (video) {
        const UniRef<MediaManager> media = core->getMediaManager();
        ASSERT_TRUE(media && media->startCapturerVideo());
    }

    // No call yet: a warning, no recording, no notice.
    {
        LogCapture log(TaveshCore::kLoggerName, UniLogger::LEVEL_WARN);
        EXPECT_EQ(runCommand(channel, "startRecordingCall", R"({"lineNum":0})"), "");
        EXPECT_TRUE(log.has("Cannot start call recording on line[0], no call is present."));
        EXPECT_FALSE(core->stopRecordingCall(0));
        EXPECT_FALSE(core->isRecordingCall(0));
    }

    ASSERT_NO_FATAL_FAILURE(call.call());
    ASSERT_TRUE(
        test_wait::waitFor([&] { return audioStats(*core).rxRtpPacketsCount > 10; }, kWaitMs));
    if (video) {
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                const RtpStats stats = mediumStats(*core, true);
                return stats.rxRtpPacketsCount > 10 && stats.txRtpPacketsCount > 10;
            },
            kWaitMs))
            << "the video does not flow both ways\n"
            << call.bob().output();
    }
    // Kept for the recording's spans; let go before the core stops.
    UniRef<CallHandler> handler = core->getCallHandler(0);
    ASSERT_TRUE(handler);

    const RtpStats beforeStart = audioStats(*core);
    EXPECT_EQ(runCommand(channel, "startRecordingCall", R"({"lineNum":0})"), "");
    const RtpStats afterStart = audioStats(*core);
    EXPECT_TRUE(core->isRecordingCall(0));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countEvents(*listener, "recordingCallNotification", "STARTED") == 1; },
        kWaitMs));
    // While it runs the line reports it, and a scan of the recordings list
    // leaves it out (its metadata file is already written).
    {
        const UniRef<RecordedCallList> scanned = core->getRecordedCallList();
        ASSERT_TRUE(scanned);
        scanned->rescan();
        EXPECT_EQ(scanned->getCount(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRecordedMs));
    const RtpStats beforeStop = audioStats(*core);
    EXPECT_EQ(runCommand(channel, "stopRecordingCall", R"({"lineNum":0})"), "");
    const RtpStats afterStop = audioStats(*core);
    EXPECT_FALSE(core->isRecordingCall(0));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countEvents(*listener, "recordingCallNotification", "STOPPED") == 1; },
        kWaitMs));

    // One recording named after its start, in the recordings folder.
    const std::filesystem::path folder(core->getPath(CorePaths::PATH_REC).c_str());
    std::vector<std::string> metadata;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".rec") metadata.push_back(entry.path().stem().string());
    ASSERT_EQ(metadata.size(), 1u);
    EXPECT_TRUE(std::regex_match(metadata[0], std::regex(R"(\d{8}-\d{6}-\d{3})"))) << metadata[0];
    const std::string base = (folder / metadata[0]).string();
    for (const char* suffix : {"_AI.qrv", "_AO.qrv"}) {
        struct stat info {};
        ASSERT_EQ(stat((base + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
    const UniRef<RecordedCallList> list = core->getRecordedCallList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(test_wait::waitFor([&] { return list->getCount() == 1; }, kWaitMs));

    const Dump in = readDump(base + "_AI.qrv");
    const Dump out = readDump(base + "_AO.qrv");
    const int receivedAtLeast = beforeStop.rxRtpPacketsCount - afterStart.rxRtpPacketsCount;
    const int receivedAtMost = afterStop.rxRtpPacketsCount - beforeStart.rxRtpPacketsCount;
    const int sentAtLeast = beforeStop.txRtpPacketsCount - afterStart.txRtpPacketsCount;
    const int sentAtMost = afterStop.txRtpPacketsCount - beforeStart.txRtpPacketsCount;
    const double frequency = toneFrequency(in.samples);
    std::printf(
        "recorded %d received audio packets (session counted %d to %d while recording), %d sent "
        "(%d to %d); received tone %.1f Hz (far end %d Hz)\n",
        in.packets, receivedAtLeast, receivedAtMost, out.packets, sentAtLeast, sentAtMost,
        frequency, kToneHz);
    // The wire counts above only show the order of things: the session
    // counts a packet on arrival and on leaving its paced queue, so one
    // waiting in a queue at the start or the stop falls on the other side
    // of them. The exact check below counts where the packets meet the
    // recorders.
    EXPECT_GT(in.packets, kRecordedMs / 20 / 2);
    EXPECT_NEAR(frequency, kToneHz, 50.0);
    // Every stream of a medium the call had holds exactly its session's
    // packets of the span; the others nothing.
    for (const RecordedStream& recorded : kStreams) {
        const CallRecording::StreamSpan span = handler->getRecordingSpan(recorded.stream);
        const bool flows = !recorded.presentation && (!recorded.video || video);
        const int packets = std::filesystem::exists(base + recorded.suffix)
                                ? readDump(base + recorded.suffix).packets
                                : 0;
        std::printf("%s: %d packets recorded, the session's span %lld (%lld to %lld)\n",
                    recorded.suffix, packets, static_cast<long long>(span.packets()),
                    static_cast<long long>(span.atOpen), static_cast<long long>(span.atClose));
        // The presentation medium may be set up, but baresip never sends
        // on it and we present nothing: counted, if at all, as nothing.
        if (span.counted()) {
            EXPECT_EQ(packets, span.packets()) << recorded.suffix;
        }
        if (!flows) {
            EXPECT_EQ(packets, 0) << recorded.suffix;
            continue;
        }
        EXPECT_TRUE(span.counted()) << recorded.suffix;
        EXPECT_GT(packets, 10) << recorded.suffix;
    }
    handler.reset();

    EXPECT_TRUE(core->dropCall(0, 0));
    channel.stop();
}

// Recordings started and stopped on another thread while the call ends
// (ThreadSanitizer's case): every recording made joins the list, none is
// left running, nothing is touched after the call has gone.
TEST(ChannelRecordingBaresipThreads, RecordingStartedAndStoppedWhileTheCallEnds) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    BaresipChannelCall call;
    ASSERT_NO_FATAL_FAILURE(call.start());
    ASSERT_NO_FATAL_FAILURE(call.call());
    TaveshCore* core = &call.core();

    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread recorder([&] {
        while (!stop.load()) {
            if (core->startRecordingCall(0)) ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            core->stopRecordingCall(0);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(core->dropCall(0, 0));
    ASSERT_TRUE(test_wait::waitFor([&] { return !core->getCallHandler(0); }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.store(true);
    recorder.join();
    EXPECT_FALSE(core->isRecordingCall(0));
    EXPECT_GT(started.load(), 0);

    const std::filesystem::path folder(core->getPath(CorePaths::PATH_REC).c_str());
    int metadata = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".rec") ++metadata;
    EXPECT_EQ(metadata, started.load());
    const UniRef<RecordedCallList> list = core->getRecordedCallList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(test_wait::waitFor([&] { return list->getCount() == started.load(); }, kWaitMs))
        << list->getCount() << " of " << started.load();
    std::printf("%d recordings started and stopped while the call ended\n", started.load());
    call.channel().stop();
}

}  // namespace
