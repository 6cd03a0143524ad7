// A recorded call's cost per packet: the stream writer a medium handler is
// handed (PacketQRVWriterV3 over the recording's dump file) against the same
// 24-byte headers and packets written with plain buffered fwrite calls to a
// file of the same folder. Goal: at most 1.3x the plain writes.
//  - BM_RecordingWriter: CallRecording's writer for the audio output stream
//    of a current recording, one writeRecord per packet (header and body),
//    asked for and released per packet as a medium handler does.
//  - BM_PlainBufferedWrite: the same header bytes built by hand and the
//    packet, each with fwrite, to a FILE of the default buffer size.
// Both sides write the same bytes per packet to a file they made empty at
// their start (the writer's in append mode, as the recording opens it) and
// run a fixed number of packets per repetition, so each repetition writes
// the same amount; the repetitions of the two are interleaved at random and
// the ratio is of their medians. Packets are 172 bytes (G.722 at 20 ms with
// its RTP header), as an audio call records them. The files lie in $TMPDIR
// (else /tmp).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MedianReporter.h"
#include "calls/handler/CallRecording.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "datastore/recording/RecordedCall.h"

namespace {

constexpr int kPacketBytes = 172;
// 200000 packets (39 MB) a repetition: long enough for the page cache's
// write-back to fall on every repetition alike.
constexpr int kPackets = 200000;
constexpr int kRepetitions = 15;

const std::string& benchFolder() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/recwbench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return path;
}

std::vector<uint8_t> packet() {
    std::vector<uint8_t> rtp(kPacketBytes, 0x55);
    rtp[0] = 0x80;
    rtp[1] = 9;
    return rtp;
}

void BM_RecordingWriter(benchmark::State& state) {
    CallRecording recording;
    UniRef<RecordedCall> call = UniRef<RecordedCall>::adopt(new RecordedCall());
    call->setMetadataPath(UniStr((benchFolder() + "/20261229-130000-1.rec").c_str()));
    recording.setCurrent(call.get());
    recording.openUncounted(call.get());
    // The dump file is made (or cut to nothing) by the first request, as
    // the plain side's file is before its loop: made here, untimed.
    recording.writer(CallRecording::AUDIO_OUT)->release();
    const std::vector<uint8_t> rtp = packet();
    uint32_t time = 0;
    for (auto _ : state) {
        // As a medium handler does: the writer asked for, used, released.
        PacketQRVWriterV3* writer = recording.writer(CallRecording::AUDIO_OUT);
        benchmark::DoNotOptimize(writer->writeRecord(rtp.data(), kPacketBytes, 9, time += 20));
        writer->release();
    }
    recording.takeCurrent();
    state.SetItemsProcessed(state.iterations());
}

void writeU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

void BM_PlainBufferedWrite(benchmark::State& state) {
    const std::string path = benchFolder() + "/plain.qrv";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        state.SkipWithError("cannot create the plain file");
        return;
    }
    const std::vector<uint8_t> rtp = packet();
    uint32_t time = 0;
    for (auto _ : state) {
        uint8_t header[PacketQRV::kHeaderBytes];
        writeU32(header, PacketQRV::kMagicV3);
        writeU32(header + 4, CallRecording::kSourceCode);
        writeU32(header + 8, 9);
        writeU32(header + 12, time += 20);
        writeU32(header + 16, (rtp[1] >> 7) & 1u);
        writeU32(header + 20, kPacketBytes);
        benchmark::DoNotOptimize(std::fwrite(header, sizeof header, 1, file));
        benchmark::DoNotOptimize(std::fwrite(rtp.data(), kPacketBytes, 1, file));
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RecordingWriter)
    ->Iterations(kPackets)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainBufferedWrite)
    ->Iterations(kPackets)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void printSummary(const MedianReporter& reporter) {
    const MedianReporter::Figure* writer = reporter.find("BM_RecordingWriter");
    const MedianReporter::Figure* plain = reporter.find("BM_PlainBufferedWrite");
    if (writer == nullptr || plain == nullptr) {
        std::printf("ratio not measured: a row was skipped\n");
        return;
    }
    const double ratio = medianRatio(reporter, "BM_RecordingWriter", "BM_PlainBufferedWrite");
    std::printf(
        "per packet (medians): writer %.1f ns, plain fwrite %.1f ns, ratio %.2f (goal <= 1.3): "
        "%s\n",
        writer->realTime, plain->realTime, ratio, ratio <= 1.3 ? "PASS" : "FAIL");
}

}  // namespace

int main(int argc, char** argv) {
    const int status = runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
    std::remove((benchFolder() + "/plain.qrv").c_str());
    for (const char* suffix : {"_AO.qrv"}) {
        std::remove((benchFolder() + "/20261229-130000-1" + suffix).c_str());
    }
    rmdir(benchFolder().c_str());
    return status;
}
