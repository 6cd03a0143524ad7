// callprobe's in-call controls on the calls layer, read back from what the
// run printed: alice's keys sent out of band reach bob as user input in
// order, each once; alice's camera pad steers bob's scripted camera through
// each move and the release; a debug command reaches alice's call handler
// and the media manager it acts on; in-band keys go as tones, not events;
// --present asks for the token, which bob grants, before alice presents and
// bob decodes her screen. The pad's names are parsed in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "ProbeCallControls.h"
#include "calls/controls/FeccControl.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_call_controls_test {

using Lines = std::vector<std::string>;

// side's printed lines that begin with what, in order, from what on.
Lines linesOf(const std::string& output, const std::string& side, const std::string& what) {
    Lines found;
    const std::regex line("(^|\n)" + side + " +(" + what + "[^\n]*)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[2]);
    return found;
}

// Runs the self-call with the options; the exit status and what it printed.
int runProbe(const std::vector<std::string>& options, std::string* output,
             const std::string& display = "") {
    ScratchFolder folder;
    const std::string log = folder / "callprobe.log";
    std::vector<std::string> command = {"env", callprobe_test::dataHomeAssignment()};
    if (!display.empty()) command.push_back("DISPLAY=" + display);
    for (const std::string& item :
         {std::string(UNI_CALLPROBE_PATH), std::string("--data"), folder / "data",
          std::string("--seconds"), std::string("1"), std::string("--quiet")})
        command.push_back(item);
    command.insert(command.end(), options.begin(), options.end());
    ChildProcess probe;
    if (!probe.start(command, log)) return -1;
    const int status = probe.wait(60000);
    *output = test_files::readFile(log);
    return status;
}

TEST(CallprobeCallControls, PadStepsAreParsedByName) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> steps;
    };
    using F = FeccControl;
    const Case cases[] = {
        {"left,up,zoomin,stop", true, {F::LEFT, F::UP, F::ZOOM_IN, F::NONE}},
        {"right,down,zoomout,focusin,focusout",
         true,
         {F::RIGHT, F::DOWN, F::ZOOM_OUT, F::FOCUS_IN, F::FOCUS_OUT}},
        {"stop", true, {F::NONE}},
        {"", false, {}},
        {"left,", false, {}},
        {",left", false, {}},
        {"left,,up", false, {}},
        {"Left", false, {}},
        {"spin", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> steps;
        std::string why;
        EXPECT_EQ(callprobe::parseFeccSteps(c.text, &steps, &why), c.ok);
        if (c.ok) {
            EXPECT_EQ(steps, c.steps);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    std::vector<int> steps;
    std::string why;
    EXPECT_TRUE(callprobe::parseFeccSteps("left,right,left", &steps, &why, 3));
    EXPECT_FALSE(callprobe::parseFeccSteps("left,right,left,up", &steps, &why, 3));
    EXPECT_NE(why.find("more than 3"), std::string::npos) << why;
}

TEST(CallprobeCallControls, KeysCameraMovesAndADebugCommandCrossTheCall) {
    std::string output;
    const int status = runProbe(
        {"--dtmf", "0123456789*#", "--fecc", "left,up,zoomin,stop", "--debug", "T"}, &output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;

    // Every key once, in the order sent, as telephone events.
    EXPECT_EQ(linesOf(output, "alice", "controls: .*Sending out-of-band dtmf tone"),
              Lines{"controls: CallHandler[0]: Sending out-of-band dtmf tone: \"0123456789*#\""})
        << output;
    std::string keys;
    for (const std::string& line : linesOf(output, "bob", "controls: .*Received user input")) {
        std::smatch key;
        ASSERT_TRUE(std::regex_search(line, key, std::regex("user input (\\S+) OOB")));
        keys += key[1];
    }
    EXPECT_EQ(keys, "0123456789*#") << output;
    EXPECT_NE(output.find("\nbob    RFC 2833 digits received \"0123456789*#\""), std::string::npos)
        << output;

    // Each press moves bob's camera once (held past the START's time-out,
    // the CONTINUEs keep it going), the release stops it.
    EXPECT_EQ(linesOf(output, "bob", "scripted camera: "),
              (Lines{"scripted camera: pan left", "scripted camera: tilt up",
                     "scripted camera: zoom in", "scripted camera: stop"}))
        << output;
    EXPECT_FALSE(linesOf(output, "bob", "controls: .*START_ACTION TILT=UP").empty()) << output;

    // The AV sync test, toggled on alice's call handler, enters its mode on
    // alice's media manager.
    EXPECT_EQ(linesOf(output, "alice", "controls: .*DEBUG"),
              Lines{"controls: CallHandler[0]: DEBUG - Toggling a/v synch test mode."})
        << output;
    EXPECT_EQ(linesOf(output, "alice", "controls: Entering AV sync test mode"),
              Lines{"controls: Entering AV sync test mode."})
        << output;
    EXPECT_TRUE(linesOf(output, "bob", "controls: .*DEBUG").empty()) << output;
}

TEST(CallprobeCallControls, ControlsThatDoNotFitAreRefused) {
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--fecc", "left,spin"}, 2, "unknown step \"spin\""},
        {{"--dtmf-inband"}, 2, "--dtmf-inband goes with --dtmf"},
        {{"--debug", "T", "--wait"}, 2, "go with the call between the two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::string output;
        EXPECT_EQ(runProbe(c.options, &output), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

TEST(CallprobeCallControlsPresent, TheTokenIsGrantedBeforeThePresentationArrives) {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer display;
    ASSERT_TRUE(display.start("640x360x24"));
    std::string output;
    // In-band keys ride along: tones in the audio, no telephone event.
    const int status =
        runProbe({"--present", "--dtmf", "123#", "--dtmf-inband"}, &output, display.display());
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("\nPASS"), std::string::npos) << output;

    // bob grants alice's request, then she presents and bob decodes it.
    const size_t request = output.find("Accepting remote presentation token request");
    const size_t granted = output.find("alice  presentation token granted");
    const size_t presenting = output.find("alice  presenting");
    ASSERT_NE(request, std::string::npos) << output;
    EXPECT_EQ(linesOf(output, "bob", "controls: .*Accepting remote presentation").size(), 1u)
        << output;
    ASSERT_NE(granted, std::string::npos) << output;
    ASSERT_NE(presenting, std::string::npos) << output;
    EXPECT_LT(request, granted);
    EXPECT_LT(granted, presenting);
    std::smatch decoded;
    ASSERT_TRUE(std::regex_search(output, decoded,
                                  std::regex("\nbob +presentation H264 [^\n]* (\\d+) pictures "
                                             "decoded")))
        << output;
    EXPECT_GT(std::stoi(decoded[1]), 0) << output;

    EXPECT_EQ(linesOf(output, "alice", "controls: .*Sending in-band dtmf tone"),
              Lines{"controls: CallHandler[0]: Sending in-band dtmf tone: \"123#\""})
        << output;
    EXPECT_TRUE(linesOf(output, "bob", "controls: .*Received user input").empty()) << output;
}

}  // namespace callprobe_call_controls_test
