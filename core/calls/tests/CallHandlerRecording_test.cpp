// A call between two of our SIP endpoints on 127.0.0.1, recorded on the
// callee's side: the stream writers the medium handlers asked for wrote the
// dump files of the recording, which the dump reader reads back with as many
// packets as the audio RTP session counted while the recording ran (exactly
// those it delivered and took between the stream's opening and closing); the
// metadata, the notices to the core and the stop at the disconnection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file/ReaderFile.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/handler/CallRecordingHost.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "calls/tests/support/MediaCallCore.h"
#include "capability/Capability.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVReader.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "datastore/recording/RecordedCall.h"
#include "media/handler/MediumHandler.h"
#include "media/tests/support/AudioCallEnds.h"
#include "rtp/session/RtpSession.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using C = Capability;

constexpr int kRate = 48000;
constexpr int kMicSeconds = 10;
constexpr int kRecordedMs = 1500;

std::vector<int16_t> tone(double hz, int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * seconds);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / kRate));
    return samples;
}

// The core's recording side: the notices as they came.
class RecordingCore : public MediaCallCore, public CallRecordingHost {
public:
    explicit RecordingCore(call_handler_fakes::Trace& trace) : MediaCallCore(trace) {}
    RecordedCallList* getRecordedCallList() override { return nullptr; }
    void onRecordingCallNotification(int lineIndex, int status) override {
        std::lock_guard<std::mutex> guard(noticesMutex);
        notices.push_back(std::to_string(lineIndex) + ":" + std::to_string(status));
    }
    std::vector<std::string> noticesSoFar() {
        std::lock_guard<std::mutex> guard(noticesMutex);
        return notices;
    }
    std::mutex noticesMutex;
    std::vector<std::string> notices;
};

class Side : public LoopbackCallSide<RecordingCore> {
public:
    Side(MediaManager* manager, const CfgParams& cfg) {
        core.manager = manager;
        core.cfg = cfg;
    }
};

CfgParams callConfig() {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    return cfg;
}

// The records of a dump file, each checked for the source code.
struct DumpCount {
    int packets = 0;
    int foreignTags = 0;
};

DumpCount readDump(const std::string& path) {
    DumpCount count;
    auto* file = new ReaderFile(path.c_str(), 0);
    auto* reader = new PacketQRVReader(file);
    file->release();
    while (PacketQRV* packet = reader->readPacket(PacketQRV::kMaxBodyBytes)) {
        ++count.packets;
        if (packet->getTag() != CallRecording::kSourceCode) ++count.foreignTags;
        delete packet;
    }
    reader->release();
    return count;
}

RtpStats audioStats(CallHandler* handler) {
    const UniRef<MediumHandler> audio = UniRef<MediumHandler>::adopt(handler->getMediumHandlerA());
    const UniRef<RtpSession> session =
        audio ? audio->getMedium()->getSession() : UniRef<RtpSession>();
    return session ? session->getCurrentStats() : RtpStats();
}

TEST(CallHandlerRecording, DumpFilesHoldThePacketsTheSessionCounted) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    std::string why;
    audio_call_ends::CallEnds ends(folder.path());
    audio_call_ends::CallEnd* caller = ends.add("a", tone(1000.0, kMicSeconds), kRate, &why);
    audio_call_ends::CallEnd* callee = ends.add("b", tone(600.0, kMicSeconds), kRate, &why);
    ASSERT_TRUE(caller != nullptr && callee != nullptr) << why;
    ASSERT_TRUE(ends.open(&why)) << why;
    Side a(caller->manager(), callConfig());
    Side b(callee->manager(), callConfig());
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b), "");
    UniRef<CallHandler> answering = b.handler();
    a.core.setLineAudioConnected(0, true);
    b.core.setLineAudioConnected(0, true);
    {
        const UniRef<MediumHandler> audio =
            UniRef<MediumHandler>::adopt(answering->getMediumHandlerA());
        ASSERT_TRUE(test_wait::waitFor([&] { return audio->isTransmitting(); }, 3000));
    }

    // Not recorded: no writer.
    EXPECT_EQ(answering->getRecordingWriterAudioOut(), nullptr);
    EXPECT_FALSE(answering->getRecordedCall());

    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    const std::string base = folder / "20261229-101500-1";
    recording->setMetadataPath(UniStr((base + ".rec").c_str()));
    // The session's counters bracket the recording: taken before and after
    // the start, and before and after the stop.
    const RtpStats beforeStart = audioStats(answering.get());
    ASSERT_TRUE(answering->startRecording(recording.get()));
    const RtpStats afterStart = audioStats(answering.get());
    EXPECT_EQ(answering->getRecordedCall().get(), recording.get());
    // The same writer for every request while the recording runs.
    PacketQRVWriterV3* first = answering->getRecordingWriterAudioOut();
    PacketQRVWriterV3* second = answering->getRecordingWriterAudioOut();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    first->release();
    second->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRecordedMs));
    const RtpStats beforeStop = audioStats(answering.get());
    answering->stopRecording();
    const RtpStats afterStop = audioStats(answering.get());
    EXPECT_FALSE(answering->getRecordedCall());
    EXPECT_EQ(answering->getRecordingWriterAudioIn(), nullptr);
    answering->stopRecording();  // nothing runs: nothing happens
    EXPECT_EQ(b.core.noticesSoFar(), (std::vector<std::string>{"0:0", "0:2"}));

    const DumpCount in = readDump(base + "_AI.qrv");
    const DumpCount out = readDump(base + "_AO.qrv");
    const int receivedAtLeast = beforeStop.rxRtpPacketsCount - afterStart.rxRtpPacketsCount;
    const int receivedAtMost = afterStop.rxRtpPacketsCount - beforeStart.rxRtpPacketsCount;
    const int sentAtLeast = beforeStop.txRtpPacketsCount - afterStart.txRtpPacketsCount;
    const int sentAtMost = afterStop.txRtpPacketsCount - beforeStart.txRtpPacketsCount;
    std::printf(
        "recorded %d received audio packets (session counted %d to %d while recording) "
        "and %d sent (%d to %d)\n",
        in.packets, receivedAtLeast, receivedAtMost, out.packets, sentAtLeast, sentAtMost);
    EXPECT_GT(in.packets, kRecordedMs / 20 / 2);
    EXPECT_GT(out.packets, kRecordedMs / 20 / 2);
    EXPECT_GE(in.packets, receivedAtLeast);
    EXPECT_LE(in.packets, receivedAtMost);
    EXPECT_GE(out.packets, sentAtLeast);
    EXPECT_LE(out.packets, sentAtMost);
    // Exactly the packets the session delivered and took while the streams
    // were open.
    const CallRecording::StreamSpan inSpan = answering->getRecordingSpan(CallRecording::AUDIO_IN);
    const CallRecording::StreamSpan outSpan = answering->getRecordingSpan(CallRecording::AUDIO_OUT);
    ASSERT_TRUE(inSpan.counted());
    ASSERT_TRUE(outSpan.counted());
    EXPECT_EQ(in.packets, inSpan.packets());
    EXPECT_EQ(out.packets, outSpan.packets());
    // The video media carried nothing: no span, or an empty one.
    for (CallRecording::Stream stream :
         {CallRecording::VIDEO_IN, CallRecording::VIDEO_OUT, CallRecording::PRESENTATION_IN,
          CallRecording::PRESENTATION_OUT}) {
        EXPECT_LE(answering->getRecordingSpan(stream).packets(), 0) << stream;
    }
    EXPECT_EQ(in.foreignTags, 0);
    EXPECT_EQ(out.foreignTags, 0);
    struct stat info {};
    ASSERT_EQ(stat((base + "_AI.qrv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The media that never asked for a writer got no file.
    for (const char* suffix : {"_VI.qrv", "_VO.qrv", "_VH239I.qrv", "_VH239O.qrv"}) {
        EXPECT_NE(stat((base + suffix).c_str(), &info), 0) << suffix;
    }

    // The metadata, written at the start and again at the stop.
    UniRef<RecordedCall> stored = UniRef<RecordedCall>::adopt(new RecordedCall());
    stored->setMetadataPath(UniStr((base + ".rec").c_str()));
    ASSERT_TRUE(stored->loadMetadata());
    EXPECT_TRUE(stored->getStartDate().isValid());
    EXPECT_TRUE(stored->getEndDate().isValid());
    EXPECT_FALSE(stored->getName().isEmpty());

    // A second recording, stopped by the disconnection before its report.
    UniRef<RecordedCall> again = UniRef<RecordedCall>::adopt(new RecordedCall());
    again->setMetadataPath(UniStr((folder / "20261229-101600-2.rec").c_str()));
    ASSERT_TRUE(answering->startRecording(again.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(answering->dropCall(0));
    EXPECT_TRUE(b.trace.waitFor("releaseCallHandler", 5000));
    EXPECT_EQ(b.core.noticesSoFar(), (std::vector<std::string>{"0:0", "0:2", "0:0", "0:2"}));
    EXPECT_FALSE(answering->getRecordedCall());
    EXPECT_GT(readDump(folder / "20261229-101600-2_AI.qrv").packets, 0);
    a.core.setLineAudioConnected(0, false);
    b.core.setLineAudioConnected(0, false);
    answering.reset();
    a.forgetHandler();
    b.forgetHandler();
    a.stop();
    b.stop();
}

}  // namespace
