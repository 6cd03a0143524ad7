// The frame times of --frame-times and the glass-to-glass latencies read
// from them: each showing is paired with the far camera's last capture of
// its number, once per capture; and a real call between the probe's two
// endpoints writes both sides' captures and showings, from which every
// side's latency comes out positive and within the camera's loop.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ProbeFrameTimes.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_frame_times_test {

using callprobe::FrameLatency;
using callprobe::glassToGlass;

struct PairingRow {
    const char* what;
    const char* text;
    long long fromUs;
    // "side:number:ms" of each latency, in order.
    std::vector<std::string> want;
};

std::string describe(const FrameLatency& l) {
    char text[96];
    std::snprintf(text, sizeof text, "%s:%d:%.1f", l.side.c_str(), l.number, l.ms);
    return text;
}

TEST(CallprobeFrameTimes, EachShowingPairsWithTheFarCamerasLastCapture) {
    const std::vector<PairingRow> rows = {
        {"one frame each way",
         "capture alice 3 1000\ncapture bob 3 2000\nshown bob 3 151000\nshown alice 3 302000\n",
         0,
         {"bob:3:150.0", "alice:3:300.0"}},
        {"a number shown twice counts at its first showing",
         "capture alice 7 0\nshown bob 7 90000\nshown bob 7 156000\n",
         0,
         {"bob:7:90.0"}},
        {"a looped number pairs with its latest capture",
         "capture alice 1 0\nshown bob 1 100000\ncapture alice 1 4000000\nshown bob 1 4120000\n",
         0,
         {"bob:1:100.0", "bob:1:120.0"}},
        {"its own camera's capture is no far frame", "capture bob 5 0\nshown bob 5 10000\n", 0, {}},
        {"a showing without a capture, before the start or misread is left out",
         "shown bob 9 5000\ncapture alice 2 0\nshown bob 2 40000\ncapture alice 4 50000\n"
         "shown bob 4 99000\nshown bob x 1\nframe bob 4 1\n",
         60000,
         {"bob:4:49.0"}},
        {"lines written out of order are taken in time order",
         "shown bob 6 80000\ncapture alice 6 20000\n",
         0,
         {"bob:6:60.0"}},
    };
    for (const PairingRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> got;
        for (const FrameLatency& l : glassToGlass(row.text, row.fromUs)) got.push_back(describe(l));
        EXPECT_EQ(got, row.want);
    }
}

TEST(CallprobeFrameTimesCall, ACallWritesBothSidesCapturesAndShowings) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string times = folder / "times.txt";
    ChildProcess probe;
    ASSERT_TRUE(probe.start({"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH,
                             "--quiet", "--plain", "--data", folder / "data", "--video-clock", "40",
                             "--seconds", "3", "--frame-times", times},
                            folder / "probe.log"));
    ASSERT_EQ(probe.wait(90000), 0) << test_files::readFile(folder / "probe.log");
    // The call handlers carried H.264 (the default offer's first codec) and
    // handed their calls-log entries over.
    const std::string output = test_files::readFile(folder / "probe.log");
    EXPECT_NE(output.find("\nalice  video H264 pt "), std::string::npos) << output;
    EXPECT_NE(output.find("\nbob    video H264 pt "), std::string::npos) << output;
    EXPECT_NE(output.find("\nalice  calls-log entry: outgoing "), std::string::npos) << output;
    EXPECT_NE(output.find("\nbob    calls-log entry: incoming "), std::string::npos) << output;
    const std::string text = test_files::readFile(times);
    EXPECT_NE(text.find("capture alice "), std::string::npos);
    EXPECT_NE(text.find("capture bob "), std::string::npos);
    std::map<std::string, int> perSide;
    for (const FrameLatency& l : glassToGlass(text)) {
        ++perSide[l.side];
        // The file cameras loop their 60 numbers every 4 s.
        EXPECT_TRUE(std::isfinite(l.ms) && l.ms > 0.0 && l.ms < 4000.0) << describe(l);
    }
    // Some 3 s of pictures at up to 15 a second each way.
    EXPECT_GE(perSide["alice"], 15) << text;
    EXPECT_GE(perSide["bob"], 15) << text;
}

}  // namespace callprobe_frame_times_test
