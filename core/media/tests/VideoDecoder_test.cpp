/*
 * Runs the video decoder's own thread over a packet queue and checks what it hands on: reports to
 * its owner, pictures from its capturer and log lines. Some tests script the codec's answers and
 * hold them behind a gate until a sink listens, so no picture is missed; others push packetized
 * streams and compare pictures byte for byte with ffmpeg's. The decoder thread uses the owner and
 * the factory, so tests fill these in before building the rig and declare them ahead of it, which
 * makes them outlive the thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "capability/Capability.h"
#include "devicemodel/DeviceListeners.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/tests/support/VideoRtpPackets.h"
#include "media/video/CapturerVideoDecoder.h"
#include "media/video/VideoDecoder.h"
#include "media/video/VideoDecoderOwner.h"
#include "media/video/VideoDecoderReader.h"
#include "rtp/queue/PacketsQRTP.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/decoder/DecoderH263DR.h"
#include "video/decoder/DecoderH264IPP.h"
#include "video/decoder/DecoderVideo.h"
#include "video/encoder/PacketSEI.h"
#include "video/frame/FrameResult.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

using video_rtp_test::Bytes;
using video_rtp_test::rtpPacket;

constexpr int kDynamicType = 96;
constexpr int kH263Type = 34;

// Polls about once a millisecond. The condition is tested before the clock, so it is checked at
// least once, and one that turns true during the last sleep still counts. Conditions run on the
// test's thread and have to lock whatever the decoder thread writes.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One call of onDecodedFrame, kept so that a test can check order and content after the decoder
// has moved on.
struct FrameReport {
    int codecClass;
    bool failed;
    int width;
    int height;
    int frameType;
};

// The video medium handler as the decoder sees it: records every report.
class RecordingOwner : public VideoDecoderOwner {
public:
    // The reports arrive on the decoder thread while the test reads them, so the recorded lists
    // and counters are changed under the mutex.
    void requestFastUpdate() override {
        std::lock_guard<std::mutex> guard(mutex);
        ++fastUpdates;
    }
    void onDecoderResolutionChanged(int width, int height) override {
        std::lock_guard<std::mutex> guard(mutex);
        resolutions.emplace_back(width, height);
    }
    void onDecodedFrame(int codecClass, bool failed, int width, int height,
                        int frameType) override {
        std::lock_guard<std::mutex> guard(mutex);
        frames.push_back({codecClass, failed, width, height, frameType});
    }
    void onConferenceMetadata(const UniStr& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        metadata.emplace_back(text.c_str());
    }
    // These answers are given without the lock, so line, presentation, primary, cfg and handler
    // must be set before the decoder is built and left alone while its thread runs.
    int getLineIndex() override { return line; }
    bool isPresentation() override { return presentation; }
    bool isPrimaryCall() override { return primary; }
    CfgParams getCfgParams() override { return cfg; }
    UniRef<Capability> getCurrentRxCapability() override {
        // Without a handler, as in the scripted tests, there is no medium to ask and the answer is
        // an empty reference.
        TlcMedium* medium = handler != nullptr ? handler->getMedium() : nullptr;
        return UniRef<Capability>::adopt(medium ? medium->getCurrentRxCapability() : nullptr);
    }
    bool setLineVideoSource(int sourceLine, CapturerVideo* capturer, bool present) override {
        std::lock_guard<std::mutex> guard(mutex);
        // The capturer is recorded as a plain pointer for comparison. It may outlive the object it
        // points to, so compare it but don't follow it once the rig is gone. A null pointer means
        // that the source was taken away.
        sources.push_back({sourceLine, capturer, present});
        return true;
    }

    // The field comes in as a reference and is copied only after the lock is taken, so the caller
    // gets a consistent snapshot. The mutex isn't recursive: don't call this while holding it.
    template <typename T>
    T read(const T& field) {
        std::lock_guard<std::mutex> guard(mutex);
        return field;
    }
    size_t frameCount() { return read(frames).size(); }

    struct Source {
        int line;
        CapturerVideo* capturer;
        bool presentation;
    };
    std::mutex mutex;
    int fastUpdates = 0;
    std::vector<std::pair<int, int>> resolutions;
    std::vector<FrameReport> frames;
    std::vector<std::string> metadata;
    std::vector<Source> sources;
    int line = 0;
    bool presentation = false;
    bool primary = true;
    CfgParams cfg;
    MediumHandler* handler = nullptr;
};

CfgParams preferences(bool hardware, bool software) {
    CfgParams cfg;
    // Software counts for both directions and hardware for receiving alone. The third codec is
    // switched off, so a test chooses between these two and nothing else.
    cfg.PreferenceCodec_H264_VDA = hardware ? CFG_DIR_RECEIVE : CFG_DIR_NONE;
    cfg.PreferenceCodec_H264_IPP = software ? CFG_DIR_BOTH : CFG_DIR_NONE;
    cfg.PreferenceCodec_H264_MSDK = CFG_DIR_NONE;
    return cfg;
}

// One scripted answer of a fake decoder.
struct Step {
    int rc;
    // A step without a size suits the failures. One without a frame type is a predicted picture,
    // so as the first success in a script it makes the decoder ask for a key picture.
    int width = 0;
    int height = 0;
    int frameType = CodecVideo::FRAME_TYPE_P;
    uint32_t errors = 0;
};

// An H.264 decoder that answers the test's script, then "nothing yet".
class ScriptedDecoder : public DecoderVideoH264 {
public:
    // Answers "nothing yet" until the gate opens.
    ScriptedDecoder(std::vector<Step> script, const std::atomic<bool>* gate)
        : script_(std::move(script)), gate_(gate) {}

    const char* getImplementationName() override { return "Scripted"; }
    int getSupportedAnnexes() override { return 0; }
    float getMaxFrameRate() override { return 30.0f; }
    int getMaxFrameSizeMB() override { return 32400; }
    int getMaxMBPerSecond() override { return 32400 * 30; }
    // Until the first step is answered there is no current step, hence the 0 here and in the size
    // getters.
    int getLastFrameType() override { return at_ ? at_->frameType : 0; }
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }
    int getSupportedPixelFormats() override { return 16; }
    int getWidth() override { return at_ ? at_->width : 0; }
    int getHeight() override { return at_ ? at_->height : 0; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        // Both cases leave the current step alone, so size and frame type stay those of the last
        // real answer. The short sleep keeps the decoder thread from spinning while it has nothing
        // to do.
        if (next_ >= script_.size() || !gate_->load()) {
            UniThread::sleepMs(1);
            return NF_NOT_YET_AVAILABLE;
        }
        at_ = &script_[next_++];
        errorFlags = at_->errors;
        if (at_->rc == NF_SUCCESS) {
            // The luma is filled with the step's number, counted from 1, so a scripted picture
            // isn't taken for a black one, whose luma is 0.
            std::memset(buffer, static_cast<int>(next_),
                        static_cast<size_t>(at_->width) * at_->height);
        }
        // Counted last, when the step's size, flags and bytes are in place. done() therefore says
        // that the answers were prepared, not that the owner has heard of them, which is why tests
        // also wait for the reports.
        calls.fetch_add(1);
        return at_->rc;
    }
    bool done() const { return calls.load() >= static_cast<int>(script_.size()); }
    void setXRayMode1(bool on) override { xray[0].push_back(on); }
    void setXRayMode2(bool on) override { xray[1].push_back(on); }

    std::vector<bool> xray[2];

    std::atomic<int> calls{0};

private:
    std::vector<Step> script_;
    size_t next_ = 0;
    const Step* at_ = nullptr;
    // The gate belongs to the factory, so the factory has to outlive the decoders it makes.
    const std::atomic<bool>* gate_;
};

// The probe answers what the test says; the H.264 decoders are scripted (or
// the real ones when no script is given); idle sleeps are counted and, up to
// a limit, not slept.
class FakeFactory : public VideoDecoderFactory {
public:
    int probeHardwareH264() override {
        probes.fetch_add(1);
        return probe;
    }
    DecoderVideo* createHardwareH264(Reader* reader) override {
        hardwareMade.fetch_add(1);
        // Counted above in both cases, so hardwareMade includes a real decoder too. The pointer
        // kept below is for the test to look at and owns nothing.
        if (!hardwareScript) return VideoDecoderFactory::createHardwareH264(reader);
        hardware = new ScriptedDecoder(*hardwareScript, &open);
        return hardware;
    }
    DecoderVideo* createSoftwareH264(Reader* reader, int inputBufferSize) override {
        softwareMade.fetch_add(1);
        if (!softwareScript)
            return VideoDecoderFactory::createSoftwareH264(reader, inputBufferSize);
        software = new ScriptedDecoder(*softwareScript, &open);
        return software;
    }
    void sleepMs(int ms) override {
        // The decoder loop's idle sleep is recognised by its 33 ms; other sleeps are neither
        // counted nor shortened. With a limit of 1000, idle sleeps 1 to 999 cost next to nothing
        // and the 1000th is slept in full, so the loop races to that point and then slows to its
        // normal pace. With 0 all of them are real.
        if (ms == 33 && idleSleeps.fetch_add(1) + 1 < freeIdleSleeps) {
            UniThread::sleepMs(0);
            return;
        }
        UniThread::sleepMs(ms);
    }

    // A probe that fails unless the test says otherwise, so hardware has to be allowed on purpose.
    int probe = -1;
    std::unique_ptr<std::vector<Step>> hardwareScript;
    std::unique_ptr<std::vector<Step>> softwareScript;
    std::atomic<ScriptedDecoder*> hardware{nullptr};
    std::atomic<ScriptedDecoder*> software{nullptr};
    std::atomic<int> probes{0};
    std::atomic<int> hardwareMade{0};
    std::atomic<int> softwareMade{0};
    std::atomic<int> idleSleeps{0};
    int freeIdleSleeps = 0;
    // Opened once the test listens to the decoder's pictures.
    std::atomic<bool> open{false};
};

// Keeps every picture the decoder's capturer hands on.
class PictureSink : public ListenerCapturer {
public:
    void onCaptured(Capturer* capturer, void* data, int byteCount) override {
        auto* video = static_cast<CapturerVideo*>(capturer);
        std::lock_guard<std::mutex> guard(mutex);
        Picture p;
        p.width = video->getWidth();
        p.height = video->getHeight();
        // The bytes are copied because the pointer leads to the caller's buffer, which later
        // pictures overwrite. Size and bytes are taken in the same call, so they belong to the
        // same picture.
        p.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + byteCount);
        pictures.push_back(std::move(p));
    }
    struct Picture {
        int width;
        int height;
        std::vector<uint8_t> bytes;
    };
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return pictures.size();
    }
    // Gives a copy and leaves the list as it is, so a second call returns the earlier pictures
    // again.
    std::vector<Picture> take() {
        std::lock_guard<std::mutex> guard(mutex);
        return pictures;
    }
    std::mutex mutex;
    std::vector<Picture> pictures;
};

bool isBlack(const PictureSink::Picture& p) {
    // Black is luma 0 and chroma 128 over the whole I420 picture: for 320x240 that is 76800 bytes
    // of 0 and then 38400 of 128. Comparing the size first catches a buffer that is cut short or
    // of another size.
    const size_t luma = static_cast<size_t>(p.width) * p.height;
    if (p.bytes.size() != luma * 3 / 2) return false;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        if (p.bytes[i] != (i < luma ? 0 : 128)) return false;
    }
    return true;
}

UniRef<PacketsQRTP> videoQueue(int playoutDelayMs) {
    return UniRef<PacketsQRTP>::adopt(new PacketsQRTP(
        PacketsQRTP::kVideoMaxPackets, PacketsQRTP::kVideoRingBytes, true, playoutDelayMs, 0));
}

// A decoder over an empty queue, stopped and released at the end.
struct DecoderRig {
    explicit DecoderRig(RecordingOwner& owner, FakeFactory* factory = nullptr,
                        int playoutDelayMs = 0)
        : queue(videoQueue(playoutDelayMs)),
          decoder(UniRef<VideoDecoder>::adopt(new VideoDecoder(queue.get(), &owner, factory))) {
        if (decoder->getOutput()) {
            sink = UniRef<PictureSink>::adopt(new PictureSink());
            decoder->getOutput()->addListener(sink.get());
        }
        if (factory) factory->open.store(true);
    }
    ~DecoderRig() {
        // The thread is ended here, while the queue, the decoder and the sink still exist; the
        // members are released only after this body.
        decoder->stop(true);
        decoder->stopThread();
    }
    UniRef<PacketsQRTP> queue;
    UniRef<VideoDecoder> decoder;
    UniRef<PictureSink> sink;
};

// ---- output and the H.264 decoder choice ------------------------------------------------

TEST(VideoDecoder, BelowLineZeroThereIsNoOutputAndTheThreadEndsAtOnce) {
    RecordingOwner owner;
    owner.line = -1;
    owner.cfg = preferences(false, true);
    FakeFactory factory;
    // The script has a picture ready, so the zero calls checked below mean that the decoder wasn't
    // asked, not that it had nothing to give.
    factory.softwareScript.reset(new std::vector<Step>{{NF_SUCCESS, 320, 240}});
    DecoderRig rig(owner, &factory);
    EXPECT_EQ(nullptr, rig.decoder->getOutput());
    EXPECT_TRUE(waitFor([&] { return !rig.decoder->isThreadRunning(); }));
    rig.decoder->showBlackFrame();
    EXPECT_EQ(0, factory.software.load()->calls.load());
    EXPECT_TRUE(owner.read(owner.sources).empty());
}

// The probe counts as much as the choice: where hardware isn't wanted it must not run at all, even
// though it would pass, as in the third row. After a failed probe the software preference decides
// between the software decoder and none.
TEST(VideoDecoder, TheH264DecoderFollowsThePreferencesAndTheProbe) {
    const struct {
        const char* name;
        bool hardware;
        bool software;
        int probe;
        int kind;
        int probes;
        const char* logged;
    } rows[] = {
        {"hardware wanted, probe fails, software allowed", true, true, -1,
         VideoDecoder::KIND_SOFTWARE, 1, "VDA check returned -1. Using IPP codec for H.264."},
        {"hardware wanted, probe passes", true, true, 0, VideoDecoder::KIND_HARDWARE, 1,
         "Hardware fully supports VDA acceleration. Using FFMpeg/VDA codec for H.264."},
        {"software only", false, true, 0, VideoDecoder::KIND_SOFTWARE, 0, nullptr},
        {"hardware wanted, probe fails, no software", true, false, -1, VideoDecoder::KIND_NONE, 1,
         "VDA check returned -1. Using IPP codec for H.264."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log("VideoDecoder", UniLogger::LEVEL_DEBUG);
        RecordingOwner owner;
        owner.cfg = preferences(row.hardware, row.software);
        FakeFactory factory;
        factory.probe = row.probe;
        // Empty scripts answer "nothing yet" for good, so no answer of a decoder can change the
        // choice while it is being checked.
        factory.hardwareScript.reset(new std::vector<Step>{});
        factory.softwareScript.reset(new std::vector<Step>{});
        DecoderRig rig(owner, &factory);
        EXPECT_EQ(row.kind, rig.decoder->getH264Kind());
        // In the row without a decoder the loop would probe again after 30 idle turns. The sleeps
        // are real here, so that is about a second away (30 times 33 ms) and the count is still 1.
        EXPECT_EQ(row.probes, factory.probes.load());
        if (row.logged) {
            EXPECT_EQ(1, log.count(row.logged, UniLogger::LEVEL_INFO));
        }
        UniRef<DecoderVideo> h264 = rig.decoder->getDecoderH264();
        UniRef<DecoderVideo> current = rig.decoder->getCurrentDecoderRef();
        EXPECT_EQ(row.kind != VideoDecoder::KIND_NONE, h264.get() != nullptr);
        // Where no decoder was made both references are empty, and the comparison holds for that
        // row too.
        EXPECT_EQ(h264.get(), current.get());
        if (row.kind != VideoDecoder::KIND_NONE) {
            EXPECT_EQ(VideoDecoderReader::CLASS_H264, rig.decoder->getReader()->getCodecClass());
        }
        EXPECT_EQ(1, log.count("H.264 codec bitmask: ", UniLogger::LEVEL_DEBUG));
    }
}

// The process's own probe answers -1: with the hardware preference the real
// software decoder (openh264) decodes H.264.
TEST(VideoDecoder, TheRealProbeLeadsToTheSoftwareDecoder) {
    LogCapture log("VideoDecoder", UniLogger::LEVEL_INFO);
    RecordingOwner owner;
    // Both kinds are allowed, so it is the probe's answer alone that leads to the software
    // decoder.
    owner.cfg = preferences(true, true);
    DecoderRig rig(owner);
    UniRef<DecoderVideo> h264 = rig.decoder->getDecoderH264();
    EXPECT_NE(nullptr, dynamic_cast<DecoderH264IPP*>(h264.get()));
    EXPECT_EQ(1, log.count("VDA check returned -1. Using IPP codec for H.264."));
}

// Without a decoder for the stream's class the loop idles; the H.264
// decoder is tried again every 30 turns and the missing decoder logged once
// per 15 such cycles. A hardware decoder that gives up is replaced by the
// software decoder at once, or, where that is not allowed, by nothing.
TEST(VideoDecoder, AHardwareDecoderThatGivesUpIsNeverUsedAgain) {
    for (const bool software : {true, false}) {
        SCOPED_TRACE(software ? "software allowed" : "no software");
        LogCapture log("VideoDecoder", UniLogger::LEVEL_INFO);
        RecordingOwner owner;
        owner.cfg = preferences(true, software);
        FakeFactory factory;
        factory.probe = 0;
        // The hardware decoder passes the probe and is made, then gives up on the first frame it
        // is asked for.
        factory.hardwareScript.reset(new std::vector<Step>{{NF_CODEC_NOT_AVAILABLE}});
        factory.softwareScript.reset(new std::vector<Step>{{NF_SUCCESS, 320, 240, 1}});
        factory.freeIdleSleeps = 1000;
        DecoderRig rig(owner, &factory);
        if (software) {
            ASSERT_TRUE(waitFor([&] { return owner.frameCount() == 1; }));
            EXPECT_EQ(VideoDecoder::KIND_SOFTWARE, rig.decoder->getH264Kind());
            EXPECT_EQ(0, factory.idleSleeps.load()) << "the next decoder is made at once";
        } else {
            // From the 1000th turn the sleeps are real. The next line would be logged at turn
            // 1351, which is 351 sleeps or more than 11 seconds away, so the log can be counted
            // without a race.
            ASSERT_TRUE(waitFor([&] { return factory.idleSleeps.load() >= 1000; }, 10000));
            // Idle turns 1, 451 and 901 log; the next would be 1351.
            EXPECT_EQ(3, log.count("Decoder is NULL for cap class H264.", UniLogger::LEVEL_INFO));
            EXPECT_EQ(0, factory.softwareMade.load());
        }
        EXPECT_EQ(1, log.count("This instance will not use Decoder_H264_Scripted decoder anymore.",
                               UniLogger::LEVEL_ERROR));
        // A thousand idle turns hold some 33 new tries for a decoder, yet hardware was made once
        // and the probe ran once: giving up is remembered for the life of the instance.
        EXPECT_EQ(1, factory.hardwareMade.load());
        EXPECT_EQ(1, factory.probes.load());
        EXPECT_EQ(software ? VideoDecoder::MASK_SOFTWARE : 0, rig.decoder->getH264Mask());
    }
}

// With no H.264 decoder from the start nothing reads the stream, so the
// reader's class is still unknown: the missing decoder is logged under "?"
// and the unknown class takes the H.263 decoder, as for any class the
// decoder does not know.
TEST(VideoDecoder, WithoutAnyH264DecoderTheUnknownClassFallsToH263) {
    LogCapture log("VideoDecoder", UniLogger::LEVEL_INFO);
    RecordingOwner owner;
    owner.cfg = preferences(true, false);
    FakeFactory factory;
    // Enough free sleeps to get past the 30 idle turns before the next try without waiting a
    // second for them.
    factory.freeIdleSleeps = 100;
    DecoderRig rig(owner, &factory);
    ASSERT_TRUE(waitFor([&] { return rig.decoder->getCurrentDecoder() != nullptr; }));
    UniRef<DecoderVideo> h263 = rig.decoder->getDecoderH263();
    EXPECT_EQ(h263.get(), rig.decoder->getCurrentDecoder());
    EXPECT_EQ(1, log.count("Decoder is NULL for cap class ?."));
    EXPECT_EQ(
        1, log.count("Asked to decode unknown codec. Will use heuristics.", UniLogger::LEVEL_WARN));
    // Once when the decoder is built and once more at the new try; after that the H.263 decoder is
    // current and the loop no longer idles for want of one.
    EXPECT_EQ(2, log.count("VDA check returned -1. Using IPP codec for H.264."));
}

// ---- what each answer of the decoder leads to ----------------------------------------------

TEST(VideoDecoder, AnswersOfTheDecoderBecomeReportsAndPictures) {
    using Sizes = std::vector<std::pair<int, int>>;
    // The scripts below are answered one step after the other, and the columns hold what the whole
    // script must add up to.
    const int I = CodecVideo::FRAME_TYPE_I;
    const int P = CodecVideo::FRAME_TYPE_P;
    const struct {
        const char* name;
        std::vector<Step> script;
        // Requests for a key picture. The first row has two predicted pictures before its key
        // picture and so asks twice. A frame with errors asks once although it is published, and a
        // failure asks once as well; "nothing yet" doesn't ask.
        int fastUpdates;
        // Changes of size, not sizes: 1280x720 twice and then 640x360 twice gives two entries. The
        // refused 4096x2304 leaves none, and so the 1280x720 after it isn't reported again.
        Sizes resolutions;
        // One entry for each report to the owner. "Nothing yet" makes no report, so the four steps
        // of the last row give three entries.
        std::vector<bool> failed;
        Sizes published;
    } rows[] = {
        {"fast updates until the first key frame",
         {{NF_SUCCESS, 320, 240, P},
          {NF_SUCCESS, 320, 240, P},
          {NF_SUCCESS, 320, 240, I},
          {NF_SUCCESS, 320, 240, P}},
         2,
         {{320, 240}},
         {false, false, false, false},
         {{320, 240}, {320, 240}, {320, 240}, {320, 240}}},
        {"1280x720 to 640x360 reported once",
         {{NF_SUCCESS, 1280, 720, I},
          {NF_SUCCESS, 1280, 720, P},
          {NF_SUCCESS, 640, 360, P},
          {NF_SUCCESS, 640, 360, P}},
         0,
         {{1280, 720}, {640, 360}},
         {false, false, false, false},
         {{1280, 720}, {1280, 720}, {640, 360}, {640, 360}}},
        {"a frame with errors",
         {{NF_SUCCESS, 320, 240, I}, {NF_SUCCESS, 320, 240, P, 2}},
         1,
         {{320, 240}},
         {false, false},
         {{320, 240}, {320, 240}}},
        // A picture larger than the frame buffer, refused by the decoder.
        {"-7 is a failed frame, never a picture",
         {{NF_SUCCESS, 1280, 720, I}, {NF_CODEC_ERROR, 4096, 2304, I}, {NF_SUCCESS, 1280, 720, P}},
         1,
         {{1280, 720}},
         {false, true, false},
         {{1280, 720}, {1280, 720}}},
        {"nothing yet and other failures",
         {{NF_SUCCESS, 352, 288, I},
          {NF_NOT_YET_AVAILABLE},
          {NF_GENERIC_ERROR},
          {NF_END_OF_STREAM}},
         2,
         {{352, 288}},
         {false, true, true},
         {{352, 288}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log("VideoDecoder", UniLogger::LEVEL_WARN);
        RecordingOwner owner;
        owner.cfg = preferences(false, true);
        FakeFactory factory;
        factory.softwareScript.reset(new std::vector<Step>(row.script));
        DecoderRig rig(owner, &factory);
        // The script running out comes first and the reports may lag behind it, hence the second
        // wait. It also fixes the number of frames, so the index into row.failed below stays in
        // range.
        ASSERT_TRUE(waitFor([&] { return factory.software.load()->done(); }));
        ASSERT_TRUE(waitFor([&] { return owner.frameCount() == row.failed.size(); }));
        EXPECT_EQ(row.fastUpdates, owner.read(owner.fastUpdates));
        EXPECT_EQ(row.resolutions, owner.read(owner.resolutions));
        const std::vector<FrameReport> frames = owner.read(owner.frames);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(row.failed[i], frames[i].failed) << i;
            EXPECT_EQ(Codec::CLASS_H264, frames[i].codecClass);
            EXPECT_LE(frames[i].width, 1280) << "a refused size is never reported";
        }
        Sizes published;
        for (const PictureSink::Picture& p : rig.sink->take()) {
            published.emplace_back(p.width, p.height);
            EXPECT_EQ(static_cast<size_t>(p.width) * p.height * 3 / 2, p.bytes.size());
        }
        EXPECT_EQ(row.published, published);
        const std::vector<RecordingOwner::Source> sources = owner.read(owner.sources);
        EXPECT_EQ(row.published.size(), sources.size());
        for (const auto& source : sources) EXPECT_EQ(rig.decoder->getOutput(), source.capturer);
        // In the one script with decoding errors they are in the second step, so looking at that
        // step is enough.
        const bool errors = row.script.size() > 1 && row.script[1].errors != 0;
        EXPECT_EQ(errors ? 1 : 0, log.count("Frame decoded with errors: "));
    }
}

TEST(VideoDecoder, OnlyThePrimaryCallPublishesAndRemovesItsSource) {
    for (const bool primary : {true, false}) {
        SCOPED_TRACE(primary ? "primary" : "not primary");
        RecordingOwner owner;
        owner.line = 1;
        owner.presentation = true;
        owner.primary = primary;
        owner.cfg = preferences(false, true);
        FakeFactory factory;
        factory.softwareScript.reset(new std::vector<Step>{{NF_SUCCESS, 320, 240, 1}});
        {
            // The rig ends with this block. Its stop takes the source away on the way out, so the
            // list is read only after the block is left.
            DecoderRig rig(owner, &factory);
            ASSERT_TRUE(waitFor([&] { return owner.frameCount() == 1; }));
            EXPECT_EQ(primary ? 1u : 0u, rig.sink->count());
            EXPECT_EQ(UniStr("VideoDecoder[1]"), rig.decoder->toString());
        }
        const std::vector<RecordingOwner::Source> sources = owner.read(owner.sources);
        if (!primary) {
            EXPECT_TRUE(sources.empty());
            continue;
        }
        // At least the picture's own entry and the removal. The last entry has no capturer but
        // carries the same line and presentation flag, since the receiver needs them to know which
        // source goes.
        ASSERT_GE(sources.size(), 2u);
        EXPECT_NE(nullptr, sources.front().capturer);
        EXPECT_EQ(nullptr, sources.back().capturer);
        for (const auto& source : sources) {
            EXPECT_EQ(1, source.line);
            EXPECT_TRUE(source.presentation);
        }
    }
}

TEST(VideoDecoder, XRayModeSwitchesTheCurrentDecodersDisplays) {
    using Switches = std::vector<bool>;
    const struct {
        const char* name;
        bool withDecoder;
        int mode;
        int answer;
        // The leading false stands before the mode that the test sets, so a decoder is told its
        // state once beforehand. Mode 0 then changes nothing and adds no entry. Bit 0 drives the
        // first list and bit 1 the second.
        Switches display0;
        Switches display1;
    } rows[] = {
        {"bit 0", true, 1, 1, {false, true}, {false}},
        {"bits 0 and 1", true, 3, 3, {false, true}, {false, true}},
        {"off", true, 0, 0, {false}, {false}},
        {"no current decoder", false, 3, 0, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingOwner owner;
        owner.cfg = preferences(false, row.withDecoder);
        FakeFactory factory;
        factory.softwareScript.reset(new std::vector<Step>{});
        factory.freeIdleSleeps = 0;
        DecoderRig rig(owner, &factory);
        EXPECT_EQ(row.answer, rig.decoder->setXRayMode(row.mode));
        // Without the software preference no decoder is made and the pointer stays null, so that
        // row checks only the answer 0.
        if (ScriptedDecoder* decoder = factory.software.load()) {
            EXPECT_EQ(row.display0, decoder->xray[0]);
            EXPECT_EQ(row.display1, decoder->xray[1]);
        }
    }
}

TEST(CapturerVideoDecoder, OneFixedFormatAndDeliveryOnlyWhileStarted) {
    UniRef<CapturerVideoDecoder> capturer =
        UniRef<CapturerVideoDecoder>::adopt(new CapturerVideoDecoder(UniStr("VideoDecoder[0]")));
    UniRef<PictureSink> sink = UniRef<PictureSink>::adopt(new PictureSink());
    capturer->addListener(sink.get());
    EXPECT_STREQ("CapturerVideoDecoder", capturer->getClassName());
    EXPECT_TRUE(capturer->isOpen());
    EXPECT_EQ(CapturerVideoDecoder::kStateStarted, capturer->getState());
    EXPECT_EQ(1, capturer->getVideoFormatCount());
    EXPECT_EQ(16, capturer->getPixelFormat());
    EXPECT_FALSE(capturer->setFrameInterval(33333333));
    capturer->setPicture(64, 48, 12.0 / 11.0);
    // There is one format, so an index outside the range gives the same one instead of failing.
    for (const int index : {0, 5, -1}) {
        const VideoFormat format = capturer->getVideoFormat(index);
        EXPECT_EQ(64, format.width);
        EXPECT_EQ(48, format.height);
        EXPECT_EQ(16, format.pixelFormat);
        EXPECT_DOUBLE_EQ(12.0 / 11.0, format.aspectRatio);
    }
    // Even the capturer's own format is refused: the format follows from setPicture() alone, and
    // the scale checked next shows that it wasn't disturbed.
    EXPECT_FALSE(capturer->setVideoFormat(capturer->getVideoFormat(0)));
    EXPECT_DOUBLE_EQ(12.0 / 11.0, capturer->getScale());

    std::vector<uint8_t> picture(64 * 48 * 3 / 2, 0x5A);
    const struct {
        const char* name;
        std::function<bool()> act;
        int state;
        // The rows share one capturer and one sink, so their order counts and the numbers add up:
        // a picture handed over while paused or stopped leaves the count at 1 or 2.
        size_t delivered;
    } rows[] = {
        {"started", [] { return true; }, CapturerVideoDecoder::kStateStarted, 1},
        {"paused", [&] { return capturer->pause(100); }, CapturerVideoDecoder::kStateStopped, 1},
        {"started again", [&] { return capturer->start(100); }, CapturerVideoDecoder::kStateStarted,
         2},
        {"stopped", [&] { return capturer->stop(100); }, CapturerVideoDecoder::kStateStopped, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.act());
        EXPECT_EQ(row.state, capturer->getState());
        // The pointer carries no length. It must lead to at least 64 x 48 x 3 / 2 = 4608 bytes,
        // the size that setPicture() announced.
        capturer->deliver(picture.data());
        ASSERT_EQ(row.delivered, sink->count());
    }
    const PictureSink::Picture got = sink->take().back();
    EXPECT_EQ(64, got.width);
    EXPECT_EQ(picture, got.bytes);
}

// ---- real streams ---------------------------------------------------------------------------

// A video medium whose receive capability is H.264 at the dynamic payload type.
struct MediumOwnerRig {
    MediumOwnerRig()
        : media(TlcMedium::VIDEO),
          handler(UniRef<handler_fakes::TestHandler>::adopt(new handler_fakes::TestHandler(
              media.medium.get(), &media.owner, {Capability::TYPE_H264}))) {
        UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
        UniRef<Capability> h264 = handler_fakes::capabilityOf(Capability::TYPE_H264, kDynamicType);
        set->add(h264.get());
        media.medium->setInputCapSet(set.get());
        media.medium->setDirection(TlcMedium::DIR_RXTX);
        media.deliverRtp(kDynamicType);
        // Without the handler the owner would report no capability, and payload type 96 would be
        // left to guessing. This has to be done before a DecoderRig is built over the owner.
        owner.handler = handler.get();
        owner.cfg = preferences(true, true);
    }
    handler_fakes::MediumRig media;
    UniRef<handler_fakes::TestHandler> handler;
    RecordingOwner owner;
};

// ---- the black frame ----------------------------------------------------------------------

// The real software decoder waits in the reader for a packet that the queue
// holds back (its playout time is 10 s away): the request still reaches the
// decoder thread, which paints and publishes.
TEST(VideoDecoder, ABlackFrameBeforeAnyPictureIsCifSized) {
    for (const bool primary : {true, false}) {
        SCOPED_TRACE(primary ? "primary" : "not primary");
        MediumOwnerRig medium;
        medium.owner.primary = primary;
        DecoderRig rig(medium.owner, nullptr, 10000);
        // An access unit delimiter, which holds no picture, so the one picture expected later
        // can't have come from this packet.
        const Bytes held = rtpPacket(kDynamicType, 1, {0x09, 0xF0}, {.marker = true});
        ASSERT_TRUE(rig.queue->push(held.data(), static_cast<int>(held.size())));
        // Gives the decoder thread time to reach the wait. The count of 1 after it shows that the
        // packet is still held back.
        UniThread::sleepMs(50);
        ASSERT_EQ(1, rig.queue->getCount());
        rig.decoder->showBlackFrame();
        // For the primary call the request empties the queue before it returns, so no wait is
        // needed here. For another call it must leave the queue, and with it the packet, alone.
        EXPECT_EQ(primary ? 0 : 1, rig.queue->getCount());
        if (!primary) {
            UniThread::sleepMs(50);
            EXPECT_EQ(0u, rig.sink->count());
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return rig.sink->count() == 1; }));
        const PictureSink::Picture picture = rig.sink->take().front();
        EXPECT_EQ(352, picture.width);
        EXPECT_EQ(288, picture.height);
        EXPECT_TRUE(isBlack(picture));
        EXPECT_EQ(1.0, rig.decoder->getOutput()->getScale());
        EXPECT_EQ(1u, medium.owner.read(medium.owner.sources).size());
        // The decoder reads again afterwards.
        EXPECT_FALSE(rig.decoder->getReader()->isStopped());
        // Interrupting the read for the black frame must not pass for a failed frame, which would
        // ask the sender for a key picture.
        EXPECT_EQ(0, medium.owner.read(medium.owner.fastUpdates));
    }
}

struct Clip {
    std::vector<std::string> units;  // H.264 units, or one H.263 stream
    std::string reference;           // ffmpeg's decode, yuv420p
    size_t frameSize;
};

Clip h264Clip(const ScratchFolder& folder, int frames, int width = 320, int height = 240) {
    const std::string path = folder / "s.h264";
    const std::string stream =
        video_test::makeH264(path, width, height, frames, "-profile:v baseline -g 6");
    // The file is decoded by ffmpeg from the same bytes that are cut into units, so picture n of
    // the reference starts at n times the frame size: 115200 bytes for 320x240.
    return {video_test::splitAnnexB(stream), video_test::referenceYuv(path, folder / "h264.yuv"),
            static_cast<size_t>(width * height * 3 / 2)};
}

Clip h263Clip(const ScratchFolder& folder, int frames) {
    const std::string path = folder / "s.263";
    int status = 0;
    // Baseline H.263 knows only a few fixed picture sizes, hence 352x288 here instead of the
    // 320x240 of the H.264 clips.
    video_test::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc2=size=352x288:rate=15 -frames:v " +
            std::to_string(frames) + " -pix_fmt yuv420p -c:v h263 -f h263 " + path,
        &status);
    if (status != 0) return {};
    return {{test_files::readFile(path)},
            video_test::referenceYuv(path, folder / "h263.yuv"),
            352 * 288 * 3 / 2};
}

// An H.263 stream in RFC 2190 mode A packets cut on byte boundaries.
std::vector<Bytes> h263Packets(const std::string& stream, uint16_t& sequence) {
    std::vector<Bytes> packets;
    // Cuts without regard to picture borders: 2500 bytes give pieces of 1000, 1000 and 500. The
    // caller's sequence number runs on, so packets of both codecs can follow one another without a
    // gap.
    for (size_t at = 0; at < stream.size(); at += 1000) {
        const std::string piece = stream.substr(at, 1000);
        // All zero means mode A with no start or end bits: the pieces meet on whole bytes and the
        // reader has nothing to join.
        Bytes payload = {0x00, 0x00, 0x00, 0x00};
        payload.insert(payload.end(), piece.begin(), piece.end());
        packets.push_back(rtpPacket(kH263Type, sequence++, payload));
    }
    return packets;
}

// A conference-metadata SEI unit with the text.
std::string metadataUnit(const std::string& text) {
    uint8_t bytes[128] = {};
    PacketSEI_Tavesh sei(bytes, sizeof bytes);
    sei.tag = PacketSEI_Tavesh::kTagVara;
    sei.setPayloadLength(static_cast<int>(text.size()));
    std::memcpy(sei.getPayload(), text.data(), text.size());
    if (sei.serialize(false) <= 0) return {};
    // The packet is only the content of the unit. It needs the header byte for type 6 (SEI) in
    // front, and behind it the stop bit with its zero fill, 0x80, that closes the unit.
    std::string unit = "\x06";
    unit.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(sei.getLength()));
    unit.push_back('\x80');
    return unit;
}

// H.264, then H.263, then H.264 again from the same sender: each picture
// equals ffmpeg's decode of its stream, in order, each from its own decoder;
// the metadata in the H.264 stream reaches the handler.
TEST(VideoDecoder, ARealStreamSwitchingCodecsDecodesEveryPictureExactly) {
    constexpr int kH264Frames = 12;
    constexpr int kH263Frames = 6;
    ScratchFolder folder;
    Clip h264 = h264Clip(folder, kH264Frames);
    const Clip h263 = h263Clip(folder, kH263Frames);
    ASSERT_EQ(h264.frameSize * kH264Frames, h264.reference.size());
    ASSERT_EQ(h263.frameSize * kH263Frames, h263.reference.size());
    // The metadata in front of the first picture.
    for (size_t i = 0; i < h264.units.size(); ++i) {
        // Type 5 is a key picture. The loop has to end after the insertion: the key picture has
        // moved one place on, so the next turn would find it again and insert once more, without
        // end.
        if ((h264.units[i][0] & 0x1F) == 5) {
            h264.units.insert(h264.units.begin() + static_cast<long>(i),
                              metadataUnit("{\"layout\":1}"));
            break;
        }
    }

    MediumOwnerRig medium;
    LogCapture log("VideoDecoder", UniLogger::LEVEL_WARN);
    DecoderRig rig(medium.owner);
    uint16_t sequence = 1;
    // One sequence number runs through the three parts, as from one sender. The first pass has its
    // parameter sets in a STAP-A and the last has them alone, so both forms are covered.
    std::vector<Bytes> packets =
        video_rtp_test::h264RtpPackets(h264.units, true, kDynamicType, sequence);
    const std::vector<Bytes> middle = h263Packets(h263.units[0], sequence);
    const std::vector<Bytes> again =
        video_rtp_test::h264RtpPackets(h264.units, false, kDynamicType, sequence);
    packets.insert(packets.end(), middle.begin(), middle.end());
    packets.insert(packets.end(), again.begin(), again.end());
    for (const Bytes& packet : packets) {
        ASSERT_TRUE(rig.queue->push(packet.data(), static_cast<int>(packet.size())));
    }

    const size_t total = kH264Frames * 2 + kH263Frames;
    EXPECT_TRUE(waitFor([&] { return rig.sink->count() >= total; }, 10000)) << rig.sink->count();
    // The wait ends at the 30th picture; the pause lets a surplus one show up, so that the exact
    // count means something.
    UniThread::sleepMs(30);
    const std::vector<PictureSink::Picture> pictures = rig.sink->take();
    ASSERT_EQ(total, pictures.size());
    for (size_t i = 0; i < total; ++i) {
        // Pictures 0 to 11 are H.264, 12 to 17 H.263 and 18 to 29 H.264 again. For the last part
        // the index starts over: 18 % 18 % 12 is 0 and 29 % 18 % 12 is 11.
        const bool isH263 = i >= kH264Frames && i < kH264Frames + kH263Frames;
        const Clip& clip = isH263 ? h263 : h264;
        const size_t index =
            isH263 ? i - kH264Frames : i % (kH264Frames + kH263Frames) % kH264Frames;
        ASSERT_EQ(clip.frameSize, pictures[i].bytes.size()) << i;
        EXPECT_EQ(0, std::memcmp(pictures[i].bytes.data(),
                                 clip.reference.data() + clip.frameSize * index, clip.frameSize))
            << "picture " << i;
    }
    const std::vector<FrameReport> frames = medium.owner.read(medium.owner.frames);
    std::vector<int> classes;
    for (const FrameReport& f : frames) {
        EXPECT_FALSE(f.failed);
        // Runs of the same class are folded into one entry, so three entries mean two switches and
        // no frame decoded by the wrong codec in between.
        if (classes.empty() || classes.back() != f.codecClass) classes.push_back(f.codecClass);
    }
    EXPECT_EQ((std::vector<int>{Codec::CLASS_H264, Codec::CLASS_H263, Codec::CLASS_H264}), classes);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{320, 240}, {352, 288}, {320, 240}}),
              medium.owner.read(medium.owner.resolutions));
    // One metadata unit was inserted and the H.264 units are sent twice, hence the same text
    // twice.
    EXPECT_EQ((std::vector<std::string>{"{\"layout\":1}", "{\"layout\":1}"}),
              medium.owner.read(medium.owner.metadata));
    EXPECT_EQ(0, log.count("Frame decoded with errors"));
    // The frame buffer holds the largest picture seen, not the largest any
    // stream may send.
    EXPECT_EQ(352 * 288 * 3 / 2, rig.decoder->getFrameBufferBytesForTesting());
}

// A stream whose key picture never arrived decodes nothing, and only a
// request makes the sender send another: its first frame asks for one, and
// frames that go on arriving with no key picture ask again each half second
// (40 frames come at 25 a second). A stream that starts with its key picture
// asks for none.
TEST(VideoDecoder, FramesWithoutAnyKeyPictureAskForOne) {
    constexpr int kFrames = 40;
    ScratchFolder folder;
    // With 300 frames between key pictures, the 40 made here contain just the first one.
    const std::string stream = video_test::makeH264(folder / "one-idr.h264", 320, 240, kFrames,
                                                    "-profile:v baseline -g 300");
    // Every unit goes as a frame's last packet here, so the encoder's own
    // SEI unit in front of the first picture stays out of both streams.
    std::vector<std::string> units;
    std::vector<std::string> withoutKey;
    for (const std::string& unit : video_test::splitAnnexB(stream)) {
        const int type = unit[0] & 0x1F;
        if (type != 6) units.push_back(unit);
        if (type == 1) withoutKey.push_back(unit);  // the predicted pictures alone
    }
    // 39 predicted units for 40 frames shows that a picture is one unit here, which the pacing by
    // units below relies on.
    ASSERT_EQ(static_cast<int>(withoutKey.size()), kFrames - 1);

    struct Row {
        const char* name;
        const std::vector<std::string>* units;
        size_t pictures;
        // The 39 predicted frames take about 1.6 seconds. Asking at the first and then each half
        // second gives around four requests; the lower limit of 3 leaves room for timing, and the
        // upper one of 40 rules out more than about one per frame.
        int asksAtLeast;
        int asksAtMost;
    };
    for (const Row& row : {Row{"whole stream", &units, kFrames, 0, 0},
                           Row{"key picture lost", &withoutKey, 0, 3, 40}}) {
        SCOPED_TRACE(row.name);
        MediumOwnerRig medium;
        DecoderRig rig(medium.owner);
        uint16_t sequence = 1;
        for (const Bytes& packet :
             video_rtp_test::h264RtpPackets(*row.units, false, kDynamicType, sequence)) {
            ASSERT_TRUE(rig.queue->push(packet.data(), static_cast<int>(packet.size())));
            // The marker is the top bit of the second RTP byte. Waiting 40 ms after it gives 25
            // frames a second; pushed at once, the frames would be over before the half second for
            // another request had passed.
            if ((packet[1] & 0x80) != 0) UniThread::sleepMs(40);  // a frame's last packet
        }
        EXPECT_TRUE(waitFor([&] { return rig.queue->getCount() == 0; }, 10000));
        // With the key picture lost there is no picture to wait for, so an empty queue and the
        // pause below have to do.
        if (row.pictures > 0) {
            EXPECT_TRUE(waitFor([&] { return rig.sink->count() >= row.pictures; }, 10000));
        }
        UniThread::sleepMs(50);
        EXPECT_EQ(row.pictures, rig.sink->take().size());
        const int asked = medium.owner.read(medium.owner.fastUpdates);
        EXPECT_GE(asked, row.asksAtLeast);
        EXPECT_LE(asked, row.asksAtMost);
    }
}

// A picture larger than any before grows the frame buffer to its size, and
// every picture stays exact; a black frame afterwards is of the last size.
TEST(VideoDecoder, ALargerPictureGrowsTheFrameBufferToItsSize) {
    constexpr int kFrames = 6;
    ScratchFolder folder;
    const Clip clip = h264Clip(folder, kFrames, 640, 480);
    ASSERT_EQ(clip.frameSize * kFrames, clip.reference.size());

    MediumOwnerRig medium;
    medium.owner.primary = true;  // black frames are the primary call's
    DecoderRig rig(medium.owner);
    // The size of one CIF picture, 152064 bytes, before anything was decoded. A 640x480 picture
    // needs 460800, so this stream can't be decoded without growing the buffer.
    EXPECT_EQ(352 * 288 * 3 / 2, rig.decoder->getFrameBufferBytesForTesting());
    uint16_t sequence = 1;
    for (const Bytes& packet :
         video_rtp_test::h264RtpPackets(clip.units, true, kDynamicType, sequence)) {
        ASSERT_TRUE(rig.queue->push(packet.data(), static_cast<int>(packet.size())));
    }
    EXPECT_TRUE(waitFor([&] { return rig.sink->count() >= kFrames; }, 10000)) << rig.sink->count();
    const std::vector<PictureSink::Picture> pictures = rig.sink->take();
    ASSERT_EQ(static_cast<size_t>(kFrames), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(clip.frameSize, pictures[i].bytes.size()) << i;
        EXPECT_EQ(0, std::memcmp(pictures[i].bytes.data(),
                                 clip.reference.data() + clip.frameSize * i, clip.frameSize))
            << "picture " << i;
    }
    EXPECT_EQ(static_cast<int>(clip.frameSize), rig.decoder->getFrameBufferBytesForTesting());

    rig.decoder->showBlackFrame();
    std::vector<PictureSink::Picture> later;
    ASSERT_TRUE(waitFor([&] {
        // take() hands out the earlier pictures again at each poll, so this list holds repeats.
        // Only its last entry matters: it is the newest picture, and the wait ends when that one
        // is black.
        for (PictureSink::Picture& p : rig.sink->take()) later.push_back(std::move(p));
        return !later.empty() && isBlack(later.back());
    }));
    const PictureSink::Picture& black = later.back();
    EXPECT_EQ(640, black.width);
    EXPECT_EQ(480, black.height);
}

// Black frames asked for from another thread while pictures are decoded:
// the decoder thread alone writes the frame buffer, so every black picture
// is whole (and ThreadSanitizer sees no race).
TEST(VideoDecoder, BlackFramesAskedForDuringDecodingArePaintedByTheDecoderThread) {
    ScratchFolder folder;
    const Clip h264 = h264Clip(folder, 12);
    ASSERT_FALSE(h264.units.empty());
    MediumOwnerRig medium;
    DecoderRig rig(medium.owner);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        // The number is kept across the rounds, so the repeated clip looks like one unbroken
        // stream.
        uint16_t sequence = 1;
        while (sending.load()) {
            for (const Bytes& packet :
                 video_rtp_test::h264RtpPackets(h264.units, false, kDynamicType, sequence)) {
                // The result isn't checked, unlike elsewhere: a packet that is refused just goes
                // missing, and the test asks for whole pictures, not for particular ones.
                rig.queue->push(packet.data(), static_cast<int>(packet.size()));
            }
            UniThread::sleepMs(5);
        }
    });
    // A black frame has the size of the last picture, or 352x288 if there was none. Waiting for
    // pictures first makes the check for 320x240 below hold for the black ones too.
    ASSERT_TRUE(waitFor([&] { return rig.sink->count() >= 3; }));
    for (int i = 0; i < 20; ++i) {
        rig.decoder->showBlackFrame();
        UniThread::sleepMs(5);
    }
    // Pictures must go on arriving after the requests, which shows that they don't leave the
    // decoder stuck.
    ASSERT_TRUE(waitFor([&] { return rig.sink->count() >= 30; }, 10000));
    sending.store(false);
    sender.join();
    int blacks = 0;
    for (const PictureSink::Picture& p : rig.sink->take()) {
        ASSERT_EQ(320, p.width);
        ASSERT_EQ(240, p.height);
        ASSERT_EQ(static_cast<size_t>(320 * 240 * 3 / 2), p.bytes.size());
        if (isBlack(p)) ++blacks;
    }
    // Requests that come close together may end in one black picture, so fewer than 20 are fine,
    // but there can't be more than were asked for.
    EXPECT_GE(blacks, 1);
    EXPECT_LE(blacks, 20);
}

}  // namespace
