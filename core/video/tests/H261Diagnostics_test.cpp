// The H.261 encoder's standard-output diagnostics by verbosity level, and its
// CPU-load adaptation of the motion-search range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/event/EvEventProducer.h"
#include "base/object/UniRef.h"
#include "base/sysinfo/CPULoadMon.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/EncoderH261QB.h"

namespace h261diag {

// The expected counts further down depend on this size: 176 x 144 is 11 x 9 = 99 macroblocks.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// QCIF pictures with a moving gradient; -1 after the last.
class DiagSource : public FrameProducer {
public:
    explicit DiagSource(int pictures) : pictures_(pictures) {}
    int getSupportedPixelFormats() override { return PIXEL_FORMAT_I420; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        // The counter stays put at the end, so further calls keep returning -1.
        if (next_ >= pictures_) return -1;
        // Without a buffer the picture is skipped, not refused: the counter still advances.
        if (buffer != nullptr) {
            const size_t size = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
            // One formula fills luma and chroma alike. Each picture adds 4 to every byte, and the
            // mask wraps large sums: in the first picture the last byte is 175 + 107 = 282, stored
            // as 26.
            for (size_t i = 0; i < size; ++i)
                buffer[i] =
                    static_cast<uint8_t>((i % kWidth + (i / kWidth) / 2 + next_ * 4) & 0xFF);
        }
        ++next_;
        return NF_SUCCESS;
    }
    int getWidth() override { return kWidth; }
    int getHeight() override { return kHeight; }

private:
    int pictures_;
    int next_ = 0;
};

// Codes two pictures (a normal end: lastFrame 2) and answers what was printed.
std::string codeTwoPictures(int verbosity, int bitrate) {
    // Ten pictures are more than the two coded, so encoding stops at its frame limit and not
    // because the source ran out.
    UniRef<DiagSource> source = UniRef<DiagSource>::adopt(new DiagSource(10));
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, nullptr));
    EXPECT_TRUE(encoder->setSize(kWidth, kHeight));
    encoder->setBitrate(static_cast<unsigned>(bitrate));
    encoder->setVerbosity(verbosity);
    encoder->reset();
    // The capture starts after the setup, so the result holds only what encode prints.
    testing::internal::CaptureStdout();
    const int result = encoder->encode(2);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Checked after the capture has ended, so a failure message reaches the real output and not
    // the returned text.
    EXPECT_EQ(result, 1);
    return out;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Searching on from at + 1 also counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(H261Diagnostics, PrintoutsAppearFromTheirLevelOn) {
    // The level is the lowest verbosity at which the text must appear.
    struct Line {
        const char* text;
        int level;
    };
    // 3 Mbit/s: every QCIF picture is far under its budget, so q steps down.
    const Line lines[] = {
        {"Initial Quant: 12\n", 1},
        {"--- SEQ START\n", 1},
        {"--- Frame: 0\n", 1},
        {"END frame 1\n", 1},
        {"First frame delta bits: ", 1},
        {"--- SEQ END\n", 1},
        {"Total bits=", 2},
        {"Bits for first frame: ", 2},
        {"MB Attribute bits: ", 3},
        {"Code MType:     0    1    2    3    4    5    6    7    8    9\n", 3},
        {"RATECONTROL: LeakyBuck ", 5},
        {"FRAME Last/Target bits: ", 6},
        {"Quant DEC: ", 7},
    };
    for (int level : {0, 1, 2, 3, 5, 6, 7}) {
        const std::string out = codeTwoPictures(level, 3000000);
        // Level 0 is compared as a whole, so a printout missing from the table fails here too.
        if (level == 0) {
            EXPECT_EQ(out, "");
        }
        for (const Line& l : lines) {
            // Checks both directions: at level 2 "Total bits=" must be there and "MB Attribute
            // bits: " must not.
            EXPECT_EQ(out.find(l.text) != std::string::npos, level >= l.level)
                << "level " << level << ": " << l.text;
        }
    }
    // An overflow prints one "*" from level 1 on (10 kbit/s cannot hold an intra picture).
    EXPECT_NE(codeTwoPictures(1, 10000).find('*'), std::string::npos);
    // The same overflow stays silent at level 0, its "*" included.
    EXPECT_EQ(codeTwoPictures(0, 10000), "");
}

TEST(H261Diagnostics, PictureStatisticsAddUpToThePictureBits) {
    // Level 3 is the lowest that prints the macroblock statistics; bitrate 0 runs without rate
    // control, which keeps the quantiser fixed.
    const std::string out = codeTwoPictures(3, 0);
    // Both pictures are intra (frame counters 0 and 1): 99 macroblocks of MTYPE 0
    // with all 396 luma and 198 chroma blocks coded.
    EXPECT_EQ(countOf(out, "Macro Freq:    99    0    0    0    0    0    0    0    0    0\n"), 2u);
    // Four luma blocks per macroblock give 4 * 99 = 396 and two chroma blocks give 198. Each line
    // must occur twice, once per picture.
    EXPECT_EQ(countOf(out, "Y     Freq:   396    0    0    0    0    0    0    0    0    0\n"), 2u);
    EXPECT_EQ(countOf(out, "UV    Freq:   198    0    0    0    0    0    0    0    0    0\n"), 2u);
    // Header, vector, EOB and coefficient bits with the picture header (32 bits)
    // and three group headers (26 bits each) make the picture's bits.
    size_t at = 0;
    int pictures = 0;
    // Each pass handles one picture's statistics, with the position kept at the start of its line.
    while ((at = out.find("MB Attribute bits:", at)) != std::string::npos) {
        int header = 0, mv = 0, eob = 0, y = 0, u = 0, v = 0, total = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + at,
                              "MB Attribute bits: %d MV bits: %d EOB bits: %d Y bits: %d U bits: "
                              "%d V bits: %d Total bits: %d",
                              &header, &mv, &eob, &y, &u, &v, &total),
                  7);
        EXPECT_EQ(mv, 0);
        // Every one of the 99 * 6 = 594 blocks ends with a 2-bit code, 1188 bits in all.
        EXPECT_EQ(eob, 99 * 6 * 2);  // EOB is "10"
        // The headers add 32 + 78 = 110 bits that the printed categories leave out.
        EXPECT_EQ(header + mv + eob + y + u + v + 32 + 3 * 26, total);
        double step = 0;
        // The search starts at this picture's line, so the second pass does not read the first
        // picture's step size again.
        ASSERT_EQ(
            std::sscanf(out.c_str() + out.find("MV StepSize:", at), "MV StepSize: %lf", &step), 1);
        EXPECT_DOUBLE_EQ(step, 5.0);  // the quantiser without rate control
        ++pictures;
        // Moves past the current match; without it the next search would find the same line
        // forever.
        ++at;
    }
    // Without this count the test would pass even if no statistics line were found, because the
    // loop would not run.
    EXPECT_EQ(pictures, 2);
}

// A load event as the monitor raises it, or one of another kind.
void raiseLoad(EvEventListener& listener, EvEventDescriptor& kind, int load) {
    auto event = UniRef<CPULoadMonEv>::adopt(new CPULoadMonEv(nullptr, &kind));
    event->setLoad(load);
    // Calls the listener directly and not through a producer, so the encoder reacts even when it
    // is not registered anywhere.
    listener.onEvent(event.get());
    event.reset();
}

// Sent inside the same event class as a real load event, so the descriptor alone tells the encoder
// to ignore it.
class OtherKind : public EvEventDescriptor {
public:
    uint32_t getId() const override { return 0x1234; }
    const char* getName() const override { return "Other"; }
    int getParamCount() const override { return 1; }
    const char* getParamName(int) const override { return "x"; }
    const char* getParamUnit(int) const override { return ""; }
    int getParamType(int index) const override { return index == 0 ? PARAM_INT32 : PARAM_NONE; }
};

TEST(H261Diagnostics, CpuLoadMovesTheSearchRange) {
    struct Case {
        int target;
        int range;
        int load;
        int expectedRange;
        // A null pointer is a third case: the event is ignored and nothing at all is printed. With
        // "" the load and quantiser lines are still expected.
        const char* line;  // the range line, or "" when none
    };
    // Load below the target widens the range by one, up to 15; load above it narrows the range by
    // two unless that would go below 0, so 2 becomes 0 but 1 stays 1. The range line is printed
    // even when the limit leaves the value unchanged.
    const Case cases[] = {
        {50, 7, 30, 8, "Search limit INC to 8\n"},
        {50, 14, 30, 15, "Search limit INC to 15\n"},
        {50, 15, 30, 15, "Search limit INC to 15\n"},
        {50, 7, 80, 5, "Search limit DEC to 5\n"},
        {50, 2, 80, 0, "Search limit DEC to 0\n"},
        {50, 1, 80, 1, "Search limit DEC to 1\n"},
        {50, 7, 50, 7, ""},
        {0, 7, 30, 7, nullptr},  // no target: ignored
    };
    CPULoadMonEvDesc loadKind;
    // Declared outside the loop so that it outlives the encoders, which leave it in their
    // destructors.
    EvEventProducer monitor;
    for (const Case& c : cases) {
        // A new encoder for each case, so no range or target carries over.
        UniRef<EncoderH261QB> encoder =
            UniRef<EncoderH261QB>::adopt(new EncoderH261QB(nullptr, nullptr, nullptr));
        encoder->setMotionSearchRange(c.range);
        encoder->setCpuLoadTarget(c.target, &monitor);
        testing::internal::CaptureStdout();
        raiseLoad(*encoder, loadKind, c.load);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(encoder->getMotionSearchRange(), c.expectedRange)
            << c.range << " at load " << c.load;
        // Has to come before the expected text is built, which dereferences the line pointer.
        if (c.line == nullptr) {
            EXPECT_EQ(out, "");
            continue;
        }
        std::string expected = "********EVENT: CPULOAD = " + std::to_string(c.load) + "\n";
        if (*c.line != '\0') expected += std::string("**********EncoderH261QB: ") + c.line;
        // No picture has been encoded here, and the quantiser shown is 0.
        expected += "**********EncoderH261QB: Quant 0\n";
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(monitor.getListenerCount(), 0);  // every encoder left the monitor when destroyed

    // Registration happens once, events of another kind are ignored, 0 leaves.
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(nullptr, nullptr, nullptr));
    encoder->setCpuLoadTarget(40, &monitor);
    // The second call may change the target but must not add the encoder to the monitor again, or
    // one event would be handled twice.
    encoder->setCpuLoadTarget(60, &monitor);
    EXPECT_EQ(monitor.getListenerCount(), 1);
    OtherKind other;
    testing::internal::CaptureStdout();
    // A load of 10 is below both targets and would widen the range if the kind were not checked;
    // the capture must show no trace of it.
    raiseLoad(*encoder, other, 10);
    auto event = UniRef<CPULoadMonEv>::adopt(new CPULoadMonEv(nullptr, &loadKind));
    // 90 is above both targets, so the range narrows by two whichever is in force.
    event->setLoad(90);
    EXPECT_TRUE(monitor.raiseEvent(event.get()));  // through the monitor: 7 -> 5
    event.reset();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "********EVENT: CPULOAD = 90\n**********EncoderH261QB: Search limit DEC to 5\n"
              "**********EncoderH261QB: Quant 0\n");
    EXPECT_EQ(encoder->getMotionSearchRange(), 5);
    // A target of 0 takes the encoder off the monitor while it is still alive, unlike the loop
    // above, where destruction did it.
    encoder->setCpuLoadTarget(0, &monitor);
    EXPECT_EQ(monitor.getListenerCount(), 0);
}

}  // namespace h261diag
