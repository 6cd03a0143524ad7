// callprobe --recordings DIR scans a recordings folder on the recordings
// list's thread and prints each recording found (metadata file, name, start,
// duration, size of its files, chat), the ".dat" files first, then the
// count; each metadata file is written back with its new id.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "testsupport/CallprobeDataHome.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

std::string runRecordingsProbe(const std::string& args, int* status) {
    return callprobe_test::runCallprobe(args, status);
}

long sizeOfFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// A ".dat" file: 2024-05-06 07:08:09.123, 65,432 ms, the name, no description.
std::string legacyRecording(const std::string& name) {
    std::string bytes;
    for (int v : {2024, 5, 1, 6, 7, 8, 9, 123}) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    }
    for (uint32_t v : {65432u, static_cast<uint32_t>(name.size())}) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    return bytes + name + std::string(4, '\0');
}

TEST(CallprobeRecordings, PrintsWhatTheScanFinds) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    ScratchFolder folder;
    folder.write("b.rec",
                 "id = 9\r\nname = Weekly\r\nstart_date = 20240506070809123\r\n"
                 "end_date = 20240506080000007\r\nremote_party = bob\r\n");
    folder.write("b.txt", std::string(10, 'c'));
    folder.write("b_AI.qrv", std::string(50, 'a'));
    folder.write("a.dat", legacyRecording("Old call"));
    folder.write("a.psa", std::string(100, 'p'));
    folder.write("c.REC", "name = not listed\r\n");
    ASSERT_EQ(mkdir((folder / "d.rec").c_str(), 0700), 0);

    int status = -1;
    const std::string output = runRecordingsProbe("--recordings " + folder.path(), &status);
    EXPECT_EQ(status, 0) << output;
    const long recSize = sizeOfFile(folder / "b.rec");
    EXPECT_EQ(output,
              "recording 1/2 a.dat: name \"Old call\", start 2024-05-06 07:08:09.123, duration "
              "00:01:05, size 136, chat no\n"
              "recording 2/2 b.rec: name \"Weekly\", start 2024-05-06 07:08:09.123, duration "
              "00:51:50, size " +
                  std::to_string(recSize + 60) + ", chat yes\n2 recordings in " + folder.path() +
                  "\nPASS\n");
    std::ifstream written(folder / "b.rec", std::ios::binary);
    std::string firstLine;
    std::getline(written, firstLine);
    EXPECT_EQ(firstLine, "id = 1\r");

    for (const std::string& args : {"--recordings " + folder / "b.rec", std::string("--recordings"),
                                    "--recordings " + folder.path() + " --call sip:x@y"}) {
        const std::string refused = runRecordingsProbe(args, &status);
        EXPECT_EQ(WEXITSTATUS(status), 2) << args;
        EXPECT_EQ(refused.rfind("FAIL: ", 0), 0u) << refused;
    }
}

}  // namespace
