// The main job's call with a device as its video source: callprobe --screen
// sends the screen of the test's own Xvfb, and a camera or display that is not
// there fails the probe before any call, saying which.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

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
    // The call ran between the two endpoints' call handlers.
    EXPECT_NE(output.find("\nalice  calls-log entry: outgoing "), std::string::npos) << output;
    EXPECT_NE(output.find("\nbob    calls-log entry: incoming "), std::string::npos) << output;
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

// The one endpoints on the calls layer: bob waits and shares the screen,
// alice calls for three seconds with her file camera at 1280 x 720 showing
// the pattern's first frame (the rate control skips about half of the still's
// pictures at 500 kbit/s, and a loaded host takes fewer: two seconds left
// bob five to measure), her handlers' clock 40 times real time and her camera's frame times
// written. Each side's call handler carries the call; bob measures alice's
// pattern at the size her ramp reached within the call, and counts his
// screen's images.
TEST(CallprobeVideoSource, TheOneEndpointsSendTheScreenAndTheScaledStillPattern) {
    if (!XvfbServer::available()) GTEST_FAIL() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start("1280x720x24"));
    ASSERT_EQ(std::system("xsetroot -solid '#4080c0'"), 0);
    ScratchFolder folder;
    const int port = loopback_test::freeSignalingPort();
    const std::string waitLog = folder / "wait.log";
    const std::string callLog = folder / "call.log";
    const std::string times = folder / "times.txt";
    ChildProcess waiting;
    ASSERT_TRUE(waiting.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                               "--wait", "--port", std::to_string(port), "--screen",
                               "--camera-size", "1280x720", "--data", folder / "waiting"},
                              waitLog));
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            return test_files::readFile(waitLog).find("waiting for a call") != std::string::npos;
        },
        20000))
        << test_files::readFile(waitLog);
    ChildProcess calling;
    ASSERT_TRUE(
        calling.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--call",
                       "sip:bob@127.0.0.1:" + std::to_string(port), "--camera-size", "1280x720",
                       "--still", "--video-clock", "40", "--frame-times", times, "--seconds", "3",
                       "--data", folder / "calling"},
                      callLog));
    ASSERT_EQ(calling.wait(60000), 0) << test_files::readFile(callLog);
    ASSERT_EQ(waiting.wait(60000), 0) << test_files::readFile(waitLog);
    const std::string bob = test_files::readFile(waitLog);
    const std::string alice = test_files::readFile(callLog);

    EXPECT_NE(bob.find("\nbob    call event STATE_CONNECTED "), std::string::npos) << bob;
    EXPECT_NE(bob.find("\nbob    calls-log entry: incoming "), std::string::npos) << bob;
    EXPECT_NE(alice.find("\nalice  call event STATE_CONNECTED "), std::string::npos) << alice;
    EXPECT_NE(alice.find("\nalice  calls-log entry: outgoing "), std::string::npos) << alice;
    // The fast clock ran alice's ramp to the rate's step within the call,
    // which sends her 1280 x 720 camera at 960 x 540.
    EXPECT_NE(alice.find("alice  video H264 pt 115 960x540 at step 6 (bit rate 6,"),
              std::string::npos)
        << alice;
    const std::string bobVideo = "\nbob +video H264 pt [0-9]+ [^\n]*";
    // What bob measured depends on what alice sent: her log says why it was little.
    EXPECT_GT(firstNumber(bob, bobVideo + " ([0-9]+) measured"), 5) << bob << alice;
    EXPECT_GE(firstNumber(bob, bobVideo + " mean PSNR ([0-9.]+) dB"), 30.0) << bob;
    // The last size bob received is the one alice sent at the end.
    EXPECT_TRUE(std::regex_search(bob, std::regex("\nbob +video sizes received: [^\n]*960x540\n")))
        << bob;
    // bob shares his screen; alice decodes it.
    EXPECT_NE(bob.find("video source: screen " + xvfb.display()), std::string::npos) << bob;
    EXPECT_GT(firstNumber(bob, "video source screen [^\n]*: ([0-9]+) images captured"), 5) << bob;
    EXPECT_GT(firstNumber(alice, "alice +video H264 [^\n]* ([0-9]+) pictures decoded"), 0) << alice;
    // Every frame alice's still camera handed on is the pattern's first.
    const std::string written = test_files::readFile(times);
    int captures = 0;
    for (size_t at = written.find("capture alice "); at != std::string::npos;
         at = written.find("capture alice ", at + 1)) {
        ++captures;
        EXPECT_EQ(written.compare(at, 16, "capture alice 0 "), 0) << written;
    }
    EXPECT_GE(captures, 15) << written;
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
