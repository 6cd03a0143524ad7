#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "testsupport/CallprobeDataHome.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

// The frame number callprobe's 640 x 360 pattern carries in its top rows:
// 16 bits and a 4-bit check, one 32-sample block each, read from a picture
// of w x h the pattern was stretched over; -1 when it does not read.
int readFrameNumber(const std::string& gray, int w, int h) {
    unsigned code = 0;
    const int y0 = 4 * h / 360;
    const int y1 = std::max(y0 + 1, 12 * h / 360);
    for (int b = 0; b < 20; ++b) {
        const int x0 = (b * 32 + 8) * w / 640;
        const int x1 = std::max(x0 + 1, (b * 32 + 24) * w / 640);
        long sum = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x)
                sum += static_cast<uint8_t>(gray[static_cast<size_t>(y * w + x)]);
        }
        if (sum > 128L * (y1 - y0) * (x1 - x0)) code |= 1u << b;
    }
    const unsigned n = code & 0xFFFFu;
    const unsigned check = (n ^ (n >> 4) ^ (n >> 8) ^ (n >> 12)) & 0xFu;
    return (code >> 16) == check ? static_cast<int>(n) : -1;
}

// The main job's video through the engine both ways: each side's snapshot
// of what the main composer holds is the pattern picture at the size the
// far side's encoding step sent (its first step, 432 x 240 of the 16:9
// table), its frame number intact.
TEST(CallprobeSnapshot, ReceivedPicturesAreWrittenFromTheMainComposer) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#else
    ScratchFolder folder;
    int status = -1;
    const std::string out =
        loopback_test::runCommand(callprobe_test::shellDataHome() + UNI_CALLPROBE_PATH +
                                      " --seconds 2 --quiet --snapshot " + folder.path() + " 2>&1",
                                  &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.substr(out.size() - 5), "PASS\n");
    const std::string written = "video snapshots written: 1";
    const size_t first = out.find(written);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(written, first + 1), std::string::npos) << out;
    for (const char* side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        const std::string png = folder / (std::string(side) + "-000s.png");
        const std::string raw = folder / (std::string(side) + ".gray");
        ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i " + png +
                               " -f rawvideo -pix_fmt gray " + raw)
                                  .c_str()),
                  0);
        const std::string gray = test_files::readFile(raw);
        ASSERT_EQ(gray.size(), 432u * 240u);
        EXPECT_GE(readFrameNumber(gray, 432, 240), 0);
    }
#endif
}

}  // namespace
