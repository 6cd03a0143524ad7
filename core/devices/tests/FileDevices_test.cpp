/*
 * Checks the audio and camera back-ends that run on files in place of hardware. The input bytes
 * are mostly built by hand, written to a scratch folder, and then read either by a parser alone or
 * through the whole path from back-end over capturer or renderer to a listener. The device tests
 * register the back-end before they create a device and release the device while the back-end
 * still exists. The pace checks set a lower bound on the elapsed time, so a slow machine fails
 * them only by running into the ten-second wait.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DevicesTestSupport.h"
#include "base/file/WavFile.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/video/CapturerVideoAVF.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "platform/avfoundation/Y4mBackend.h"
#include "platform/coreaudio/FileBackend.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"
#include "video/frame/PixelFormat.h"

namespace file_devices_test {

using test_wait::waitFor;
using Clock = std::chrono::steady_clock;

// Clock is the steady clock, so a change of the system time during a wait cannot upset the pace
// checks.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Puts the low byte first: 300 gives 2C 01. A negative value goes out as two's complement, so -7
// gives F9 FF.
std::string le16(int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(uint32_t v) {
    return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>(v >> 16));
}

// A WAV of any format tag, channel count and bit depth around the given data.
std::string wavBytes(int tag, int channels, int rate, int bits, const std::string& data,
                     uint32_t dataSize) {
    // Byte rate and frame size follow from the other fields: 48000 Hz with two channels of 16 bits
    // gives 192000 bytes a second and 4 bytes a frame.
    std::string fmt = le16(tag) + le16(channels) + le32(static_cast<uint32_t>(rate)) +
                      le32(static_cast<uint32_t>(rate * channels * bits / 8)) +
                      le16(channels * bits / 8) + le16(bits);
    // The LIST chunk makes the reader step over a chunk it has no use for. Its 3 bytes are
    // followed by a padding byte, because RIFF chunks start at even offsets; a reader that ignored
    // this would look for "data" one byte early. dataSize is written as given, whatever the length
    // of data, so a case can claim more than it holds.
    std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "LIST" + le32(3) + "abc" +
                       std::string(1, '\0') + "data" + le32(dataSize) + data;
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// samples counts only when ok is true; a refused file has to give an error text instead.
struct WavCase {
    const char* what;
    std::string bytes;
    bool ok;
    std::vector<int16_t> samples;
};

TEST(FileDevices, TheWavReaderTakesPcm16AndMixesChannelsDown) {
    // Two frames of left and right: (100 + 300) / 2 = 200 and (-50 - 150) / 2 = -100.
    const std::string stereo = le16(100) + le16(300) + le16(-50) + le16(-150);
    // The cut-short case claims 4000 bytes and holds 4, so two samples remain. In the last case
    // the fmt chunk claims 0x7FFFFFF0 bytes; adding an offset of 16 or more to that no longer fits
    // a signed 32-bit number, so a careless bounds check would let it through.
    const WavCase cases[] = {
        {"mono", wavBytes(1, 1, 16000, 16, le16(7) + le16(-7), 4), true, {7, -7}},
        {"stereo mixed down", wavBytes(1, 2, 48000, 16, stereo, 8), true, {200, -100}},
        {"extensible tag", wavBytes(0xFFFE, 1, 8000, 16, le16(5), 2), true, {5}},
        {"data cut short keeps what is there",
         wavBytes(1, 1, 8000, 16, le16(1) + le16(2), 4000),
         true,
         {1, 2}},
        {"float samples", wavBytes(3, 1, 8000, 32, le32(0), 4), false, {}},
        {"8-bit samples", wavBytes(1, 1, 8000, 8, "ab", 2), false, {}},
        {"rate out of range", wavBytes(1, 1, 500, 16, le16(1), 2), false, {}},
        {"no RIFF", "RIFX" + wavBytes(1, 1, 8000, 16, le16(1), 2).substr(4), false, {}},
        {"header only", "RIFF", false, {}},
        {"chunk longer than the file",
         "RIFF" + le32(30) + "WAVEfmt " + le32(0x7FFFFFF0) + "xx",
         false,
         {}},
    };
    ScratchFolder folder;
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.write("case.wav", c.bytes);
        coreaudio::WavSound sound;
        std::string error;
        ASSERT_EQ(coreaudio::readWavFile(path, &sound, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(sound.samples, c.samples);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

class FileAudioTest : public ::testing::Test {
protected:
    // Runs after the body's local back-end is destroyed, and also when an ASSERT leaves the body
    // early. The pointer stays registered until here, so a device must not outlive the test body.
    void TearDown() override { coreaudio::setBackend(nullptr); }
    ScratchFolder folder;
};

// The microphone delivers the file's samples in order, over and over, no
// faster than the clock.
TEST_F(FileAudioTest, TheMicrophoneReadsTheWavAtTheClocksPace) {
    // 4800 samples at 48000 Hz last 0.1 s. Each sample equals its own index, so a lost, repeated
    // or swapped block shows up as a wrong number.
    std::vector<int16_t> ramp(4800);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    ASSERT_TRUE(wav_file::write(folder / "in.wav", ramp, 48000));
    coreaudio::FileBackend::Options options;
    options.inputWav = folder / "in.wav";
    coreaudio::FileBackend backend(options);
    ASSERT_TRUE(backend.ok()) << backend.error();
    coreaudio::setBackend(&backend);
    auto mic = UniRef<CoreAudioCapturer>::adopt(
        new CoreAudioCapturer(UniStr("File microphone"), coreaudio::FileBackend::kInputUid));
    ASSERT_TRUE(mic->isOpen());
    BlockSink sink;
    mic->addListener(&sink);
    const auto start = Clock::now();
    ASSERT_TRUE(mic->start());
    // 0.3 s of audio: the file (0.1 s) three times.
    ASSERT_TRUE(waitFor([&] { return sink.count.load() >= 30; }, 10000));
    const double elapsed = secondsSince(start);
    // The sink is declared after the microphone and would be destroyed first, so capture is
    // stopped and the sink detached before either goes.
    mic->stop();
    mic->removeListener(&sink);
    mic.reset();
    // Set a little under the nominal 0.3 s; a back-end that delivered without waiting for the
    // clock would finish far sooner.
    EXPECT_GE(elapsed, 0.25);
    std::vector<int16_t> heard;
    for (const auto& block : sink.snapshot()) heard.insert(heard.end(), block.begin(), block.end());
    ASSERT_GE(heard.size(), 3u * 4800);
    for (size_t i = 0; i < 3 * 4800; ++i) ASSERT_EQ(heard[i], static_cast<int16_t>(i % 4800)) << i;
}

// The loudspeaker writes what its listeners render, in order, paced by the
// clock, into a WAV that can be read while it plays.
TEST_F(FileAudioTest, TheLoudspeakerWritesWhatItPlays) {
    coreaudio::FileBackend::Options options;
    options.outputWav = folder / "out.wav";
    coreaudio::FileBackend backend(options);
    ASSERT_TRUE(backend.ok()) << backend.error();
    coreaudio::setBackend(&backend);
    auto speaker = UniRef<CoreAudioRenderer>::adopt(
        new CoreAudioRenderer(UniStr("File loudspeaker"), coreaudio::FileBackend::kOutputUid));
    ASSERT_TRUE(speaker->isOpen());
    RampSource source;
    speaker->addListener(&source);
    const auto start = Clock::now();
    ASSERT_TRUE(speaker->setEnabled(true));
    // Half a second of sound, 24000 frames; the time bound below is 0.4 s for the same reason as
    // with the microphone.
    ASSERT_TRUE(waitFor([&] { return backend.framesWritten() >= 48000 / 2; }, 10000));
    const double elapsed = secondsSince(start);
    std::vector<int16_t> written;
    int rate = 0;
    // Read before the loudspeaker is switched off, so the header and the samples have to be
    // readable in the middle of playing.
    ASSERT_TRUE(wav_file::read(folder / "out.wav", written, rate));
    speaker->setEnabled(false);
    speaker->removeListener(&source);
    speaker.reset();
    EXPECT_EQ(rate, 48000);
    EXPECT_GE(elapsed, 0.4);
    ASSERT_GE(written.size(), 24000u);
    // Past the primed silence the ramp comes through unbroken.
    size_t first = 0;
    while (first < written.size() && written[first] == 0) ++first;
    // Fails when the file is nothing but silence, and keeps the index in the loop below inside the
    // vector.
    ASSERT_LT(first + 4800, written.size());
    // The source never renders 0, so the first sample that is not 0 has to be the very first of
    // its ramp; a larger number would mean that the start was lost.
    EXPECT_EQ(written[first], 1);
    for (size_t i = first; i < first + 4800; ++i)
        ASSERT_EQ(written[i], static_cast<int16_t>((i - first) % 1000 + 1));
}

// ---- the Y4M camera ----

std::string y4mBytes(const std::string& header, int width, int height, int frames) {
    std::string out = header + "\n";
    // The picture size comes from the arguments, not from the header text, so the caller has to
    // keep the two in step. At 16 by 8 a picture is 128 luma bytes and two chroma planes of 32,
    // 192 in all.
    const size_t luma = static_cast<size_t>(width) * height;
    for (int f = 0; f < frames; ++f) {
        out += "FRAME\n";
        // Luma byte i of picture f is f * 40 + i, cut to 8 bits, and each chroma plane has one
        // value throughout, so a single byte tells which picture and which plane it came from.
        for (size_t i = 0; i < luma; ++i) out.push_back(static_cast<char>((f * 40 + i) & 0xFF));
        out.append(luma / 4, static_cast<char>(100 + f));
        out.append(luma / 4, static_cast<char>(200 - f));
    }
    return out;
}

struct HeaderCase {
    const char* header;
    bool ok;
    int width, height;
    double rate;
};

TEST(FileDevices, TheY4mHeaderIsCheckedBeforeAnyPictureIsRead) {
    // The accepted headers show that the colour tag may be left out and that an X tag does no
    // harm. Width 63 is odd, which does not halve evenly for 4:2:0 chroma. The rate 30000:1001 is
    // about 29.97003, within the 0.01 allowed below.
    const HeaderCase cases[] = {
        {"YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg", true, 64, 48, 30.0},
        {"YUV4MPEG2 W64 H48 F30000:1001", true, 64, 48, 29.97},
        {"YUV4MPEG2 W64 H48 F25:1 C420mpeg2 XYSCSS=420MPEG2", true, 64, 48, 25.0},
        {"YUV4MPEG2 W64 H48 F30:1 C444", false, 0, 0, 0},
        {"YUV4MPEG2 W63 H48 F30:1", false, 0, 0, 0},
        {"YUV4MPEG2 W8192 H48 F30:1", false, 0, 0, 0},
        {"YUV4MPEG2 W64 H48 F0:1", false, 0, 0, 0},
        {"YUV4MPEG2 W64 H48 F500:1", false, 0, 0, 0},
        {"YUV4MPEG2 W64 H48", false, 0, 0, 0},
        {"YUV4MPEG2 W-64 H48 F30:1", false, 0, 0, 0},
        {"MPEG4 W64 H48 F30:1", false, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string bytes = std::string(c.header) + "\n";
        avfoundation::Y4mHeader header;
        std::string error;
        ASSERT_EQ(avfoundation::parseY4mHeader(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size(), &header, &error),
                  c.ok)
            << error;
        if (!c.ok) continue;
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_NEAR(static_cast<double>(header.rateNumerator) / header.rateDenominator, c.rate,
                    0.01);
        // The first picture starts right after the newline, which here is the end of the input.
        EXPECT_EQ(header.firstFrame, bytes.size());
    }
    // A header line without its end is refused, however long the text.
    const std::string endless = "YUV4MPEG2 W64 H48 F30:1 " + std::string(400, 'X');
    avfoundation::Y4mHeader header;
    std::string error;
    // The size and rate tags are those of an accepted case above; what the 424 bytes lack is the
    // newline.
    EXPECT_FALSE(avfoundation::parseY4mHeader(reinterpret_cast<const uint8_t*>(endless.data()),
                                              endless.size(), &header, &error));
}

// Copies each frame as raw bytes and raises count after the copy, so a test can wait on count. The
// test reads frames without the mutex, which is sound only once the camera has stopped and the
// listener is removed.
class FramesOf : public ListenerCapturer {
public:
    void onCaptured(Capturer*, void* data, int byteCount) override {
        std::lock_guard<std::mutex> guard(mutex);
        const auto* bytes = static_cast<const uint8_t*>(data);
        frames.emplace_back(bytes, bytes + byteCount);
        count = static_cast<int>(frames.size());
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
    std::atomic<int> count{0};
};

// The camera lists one mode (the file's size and rate, NV12) and delivers the
// file's pictures in order, looping, at the file's rate; a truncated last
// picture is left out.
TEST(FileDevices, TheY4mCameraDeliversTheFilesPicturesAtItsRate) {
    ScratchFolder folder;
    std::string bytes = y4mBytes("YUV4MPEG2 W16 H8 F50:1 C420jpeg", 16, 8, 3);
    // A fourth picture with 20 of its 192 bytes: it must not be counted, and the loop has to go
    // from the third picture straight back to the first.
    bytes += "FRAME\n" + std::string(20, 'x');
    const std::string path = folder.write("cam.y4m", bytes);
    avfoundation::Y4mBackend backend(path, "Pattern");
    ASSERT_TRUE(backend.ok()) << backend.error();
    EXPECT_EQ(backend.frameCount(), 3);
    avfoundation::setBackend(&backend);
    auto* enumerator = new MMEnumeratorCapturerVideoAVF();
    enumerator->refresh();
    ASSERT_EQ(enumerator->getCount(), 1);
    auto held = enumerator->createDeviceAt(0);
    // Borrowed from held, so it must not be used after held.reset().
    auto* camera = dynamic_cast<CapturerVideoAVF*>(held.get());
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->getVideoFormatCount(), 1);
    const VideoFormat format = camera->getVideoFormat(0);
    EXPECT_EQ(format.width, 16);
    EXPECT_EQ(format.height, 8);
    EXPECT_EQ(format.pixelFormat, PIXEL_FORMAT_NV12);
    // One second in nanoseconds divided by 50 pictures.
    EXPECT_EQ(format.minFrameDurationNs, 20000000);
    ASSERT_TRUE(camera->setVideoFormat(format));
    FramesOf sink;
    camera->addListener(&sink);
    const auto start = Clock::now();
    ASSERT_TRUE(camera->start(0));
    // Seven frames are two full rounds of the three pictures and one more, so the wrap is seen
    // twice.
    ASSERT_TRUE(waitFor([&] { return sink.count.load() >= 7; }, 10000));
    const double elapsed = secondsSince(start);
    EXPECT_TRUE(camera->stop(5000));
    camera->removeListener(&sink);
    // Device, enumerator and registration go in this order while the back-end is still in scope;
    // with no fixture here, nothing else clears the registered pointer.
    held.reset();
    delete enumerator;
    avfoundation::setBackend(nullptr);
    // Even if the first frame comes at once, the seventh is due six intervals of 20 ms later, at
    // 0.12 s.
    EXPECT_GE(elapsed, 0.1);
    for (int f = 0; f < 7; ++f) {
        SCOPED_TRACE(f);
        const std::vector<uint8_t>& frame = sink.frames[static_cast<size_t>(f)];
        ASSERT_EQ(frame.size(), 16u * 8 * 3 / 2);
        const int picture = f % 3;
        // Frame 4, for example, is picture 1 again, and its sixth byte is 40 + 5 = 45.
        EXPECT_EQ(frame[5], static_cast<uint8_t>(picture * 40 + 5));
        // 128 is 16 * 8, the first byte after the luma. The file keeps U and V as separate planes,
        // so the back-end has to weave them together for NV12.
        EXPECT_EQ(frame[128], 100 + picture);  // U, then V, interleaved
        EXPECT_EQ(frame[129], 200 - picture);
    }
}

// The pictures are read from the file as they are delivered, never held: a
// picture rewritten in place after opening reads back rewritten, and one the
// file no longer holds reads as missing.
TEST(FileDevices, TheY4mCameraReadsEachPictureAtItsTurn) {
    ScratchFolder folder;
    const std::string bytes = y4mBytes("YUV4MPEG2 W16 H8 F50:1 C420jpeg", 16, 8, 3);
    const std::string path = folder.write("cam.y4m", bytes);
    avfoundation::Y4mBackend backend(path, "Pattern");
    ASSERT_TRUE(backend.ok()) << backend.error();
    ASSERT_EQ(backend.frameCount(), 3);
    std::vector<uint8_t> nv12;
    std::vector<uint8_t> chroma;
    ASSERT_TRUE(backend.readFrameNv12(1, &nv12, &chroma));
    EXPECT_EQ(nv12[5], 45);

    const size_t picture = 16 * 8 * 3 / 2;
    // Picture 1's first luma byte: pictures 1 and 2 and picture 2's "FRAME\n" follow it.
    const size_t secondLuma = bytes.size() - 2 * picture - 6;
    {
        // Opening for both reading and writing keeps the file's contents, where writing alone
        // would empty it. The inner scope closes the stream, so the new byte has reached the file
        // before the next read.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(secondLuma + 5));
        file.put(static_cast<char>(0x7e));
    }
    ASSERT_TRUE(backend.readFrameNv12(1, &nv12, &chroma));
    EXPECT_EQ(nv12[5], 0x7e);

    // Without its last byte picture 2 is incomplete and has to be refused, although it was counted
    // at opening. Picture 0 is still whole, and index 3 lies past the last picture.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size() - 1)), 0);
    EXPECT_FALSE(backend.readFrameNv12(2, &nv12, &chroma));
    EXPECT_TRUE(backend.readFrameNv12(0, &nv12, &chroma));
    EXPECT_FALSE(backend.readFrameNv12(3, &nv12, &chroma));
}

}  // namespace file_devices_test
