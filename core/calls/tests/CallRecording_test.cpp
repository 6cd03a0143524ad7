// The recording's six stream writers: each writes its own dump file of the
// recording (owner-only), records carry "TAVE", a stream asked twice gets the
// same writer, nothing is handed out while no recording is current, and the
// files are closed with the stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/file/ReaderFile.h"
#include "calls/handler/CallRecording.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVReader.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "datastore/recording/RecordedCall.h"
#include "testsupport/ScratchFolder.h"

namespace {

struct StreamCase {
    CallRecording::Stream stream;
    const char* suffix;
};

constexpr StreamCase kStreams[] = {
    {CallRecording::AUDIO_IN, "_AI.qrv"},
    {CallRecording::AUDIO_OUT, "_AO.qrv"},
    {CallRecording::VIDEO_IN, "_VI.qrv"},
    {CallRecording::VIDEO_OUT, "_VO.qrv"},
    {CallRecording::PRESENTATION_IN, "_VH239I.qrv"},
    {CallRecording::PRESENTATION_OUT, "_VH239O.qrv"},
};

TEST(CallRecording, SixWritersEachToItsOwnFile) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    CallRecording recording;
    for (const StreamCase& c : kStreams) EXPECT_EQ(recording.writer(c.stream), nullptr);

    UniRef<RecordedCall> call = UniRef<RecordedCall>::adopt(new RecordedCall());
    const std::string base = folder / "20261229-120000-7";
    call->setMetadataPath(UniStr((base + ".rec").c_str()));
    recording.setCurrent(call.get());
    ASSERT_TRUE(recording.isRecording());
    // A started recording's streams wait to be opened.
    for (const StreamCase& c : kStreams) EXPECT_EQ(recording.writer(c.stream), nullptr);
    recording.openUncounted(call.get());
    // Stream i gets i + 1 packets of 12 bytes, the first byte its number.
    for (int i = 0; i < CallRecording::STREAM_COUNT; ++i) {
        PacketQRVWriterV3* writer = recording.writer(kStreams[i].stream);
        ASSERT_NE(writer, nullptr);
        PacketQRVWriterV3* again = recording.writer(kStreams[i].stream);
        EXPECT_EQ(writer, again);
        again->release();
        uint8_t rtp[12] = {0x80, 0x09};
        rtp[11] = static_cast<uint8_t>(i);
        for (int n = 0; n <= i; ++n) {
            EXPECT_EQ(writer->writeRecord(rtp, sizeof rtp, 9, static_cast<uint32_t>(n * 20)),
                      static_cast<int>(PacketQRV::kHeaderBytes + sizeof rtp));
        }
        writer->release();
    }
    EXPECT_EQ(recording.takeCurrent().get(), call.get());
    EXPECT_FALSE(recording.isRecording());
    EXPECT_EQ(recording.writer(CallRecording::AUDIO_IN), nullptr);

    for (int i = 0; i < CallRecording::STREAM_COUNT; ++i) {
        const std::string path = base + kStreams[i].suffix;
        EXPECT_STREQ(call->getFile(RecordedCall::FILE_AUDIO_IN + i).c_str(), path.c_str());
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
        auto* file = new ReaderFile(path.c_str(), 0);
        auto* reader = new PacketQRVReader(file);
        file->release();
        int packets = 0;
        while (PacketQRV* packet = reader->readPacket(PacketQRV::kMaxBodyBytes)) {
            EXPECT_EQ(packet->getTag(), CallRecording::kSourceCode) << path;
            ASSERT_EQ(packet->getPayloadLength(), 12) << path;
            EXPECT_EQ(packet->getPayload()[11], i) << path;
            ++packets;
            delete packet;
        }
        reader->release();
        EXPECT_EQ(packets, i + 1) << path;
    }
}

TEST(CallRecording, AWriterOutlivesTheStopAndTheFileIsCut) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string base = folder / "20261229-120100-8";
    // An earlier file of the same name is truncated, not appended to.
    {
        FILE* old = std::fopen((base + "_AO.qrv").c_str(), "wb");
        ASSERT_NE(old, nullptr);
        std::fputs("left over from before", old);
        std::fclose(old);
    }
    CallRecording recording;
    UniRef<RecordedCall> call = UniRef<RecordedCall>::adopt(new RecordedCall());
    call->setMetadataPath(UniStr((base + ".rec").c_str()));
    recording.setCurrent(call.get());
    recording.openUncounted(call.get());
    PacketQRVWriterV3* held = recording.writer(CallRecording::AUDIO_OUT);
    ASSERT_NE(held, nullptr);
    recording.takeCurrent();
    // A handler still holding its writer finishes its write safely.
    const uint8_t rtp[12] = {0x80, 0x00};
    EXPECT_GT(held->writeRecord(rtp, sizeof rtp, 0, 0), 0);
    held->release();
    struct stat info {};
    ASSERT_EQ(stat((base + "_AO.qrv").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, PacketQRV::kHeaderBytes + 12);
}

// Each stream's span: the session's count where it was opened and closed.
// A stream writes only between the two; a count read from another flow at
// the stop, a stream never opened with a count, and calls naming a
// recording that is no longer current leave nothing counted.
TEST(CallRecording, StreamsOpenAndCloseWithTheirSessionsCounts) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    CallRecording recording;
    UniRef<RecordedCall> call = UniRef<RecordedCall>::adopt(new RecordedCall());
    call->setMetadataPath(UniStr((folder / "20261229-120200-9.rec").c_str()));
    UniRef<RecordedCall> other = UniRef<RecordedCall>::adopt(new RecordedCall());
    const int audio = 1;
    const int video = 2;
    const int replacedVideo = 3;

    // Nothing opens before the recording is current.
    recording.openStream(call.get(), CallRecording::AUDIO_IN, 10, &audio);
    recording.setCurrent(call.get());
    recording.openStream(other.get(), CallRecording::AUDIO_IN, 10, &audio);
    EXPECT_EQ(recording.writer(CallRecording::AUDIO_IN), nullptr);
    recording.openStream(call.get(), CallRecording::AUDIO_IN, 10, &audio);
    recording.openStream(call.get(), CallRecording::AUDIO_OUT, 20, &audio);
    recording.openStream(call.get(), CallRecording::VIDEO_IN, 30, &video);
    recording.openStream(call.get(), CallRecording::VIDEO_OUT, -1, nullptr);
    // Opened once: a second open keeps the first count.
    recording.openStream(call.get(), CallRecording::AUDIO_IN, 99, &audio);
    EXPECT_EQ(recording.writer(CallRecording::PRESENTATION_IN), nullptr);
    recording.openUncounted(call.get());
    for (CallRecording::Stream stream :
         {CallRecording::AUDIO_IN, CallRecording::VIDEO_OUT, CallRecording::PRESENTATION_IN}) {
        PacketQRVWriterV3* writer = recording.writer(stream);
        ASSERT_NE(writer, nullptr) << stream;
        writer->release();
    }

    recording.closeStream(other.get(), CallRecording::AUDIO_IN, 50, &audio);
    recording.closeStream(call.get(), CallRecording::AUDIO_IN, 50, &audio);
    recording.closeStream(call.get(), CallRecording::AUDIO_OUT, 20, &audio);
    recording.closeStream(call.get(), CallRecording::VIDEO_IN, 70, &replacedVideo);
    recording.closeStream(call.get(), CallRecording::VIDEO_OUT, 5, nullptr);
    recording.closeStream(call.get(), CallRecording::PRESENTATION_IN, 5, &video);
    // A closed stream writes no more while the recording is current.
    EXPECT_EQ(recording.writer(CallRecording::AUDIO_IN), nullptr);
    EXPECT_EQ(recording.writer(CallRecording::VIDEO_IN), nullptr);
    // The last recording's spans are kept after the stop.
    recording.takeCurrent();
    struct SpanCase {
        CallRecording::Stream stream;
        int64_t packets;
    };
    const SpanCase cases[] = {
        {CallRecording::AUDIO_IN, 40},        {CallRecording::AUDIO_OUT, 0},
        {CallRecording::VIDEO_IN, -1},        {CallRecording::VIDEO_OUT, -1},
        {CallRecording::PRESENTATION_IN, -1}, {CallRecording::PRESENTATION_OUT, -1},
    };
    for (const SpanCase& c : cases) {
        const CallRecording::StreamSpan span = recording.span(c.stream);
        EXPECT_EQ(span.packets(), c.packets) << c.stream;
        EXPECT_EQ(span.counted(), c.packets >= 0) << c.stream;
    }
    EXPECT_EQ(recording.span(CallRecording::AUDIO_IN).atOpen, 10);
    EXPECT_EQ(recording.span(CallRecording::AUDIO_IN).atClose, 50);
    // The next recording starts with nothing counted.
    recording.setCurrent(other.get());
    EXPECT_FALSE(recording.span(CallRecording::AUDIO_IN).counted());
    recording.takeCurrent();
}

}  // namespace
