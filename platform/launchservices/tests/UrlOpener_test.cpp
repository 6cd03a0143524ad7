// The system opener gets the URL as its one argument, untouched by any shell,
// and runs as nobody's child of ours: a fake xdg-open first on PATH writes
// down what it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/launchservices/UrlOpener.h"
#include "platform/testsupport/PlatformTestFiles.h"

namespace {

// PATH with a folder put first, restored when it goes.
class PathFirst {
public:
    explicit PathFirst(const std::string& folder) : saved_(getenv("PATH") ? getenv("PATH") : "") {
        setenv("PATH", (folder + ":" + saved_).c_str(), 1);
    }
    ~PathFirst() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

std::string waitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = platform_test::readFile(path);
        if (!text.empty() && text.back() == '\n' && text.find("END") != std::string::npos) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return platform_test::readFile(path);
}

TEST(UrlOpener, OneArgumentNoShellDetached) {
    platform_test::TempFolder folder;
    const std::string record = folder / "opened.txt";
    // Writes its argument count, each argument on a line of its own, and its
    // parent's process id.
    const std::string script = folder.write(
        "xdg-open",
        "#!/bin/sh\n"
        "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo \"$PPID\"; "
        "echo END; } > " +
            record + ".part && mv " + record + ".part " + record + "\n");
    chmod(script.c_str(), 0755);
    PathFirst path(folder.path());

    const std::string url =
        "https://login.example/sso?a=1&b=$(touch " + folder.path() +
        "/pwned)&c=`id`;echo hi|cat \"q\" 'r' &next=http://127.0.0.1:49152/success/txnId=7";
    ASSERT_TRUE(UrlOpener::system().openUrl(UniStr(url.c_str())));
    const std::string text = waitForFile(record, 10000);
    ASSERT_FALSE(text.empty()) << "the fake opener did not run";
    const std::string expected = "1\n" + url + "\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
    const std::string parent =
        text.substr(expected.size(), text.find('\n', expected.size()) - expected.size());
    EXPECT_NE(std::stol(parent), static_cast<long>(getpid())) << "the opener is our own child";
    EXPECT_NE(access((folder / "pwned").c_str(), F_OK), 0) << "a shell read the URL";
}

TEST(UrlOpener, RecorderKeepsTheUrls) {
    RecordingUrlOpener recorder;
    UrlOpener& opener = recorder;
    EXPECT_TRUE(opener.openUrl(UniStr("https://a.example/")));
    EXPECT_TRUE(opener.openUrl(UniStr("https://b.example/")));
    ASSERT_EQ(recorder.urls().size(), 2u);
    EXPECT_EQ(recorder.urls()[1], "https://b.example/");
}

}  // namespace
