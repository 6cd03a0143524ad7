#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"

// umockdev's testbed takes effect only in a process that runs under its
// preload library: a suite of it runs its own binary again under
// umockdev-wrapper, and the wrapped copy does the work.
namespace umockdev_rerun {

inline bool underUmockdevPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "umockdev") != nullptr;
}

inline bool wrapperInstalled() {
    return !findProgram("umockdev-wrapper").empty();
}

struct WrappedRun {
    int status = -1;
    std::string output;
};

// This binary again under umockdev-wrapper with the gtest filter, within
// 30 s: its exit status and everything it printed.
inline WrappedRun runSelfWrapped(const std::string& filter) {
    WrappedRun run;
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        run.output = "cannot read /proc/self/exe";
        return run;
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preload library comes before the sanitizer's runtime in the library list.
    const std::string asanOptions = std::string(asan != nullptr ? asan : "") +
                                    (asan != nullptr ? ":" : "") + "verify_asan_link_order=0";
    ScratchFolder folder;
    const std::string log = folder / "child.log";
    ChildProcess child;
    if (!child.start({"env", "ASAN_OPTIONS=" + asanOptions, "umockdev-wrapper", self,
                      "--gtest_filter=" + filter},
                     log)) {
        run.output = "umockdev-wrapper did not start";
        return run;
    }
    run.status = child.wait(30000);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

}  // namespace umockdev_rerun
