#pragma once

// Runs copies of this test executable at the same time, each with the same
// GoogleTest filter, as two runs of the suite on one host would: ports that
// one copy takes must not be the ones another copy takes.

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace side_by_side {

struct CopyResult {
    int exitCode = -1;  // -1: did not start, or was stopped at the deadline
    std::string output;
};

// copies processes of this executable with the filter, each repeating its
// tests repeat times (so that the copies overlap); their results once all
// ended or the deadline passed.
inline std::vector<CopyResult> runCopies(const std::string& filter, int copies, int repeat,
                                         int timeoutMs) {
    std::vector<CopyResult> results(static_cast<size_t>(copies));
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ScratchFolder folder;
    if (length <= 0 || !folder.valid()) return results;
    std::vector<ChildProcess> processes(static_cast<size_t>(copies));
    for (int i = 0; i < copies; ++i) {
        const std::string name = "copy" + std::to_string(i);
        // A report of its own: the copies would otherwise write the
        // report file this process was told to write.
        processes[static_cast<size_t>(i)].start(
            {std::string(self, static_cast<size_t>(length)), "--gtest_filter=" + filter,
             "--gtest_repeat=" + std::to_string(repeat),
             "--gtest_output=xml:" + folder / (name + ".xml")},
            folder / (name + ".log"));
    }
    for (int i = 0; i < copies; ++i) {
        CopyResult& result = results[static_cast<size_t>(i)];
        result.exitCode = processes[static_cast<size_t>(i)].wait(timeoutMs);
        result.output = test_files::readFile(folder / ("copy" + std::to_string(i) + ".log"));
    }
    return results;
}

}  // namespace side_by_side
