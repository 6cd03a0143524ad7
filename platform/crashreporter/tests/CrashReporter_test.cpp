// Fatal signals in a child process leave one private report each, written on
// the alternate stack (a stack overflow included), and the child still dies
// by its signal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/crashreporter/CrashReporter.h"
#include "platform/testsupport/PlatformTestFiles.h"

namespace {

using platform_test::TempFolder;

// Gives full paths of the entries that start with the report prefix, which also leaves out "." and
// "..". A folder that cannot be opened gives an empty list, so the callers' size checks fail
// cleanly.
std::vector<std::string> reportsIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(CrashReporter::FILE_PREFIX, 0) == 0)
                names.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    return names;
}

// Deep enough to run off any thread stack (the limit is never met); the
// array keeps every frame.
volatile int gDepthLimit = 1 << 30;
// With 4096 bytes in every frame, an 8 MB stack is used up after about 2000 calls, far short of
// the 1 << 30 limit.
int overflow(int depth) {
    if (depth == gDepthLimit) return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    // Reading frame[0] after the call returns keeps the recursion from being turned into a loop,
    // which would never overflow.
    return overflow(depth + 1) + frame[0];
}

void nullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Runs the fault in a child that started the reporter; its wait status.
int crashChild(const std::string& folder, const std::string& identifier, void (*fault)()) {
    const pid_t child = fork();
    if (child == 0) {
        // The codes tell two failures apart in the printed wait status: 3 (shown as 768) means the
        // start failed, 4 (shown as 1024) that the fault came back without killing the child.
        if (!CrashReporter::start(folder, identifier)) _exit(3);
        fault();
        _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

struct FaultCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*fault)();
    int signal;
    const char* name;
};

// Each case faults in its own child and is judged from outside, by the wait status and by the file
// left behind.
TEST(CrashReporter, EachFatalSignalLeavesOnePrivateReport) {
    const FaultCase cases[] = {
        {"abort", [] { abort(); }, SIGABRT, "SIGABRT"},
        {"null write", nullWrite, SIGSEGV, "SIGSEGV"},
        {"stack overflow", [] { overflow(0); }, SIGSEGV, "SIGSEGV"},
        {"raised SIGBUS", [] { raise(SIGBUS); }, SIGBUS, "SIGBUS"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so that the count of exactly one report is not upset by the
        // case before.
        TempFolder scratch;
        // None of these three levels exists yet, so start() has to make them all.
        const std::string folder = scratch / "state/korvanta/crashes";
        const int status = crashChild(folder, "0123456789abcdef0123456789abcdef", c.fault);
        // A child that exits normally fails here, before its missing report can confuse the later
        // checks.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        struct stat folderInfo = {};
        ASSERT_EQ(stat(folder.c_str(), &folderInfo), 0);
        EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
        const auto reports = reportsIn(folder);
        ASSERT_EQ(reports.size(), 1u);
        struct stat info = {};
        ASSERT_EQ(stat(reports[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string text = platform_test::readFile(reports[0]);
        EXPECT_NE(text.find("identifier 0123456789abcdef0123456789abcdef\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("signal " + std::to_string(c.signal) + " " + c.name + "\n"),
                  std::string::npos)
            << text;
        const size_t stack = text.find("backtrace\n");
        ASSERT_NE(stack, std::string::npos) << text;
        // The heading "backtrace\n" is 10 characters long, so this asks for at least three more
        // after it.
        EXPECT_GT(text.size(), stack + 12) << "no frame after the heading: " << text;
    }
}

TEST(CrashReporter, IdentifierFallsBackAndFolderMustBeUsable) {
    EXPECT_TRUE(CrashReporter::validIdentifier(CrashReporter::DEFAULT_IDENTIFIER));
    // The right length but with upper-case letters; the next text has allowed digits but only 4 of
    // them.
    EXPECT_FALSE(CrashReporter::validIdentifier("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(CrashReporter::validIdentifier("0123"));

    TempFolder scratch;
    const std::string folder = scratch / "crashes";
    // The empty identifier must not stop the start: the child still dies by its signal, and its
    // report carries the default.
    const int status = crashChild(folder, "", [] { abort(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(platform_test::readFile(reports[0])
                  .find(std::string("identifier ") + CrashReporter::DEFAULT_IDENTIFIER),
              std::string::npos);

    // A file where the folder should be, and a relative path, are refused.
    const std::string file = scratch.write("plain", "x");
    std::string error;
    // These calls run in the test process itself. That works because a refused start returns
    // before it installs any handler, which the started() check confirms.
    EXPECT_FALSE(CrashReporter::start(file, "", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CrashReporter::start("relative/crashes", "", &error));
    EXPECT_FALSE(CrashReporter::started());
}

TEST(CrashReporter, DefaultFolderFollowsXdgState) {
    const char* saved = getenv("XDG_STATE_HOME");
    // Copied at once, because setenv() may invalidate the text getenv() returned. Afterwards saved
    // is only compared with null.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(CrashReporter::defaultFolder("korvanta"), "/x/state/korvanta/crashes");
    // A value that is set but relative must lead to the folder under HOME, just as an unset one
    // does.
    setenv("XDG_STATE_HOME", "relative", 1);
    // Keeps HOME as it is, or gives it a value when unset, so the expected path below is not built
    // from a null pointer.
    setenv("HOME", getenv("HOME") != nullptr ? getenv("HOME") : "/home/u", 1);
    EXPECT_EQ(CrashReporter::defaultFolder("korvanta"),
              std::string(getenv("HOME")) + "/.local/state/korvanta/crashes");
    // An unset variable is put back as unset and not as empty, so later tests find the environment
    // unchanged.
    if (saved != nullptr) {
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
