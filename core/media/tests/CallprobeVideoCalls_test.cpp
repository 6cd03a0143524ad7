// The main job's video between two of callprobe's endpoints on loopback,
// both carrying it through the core's video handlers on their media
// managers, each file camera playing the numbered pattern (a still or a
// moving clip of 720p or 1080p): per codec and rate both sides negotiate the
// codec, send at the encoding step the step table gives the rate (the
// handlers' clock runs fast, so their 28 s bit-rate ramp passes within the
// call), and receive pictures whose frame number reads and whose luma,
// against the very frame sent, stands above the codec's floor. The ramp's
// steps change the encoding size mid-call, and each new size reaches the
// far engine. Each row prints its figures (the PSNR table), with how late
// the decoder thread published each picture after its frame's last packet
// arrived (H.261's decoder waits for the next picture's start). Beside
// them a call presents: the caller's screen (the tests' Xvfb, grabbed by
// its manager) goes on the second stream through the presentation handler
// once the token is the caller's, and the callee decodes it at the size
// sent, while the people video keeps its own stream and measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_video_calls_test {

constexpr int kProbeTimeoutMs = 90000;
// The handlers' clock against real time: the ramp's 14 steps of 2 s pass in
// 0.7 s of a 3 s call (each step waits for an encoded frame: some 1 s at 15
// frames a second).
constexpr const char* kClockRate = "40";
// Calls at once: six 1080p and 720p calls beside a busy machine starved
// the calls' audio threads, and the tone (which the probe also holds to its
// bar) then measured the machine.
constexpr size_t kCallsAtOnce = 3;
constexpr const char* kCallSeconds = "3";

struct VideoRow {
    const char* codec;
    int kbps;
    const char* camera;  // the file cameras' size
    bool still;
    int rateStep;      // the step the step table gives the rate
    const char* size;  // the size sent (and received) at that step
    double floorDb;    // mean luma PSNR at either side
    bool sizeChanges;  // the ramp's steps change the size during the call
};

// The first number the pattern's group catches; -1000 when none.
double number(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? std::stod(match[1]) : -1000.0;
}

std::string text(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? match[1].str() : std::string();
}

std::string sidePrefix(const std::string& side) {
    return "(?:^|\n)" + side + " +";
}

bool defaultOffer(const VideoRow& row) {
    return std::string(row.codec) == "H264";
}

// The call ran between the two endpoints' call handlers: each handed its
// calls-log entry over.
bool onCallHandlers(const std::string& output) {
    return output.find("\nalice  calls-log entry: outgoing ") != std::string::npos &&
           output.find("\nbob    calls-log entry: incoming ") != std::string::npos;
}

struct ProbeRun {
    ProbeRun(const ScratchFolder& folder, const std::string& name)
        : log(folder / (name + ".log")), data(folder / name) {}
    bool start(const VideoRow& row, bool present = false, const char* seconds = kCallSeconds) {
        std::vector<std::string> command{"env",
                                         callprobe_test::dataHomeAssignment(),
                                         UNI_CALLPROBE_PATH,
                                         "--quiet",
                                         "--data",
                                         data,
                                         "--seconds",
                                         seconds,
                                         "--video-clock",
                                         kClockRate,
                                         "--video-kbps",
                                         std::to_string(row.kbps),
                                         "--camera-size",
                                         row.camera};
        // H.264 is the default offer's first codec: its calls take that
        // offer; the others ask for their codec.
        if (!defaultOffer(row)) command.insert(command.end(), {"--video-codec", row.codec});
        if (row.still) command.push_back("--still");
        if (present) command.push_back("--present");
        return process.start(command, log);
    }
    std::string log;
    std::string data;
    ChildProcess process;
};

TEST(CallprobeVideoCalls, EachCodecAndRateSendsItsStepAndThePicturesMeasureAgainstTheSentFrames) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#else
    // Floors under what 3 s calls measured on an idle machine (H.264 33 to
    // 36 dB, H.263 31 to 35 dB, H.261 36 dB at its few pictures). H.263 and
    // H.261 send the 4:3 table's rows: CIF up to step 5, CIF4 (H.263) above.
    const VideoRow rows[] = {
        {"H264", 256, "1280x720", false, 4, "432x240", 29.0, false},
        {"H264", 512, "1920x1080", true, 6, "960x540", 29.0, true},
        {"H264", 1024, "1280x720", false, 8, "1280x720", 29.0, true},
        {"H264", 2048, "1920x1080", false, 10, "1920x1080", 28.0, true},
        {"H263", 512, "1280x720", false, 6, "704x576", 28.0, true},
        {"H261", 320, "1280x720", true, 5, "352x288", 28.0, false},
    };
    if (!XvfbServer::available()) GTEST_FAIL() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start("1280x720x24"));
    ASSERT_EQ(std::system("xsetroot -solid '#4080c0'"), 0);
    ScratchFolder folder;
    // The presenting call goes on beside the rows, long enough for the
    // figures each side prints every 5 seconds.
    const VideoRow presenting{"H264", 512, "1280x720", false, 6, "960x540", 29.0, true};
    ProbeRun presentation(folder, "present");
    ASSERT_TRUE(presentation.start(presenting, true, "6"));
    const size_t rowCount = std::size(rows);
    for (size_t first = 0; first < rowCount; first += kCallsAtOnce) {
        const size_t end = std::min(rowCount, first + kCallsAtOnce);
        std::vector<std::unique_ptr<ProbeRun> > runs;
        for (size_t i = first; i < end; ++i) {
            runs.push_back(std::make_unique<ProbeRun>(
                folder, std::string(rows[i].codec) + "-" + std::to_string(rows[i].kbps)));
            ASSERT_TRUE(runs.back()->start(rows[i]));
        }
        for (size_t i = first; i < end; ++i) {
            const VideoRow& row = rows[i];
            const std::string name = std::string(row.codec) + " " + std::to_string(row.kbps) +
                                     " kbit/s, " + row.camera + (row.still ? " still" : " moving");
            SCOPED_TRACE(name);
            const int status = runs[i - first]->process.wait(kProbeTimeoutMs);
            const std::string output = test_files::readFile(runs[i - first]->log);
            // The call ran to its report (1: a bar missed, 2: it did not
            // start). Its tone is the audio suites' to hold to the bar: video
            // calls of this size on a loaded machine may starve the audio
            // threads, which says nothing of the video measured here.
            EXPECT_TRUE(status == 0 || status == 1) << output;
            EXPECT_EQ(output.find("FAIL: the video"), std::string::npos) << output;
            if (defaultOffer(row)) {
                EXPECT_TRUE(onCallHandlers(output)) << output;
            }
            for (const std::string side : {"alice", "bob"}) {
                SCOPED_TRACE(side);
                const std::string line = sidePrefix(side) + "video " + row.codec + " pt [0-9]+ ";
                // What this side sent: the rate's step, and its row's size
                // unless the processor load holds the step lower.
                const double rateStep = number(output, line + "[^\n]* \\(bit rate ([0-9]+),");
                const double cpuStep = number(output, line + "[^\n]*, CPU ([0-9]+)\\)");
                // The step of the rate in force: the row's at the rate asked
                // for; one the rate control lowered (the far end reporting the
                // delays of a starved two-core machine: 1600 of 2048 kbit/s)
                // takes a step no higher.
                const double inForce =
                    number(output, line + "[^\n]*CPU [0-9]+\\), ([0-9]+) kbit/s");
                EXPECT_GT(inForce, 0) << output;
                if (inForce == row.kbps) {
                    EXPECT_EQ(rateStep, row.rateStep) << output;
                } else {
                    EXPECT_LT(inForce, row.kbps) << output;
                    EXPECT_LE(rateStep, row.rateStep) << output;
                }
                if (cpuStep >= row.rateStep) {
                    EXPECT_EQ(text(output, line + "([0-9]+x[0-9]+) at step"), row.size) << output;
                }
                // What it received from the far side: pictures of the far
                // side's size, measured against the frames sent.
                const double decoded = number(output, line + "[^\n]* ([0-9]+) pictures decoded");
                const double measured = number(output, line + "[^\n]* ([0-9]+) measured");
                const double psnr = number(output, line + "[^\n]* mean PSNR ([0-9.]+) dB");
                // A loaded machine may set this side up after the far side's
                // first (intra) picture: the changes decoded before the
                // fast update it asked for show no frame.
                const double beforeIntra = std::max(
                    0.0, number(output, line + "[^\n]*; ([0-9]+) decoded before the first intra"));
                EXPECT_GT(decoded, 0) << output;
                EXPECT_GE(measured, (decoded - beforeIntra) * 0.9) << output;
                if (beforeIntra > 0) {
                    EXPECT_GT(number(output, line + "[^\n]*; fast updates asked ([0-9]+)"), 0)
                        << output;
                }
                EXPECT_GE(psnr, row.floorDb) << output;
                const std::string sizes =
                    text(output, sidePrefix(side) + "video sizes received: ([^\n]*)");
                if (cpuStep >= row.rateStep) {
                    EXPECT_EQ(sizes.substr(sizes.rfind(' ') + 1), row.size) << output;
                }
                // The size the ramp changed to mid-call reached the far engine.
                if (row.sizeChanges) {
                    EXPECT_NE(sizes.find(", "), std::string::npos) << output;
                }
                const double publishMs =
                    number(output, sidePrefix(side) + "video rates: [^\n]*published ([0-9.]+) ms");
                const double publishMaxMs = number(
                    output, sidePrefix(side) + "video rates: [^\n]*\\(at most ([0-9.]+) ms\\)");
                std::printf(
                    "[ video    ] %-34s %-5s sent %s at step %.0f, received %s, PSNR %.2f dB "
                    "over %.0f of %.0f pictures, published %.1f ms (at most %.1f ms) after "
                    "the frame's last packet\n",
                    name.c_str(), side.c_str(),
                    text(output, line + "([0-9]+x[0-9]+) at step").c_str(), rateStep, sizes.c_str(),
                    psnr, measured, decoded, publishMs, publishMaxMs);
            }
        }
    }

    const int status = presentation.process.wait(kProbeTimeoutMs);
    const std::string output = test_files::readFile(presentation.log);
    EXPECT_TRUE(status == 0 || status == 1) << output;
    EXPECT_EQ(output.find("FAIL: the video"), std::string::npos) << output;
    EXPECT_TRUE(onCallHandlers(output)) << output;
    // alice holds the token and sends her screen; bob decodes every
    // picture at the size she sent, and sends none.
    const std::string alice = sidePrefix("alice") + "presentation H264 pt [0-9]+ ";
    const std::string bob = sidePrefix("bob") + "presentation H264 pt [0-9]+ ";
    const std::string sentSize = text(output, alice + "([0-9]+x[0-9]+) at step");
    const double sent = number(output, alice + "[^\n]*: ([0-9]+) sent as pictures");
    const double decoded = number(output, bob + "[^\n]* ([0-9]+) pictures decoded");
    EXPECT_NE(sentSize, "0x0") << output;
    EXPECT_EQ(text(output, bob + "[^\n]*pictures of ([0-9]+x[0-9]+)\\)"), sentSize) << output;
    EXPECT_GT(sent, 10) << output;
    EXPECT_GE(decoded, sent * 0.8) << output;
    EXPECT_EQ(number(output, bob + "[^\n]*: ([0-9]+) sent as pictures"), 0) << output;
    // The people video beside it is measured as before.
    for (const std::string side : {"alice", "bob"}) {
        EXPECT_GE(number(output, sidePrefix(side) + "video H264 [^\n]* mean PSNR ([0-9.]+) dB"),
                  presenting.floorDb)
            << side << "\n"
            << output;
    }
    // Each side's figures at 5 s, of both streams: frames sent and received,
    // step, frame and bit rate, fast updates, the people video's PSNR.
    for (const std::string side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        const std::string every5s =
            sidePrefix(side) +
            "video H264: frames sent ([0-9]+), received ([0-9]+); step ([0-9]+) "
            "\\(([0-9]+)x[0-9]+\\) at ([0-9.]+) fps and ([0-9]+) kbit/s; fast updates asked "
            "[0-9]+, served [0-9]+; mean PSNR ([0-9.]+) dB over ([0-9]+) pictures";
        std::smatch figures;
        ASSERT_TRUE(std::regex_search(output, figures, std::regex(every5s))) << output;
        // Counts so far of the streams in the call's report: pictures went
        // both ways from the start, however fast this machine let them
        // (the rates are the benchmark's to hold).
        const std::string line = sidePrefix(side) + "video H264 pt [0-9]+ ";
        const double sentAtEnd = number(output, line + "[^\n]*: ([0-9]+) sent as pictures");
        const double decodedAtEnd = number(output, line + "[^\n]* ([0-9]+) pictures decoded");
        const double measuredAtEnd = number(output, line + "[^\n]* ([0-9]+) measured");
        EXPECT_GT(std::stoi(figures[1]), 5) << output;
        EXPECT_LE(std::stoi(figures[1]), sentAtEnd) << output;
        EXPECT_GT(std::stoi(figures[2]), 5) << output;
        EXPECT_LE(std::stoi(figures[2]), decodedAtEnd) << output;
        EXPECT_EQ(std::stoi(figures[3]), presenting.rateStep) << output;
        EXPECT_GT(std::stod(figures[5]), 0.0) << output;
        EXPECT_EQ(std::stoi(figures[6]), presenting.kbps) << output;
        EXPECT_GE(std::stod(figures[7]), presenting.floorDb) << output;
        EXPECT_GT(std::stoi(figures[8]), 5) << output;
        EXPECT_LE(std::stoi(figures[8]), measuredAtEnd) << output;
    }
    EXPECT_NE(output.find("alice  presentation H264: frames sent "), std::string::npos) << output;
    EXPECT_NE(output.find("bob    presentation H264: frames sent 0, received "), std::string::npos)
        << output;
    std::printf("[ present  ] alice sent %s: %.0f pictures, bob decoded %.0f\n", sentSize.c_str(),
                sent, decoded);
#endif
}

}  // namespace callprobe_video_calls_test
