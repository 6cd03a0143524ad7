// The main job's call with a device as its video source: callprobe --screen
// sends the screen of the test's own Xvfb, and a camera or display that is not
// there fails the probe before any call, saying which.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_video_source_test {

// The first number the pattern captures in the output; -1 when it is missing.
double firstNumber(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? std::stod(match[1]) : -1.0;
}

TEST(CallprobeVideoSource, TheScreenOfTheTestsXvfbGoesBothWaysAndIsDecoded) {
    if (!XvfbServer::available()) GTEST_FAIL() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer xvfb;
    // An odd height, as a real screen may have: the grabber pads it, the
    // probe fits 1366 x 768 into 640 x 360.
    ASSERT_TRUE(xvfb.start("1366x767x24"));
    ASSERT_EQ(std::system("xsetroot -solid '#4080c0'"), 0);
    ScratchFolder folder;
    const std::string log = folder / "callprobe-screen.log";
    ChildProcess probe;
    // Two seconds: on a loaded machine the grabber's first pictures may take
    // most of the first one.
    ASSERT_TRUE(probe.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                             "--screen", "--seconds", "2", "--quiet"},
                            log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;

    EXPECT_NE(output.find("video source: screen " + xvfb.display()), std::string::npos) << output;
    // alice sends the screen (a picture every 67 ms, mostly small P pictures),
    // bob the test pattern; both are decoded.
    EXPECT_GT(firstNumber(output, "bob +video H264 [^\n]* ([0-9]+) pictures decoded"), 4) << output;
    EXPECT_GT(firstNumber(output, "alice +video H264 [^\n]* ([0-9]+) pictures decoded"), 0)
        << output;
    // The screen is counted, not taken for pattern frames; the pattern still
    // meets its bar.
    EXPECT_NE(output.find("pictures decoded, not measured (the far end sends a device)"),
              std::string::npos)
        << output;
    EXPECT_GE(firstNumber(output, "alice +video H264 [^\n]* mean PSNR ([0-9.]+) dB"), 30.0)
        << output;
    // A loaded machine encodes fewer of the second's pictures; the grab
    // rate is held below.
    EXPECT_GT(firstNumber(output, "alice +video H264 [^\n]*: ([0-9]+) sent as pictures"), 3)
        << output;
    EXPECT_GT(firstNumber(output, "bob +video rates: [^\n]*pictures decoded ([0-9.]+) per second"),
              0.0)
        << output;
    // Every frame alice's front-end took was sent or skipped.
    const double taken = firstNumber(output, "alice +video H264 [^\n]*took ([0-9]+) frames");
    const double sent = firstNumber(output, "alice +video H264 [^\n]*: ([0-9]+) sent as pictures");
    const double skipped =
        firstNumber(output, "alice +video H264 [^\n]* ([0-9]+) skipped at the rate control");
    EXPECT_EQ(taken, sent + skipped) << output;
    // The grabber runs at the sending rate (66.7 ms a grab); every image of
    // the padded screen converts.
    const double capturedFps =
        firstNumber(output, "video source screen [^\n]* captured at ([0-9.]+) per second");
    EXPECT_GT(capturedFps, 5.0) << output;
    EXPECT_LT(capturedFps, 16.5) << output;
    EXPECT_GT(firstNumber(output, "video source screen [^\n]*: ([0-9]+) images captured"), 5)
        << output;
    EXPECT_EQ(firstNumber(output, "video source screen [^\n]*\\(([0-9]+) not convertible\\)"), 0)
        << output;
    EXPECT_GT(firstNumber(output, "video source screen [^\n]* ([0-9]+) new"), 3) << output;
}

struct MissingSourceCase {
    const char* name;
    std::vector<std::string> environment;  // for env(1): "-u NAME" or "NAME=value"
    std::vector<std::string> options;
    int status;
    const char* message;
};

TEST(CallprobeVideoSource, AMissingCameraOrDisplayFailsBeforeAnyCallSayingWhich) {
    const std::vector<MissingSourceCase> cases = {
        {"no such node",
         {},
         {"--camera", "/dev/nonexistent"},
         1,
         "callprobe --camera: /dev/nonexistent: No such file or directory\n"},
        {"not a camera",
         {},
         {"--camera", "/dev/null"},
         1,
         "callprobe --camera: /dev/null: not a video capture device with streaming\n"},
        {"outside /dev",
         {},
         {"--camera", "/tmp/../dev/video0"},
         1,
         "callprobe --camera: /tmp/../dev/video0: not a device node in /dev\n"},
        {"DISPLAY unset",
         {"-u", "DISPLAY"},
         {"--screen"},
         1,
         "callprobe --screen: no X display: DISPLAY is not set\n"},
        {"DISPLAY empty",
         {"DISPLAY="},
         {"--screen"},
         1,
         "callprobe --screen: no X display: DISPLAY is not set\n"},
        {"dead display",
         {"DISPLAY=:1987"},
         {"--screen"},
         1,
         "callprobe --screen: cannot open the X display :1987\n"},
        {"both sources", {}, {"--screen", "--camera", "/dev/video0"}, 2, "usage: callprobe"},
        {"no video to send on", {}, {"--screen", "--video-kbps", "0"}, 2, "usage: callprobe"},
    };
    // All at once: each probe ends before it would call anyone.
    ScratchFolder folder;
    std::vector<std::unique_ptr<ChildProcess>> probes;
    for (size_t i = 0; i < cases.size(); ++i) {
        const MissingSourceCase& c = cases[i];
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back(callprobe_test::dataHomeAssignment());
        argv.push_back(UNI_CALLPROBE_PATH);
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"--seconds", "1", "--quiet"});
        probes.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(
            probes.back()->start(argv, folder / ("callprobe-" + std::to_string(i) + ".log")))
            << c.name;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const MissingSourceCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probes[i]->wait(30000), c.status);
        const std::string output =
            test_files::readFile(folder / ("callprobe-" + std::to_string(i) + ".log"));
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // Nothing was called: no endpoint reported a codec.
        EXPECT_EQ(output.find("codec"), std::string::npos) << output;
    }
}

}  // namespace callprobe_video_source_test
