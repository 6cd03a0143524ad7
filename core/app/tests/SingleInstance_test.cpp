// The single-instance marker between two processes: this test process runs
// the first instance, the helper program (tests/helper) the second.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/facade/SingleInstanceMarker.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "base/logging/UniLogger.h"
#include "support/AppTestFolders.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"

namespace {

// A user that is not the one running the tests.
constexpr uid_t kOtherUser = 65534;

struct HelperRun {
    // Stays -1, with no lines, when the helper cannot be started. That matches neither the 1
    // expected of a refused instance nor the 0 expected of one that runs, so such a run cannot
    // pass for either.
    int status = -1;
    std::vector<std::string> lines;
};

// The second instance with these arguments ({"--empty"}: argc 0).
HelperRun runSecondInstance(const AppTestFolders& folders, const std::vector<std::string>& args) {
    std::vector<std::string> command = {UNI_APP_INSTANCE_HELPER};
    command.insert(command.end(), args.begin(), args.end());
    // The file name is the same for each call, so a test that runs the helper twice depends on the
    // second run's log not containing the first run's lines.
    const std::string log = folders.folder("cache") + "helper.log";
    HelperRun run;
    ChildProcess helper;
    if (!helper.start(command, log)) return run;
    run.status = helper.wait(20000);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        // A match anywhere in the line is enough, so callers can leave out whatever the logger
        // puts before the message.
        if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
}

// What a reader of the FIFO gets without waiting.
std::string drain(int fd) {
    std::string bytes;
    char buffer[256];
    for (;;) {
        // On a descriptor opened with O_NONBLOCK, read gives 0 when no writer has the FIFO open
        // and -1 when one has but nothing is waiting; both end the loop. Longer content is
        // gathered in pieces of up to 256 bytes.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

struct stat statOf(const std::string& path) {
    struct stat seen {};
    // lstat describes a symbolic link itself, not its target. A path that cannot be examined gets
    // mode 0, which no existing file has because its type bits are set, so the tests read mode 0
    // as "nothing there".
    if (lstat(path.c_str(), &seen) != 0) seen.st_mode = 0;
    return seen;
}

class SingleInstance : public testing::Test {
protected:
    std::string fifoPath() {
        // The path comes from an application that is not started, so a test can put something
        // there before the first start. The text is copied into the result before probe is
        // destroyed.
        TaveshApplicationJSON probe("Tavesh", nullptr);
        return probe.getFifoPath().c_str();
    }

    AppTestFolders folders_;
};

TEST_F(SingleInstance, TheFirstInstanceMarksItselfInTheRuntimeFolder) {
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    TaveshApplicationJSON app("Tavesh", nullptr);
    const std::string path = app.getFifoPath().c_str();
    // The name ends in the real user ID, so user 1000 gets Global_Tavesh_fifo_1000 and two users
    // do not meet at one path.
    EXPECT_EQ(path, folders_.folder("runtime") + "Global_Tavesh_fifo_" + std::to_string(getuid()));
    char name[] = "/path/app";
    char* argv[] = {name, nullptr};
    ASSERT_TRUE(app.start(1, argv));
    const struct stat marker = statOf(path);
    EXPECT_TRUE(S_ISFIFO(marker.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(marker.st_mode & 0777, 0600u);
    EXPECT_EQ(marker.st_uid, geteuid());
    EXPECT_GE(app.getFifoDescriptor(), 0);
    EXPECT_EQ(log.count("This is the first instance."), 1);
    app.stop();
    EXPECT_EQ(statOf(path).st_mode, 0u) << "stop removes the FIFO it made";
    EXPECT_EQ(app.getFifoDescriptor(), -1);
    EXPECT_EQ(log.lines().back(), "Application stopped.");
}

TEST_F(SingleInstance, TheSecondInstanceHandsItsCommandLineOverAndEnds) {
    TaveshApplicationJSON first("Tavesh", nullptr);
    ASSERT_TRUE(first.start(0, nullptr));
    const std::string path = first.getFifoPath().c_str();
    // With O_NONBLOCK the open returns at once even without a writer, and the later drains end
    // instead of waiting. The descriptor is opened before the helper runs and stays open over both
    // runs.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const HelperRun second = runSecondInstance(folders_, {"/path/app", "--minimized"});
    EXPECT_EQ(second.status, 1);
    ASSERT_FALSE(second.lines.empty());
    EXPECT_TRUE(hasLine(second.lines, "Found another running instance running on the same user."));
    EXPECT_TRUE(hasLine(second.lines, "Multiple instance not allowed."));
    // The quotes are doubled because the message puts its own pair around a text in which each
    // argument is already quoted.
    EXPECT_TRUE(hasLine(second.lines,
                        "Passing command line params to the existing instance: "
                        "\"\"/path/app\" \"--minimized\"\""));
    // The last line before the facade's destruction.
    EXPECT_EQ(second.lines[second.lines.size() - 3], "Exiting.");
    // An exact comparison: the arguments arrive without a trailing newline or terminating zero.
    // The drain also empties the FIFO, so the check after the second run sees that run's bytes
    // alone.
    EXPECT_EQ(drain(reader), "\"/path/app\" \"--minimized\"");

    // Without arguments nothing is written, and the second still ends.
    const HelperRun empty = runSecondInstance(folders_, {"--empty"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_FALSE(hasLine(empty.lines, "Passing command line params"));
    EXPECT_TRUE(hasLine(empty.lines, "Exiting."));
    EXPECT_EQ(drain(reader), "");

    close(reader);
    EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode)) << "the second instance leaves the marker";
    first.stop();
    EXPECT_EQ(statOf(path).st_mode, 0u);
}

TEST_F(SingleInstance, WhatOurUserLeftAtThePathIsRemoved) {
    const std::string path = fifoPath();
    const std::string elsewhere = folders_.folder("cache") + "target";
    const struct {
        const char* name;
        std::string removed;
    } cases[] = {
        {"stale FIFO", "Removed FIFO file \"" + path + "\" (no instance was reading from it)."},
        {"plain file", "Removed non-FIFO file \"" + path + "\"."},
        {"link", "Removed non-FIFO file \"" + path + "\"."},
    };
    // The rows share one path, so each must end with it free again: mkfifo and symlink fail on an
    // existing name. The last check of the loop body covers that.
    for (const auto& row : cases) {
        const std::string kind = row.name;
        if (kind == "stale FIFO") {
            // Nobody opens this FIFO, and that is what makes it stale: the marker is judged by
            // whether an instance reads from it, not by its existence.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (kind == "plain file") {
            std::ofstream(path) << "left behind";
        } else {
            std::ofstream(elsewhere) << "not ours to touch";
            ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
        }
        // A new capture for each row keeps the counts at 1; a shared one would add up the "first
        // instance" lines of earlier rows.
        LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
        TaveshApplicationJSON app("Tavesh", nullptr);
        ASSERT_TRUE(app.start(0, nullptr)) << kind;
        EXPECT_EQ(log.count(row.removed), 1) << kind;
        EXPECT_EQ(log.count("This is the first instance."), 1) << kind;
        EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode)) << kind << ": a new marker of its own";
        EXPECT_GE(app.getFifoDescriptor(), 0) << kind;
        app.stop();
        EXPECT_EQ(statOf(path).st_mode, 0u) << kind;
    }
    // The link's target was never followed.
    std::ifstream target(elsewhere);
    std::stringstream text;
    text << target.rdbuf();
    EXPECT_EQ(text.str(), "not ours to touch");
}

TEST_F(SingleInstance, OtherUsersNumbersAreIgnored) {
    // For user 1000 this gives a name ending in 10007, of which our own path is a prefix. Matching
    // by prefix instead of by the whole name would pick it up.
    const std::string other = fifoPath() + "7";  // another user's number
    ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
    // An open reader makes the FIFO look like a running instance's marker, so it would be a
    // candidate for the command line if its name were accepted.
    const int reader = open(other.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
    TaveshApplicationJSON app("Tavesh", nullptr);
    char name[] = "/path/app";
    char* argv[] = {name, nullptr};
    ASSERT_TRUE(app.start(1, argv));
    EXPECT_EQ(log.count("This is the first instance."), 1);
    app.stop();
    EXPECT_EQ(drain(reader), "");
    EXPECT_TRUE(S_ISFIFO(statOf(other).st_mode));
    close(reader);
    unlink(other.c_str());
}

// An instance allowed beside the first.
class SecondAllowed : public TaveshApplicationJSON {
public:
    SecondAllowed() : TaveshApplicationJSON("Tavesh", nullptr) {}
    // Agrees whether or not another instance was found, which lets a second instance start in the
    // same process while the first one holds the marker.
    bool isMultipleInstanceAllowed(bool /*otherInstanceFound*/) override { return true; }
};

TEST_F(SingleInstance, StopRemovesOnlyTheFifoThisInstanceMade) {
    TaveshApplicationJSON first("Tavesh", nullptr);
    ASSERT_TRUE(first.start(0, nullptr));
    const std::string path = first.getFifoPath().c_str();
    {
        LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
        SecondAllowed second;
        ASSERT_TRUE(second.start(0, nullptr));
        EXPECT_EQ(log.count("Multiple instance allowed."), 1);
        second.stop();
        EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode)) << "the first instance's marker stays";
    }
    // Another marker took the first one's place: the first leaves it alone.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The replacement has the same name, type, mode and owner as the original, so stop has to tell
    // them apart by the file's identity and not by its path.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    first.stop();
    EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
    unlink(path.c_str());
}

TEST_F(SingleInstance, AnotherUsersFileIsNeitherWrittenNorRemoved) {
    // Changing a file's owner takes root's rights, so an ordinary user's run skips the test
    // instead of failing at chown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string path = fifoPath();
    for (const bool fifo : {true, false}) {
        if (fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        } else {
            // Writing an empty text just creates the file with size 0, which the size check at the
            // end of the loop relies on.
            std::ofstream(path) << "";
        }
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        // Its owner reads it: whatever reached it would show here.
        const int reader = fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (fifo) {
            ASSERT_GE(reader, 0);
        }

        // The same arguments are handed to the existing instance when the FIFO is our user's own.
        // Here the owner differs, so the helper must neither pass them on nor end with status 1.
        const HelperRun second = runSecondInstance(folders_, {"/path/app", "--minimized"});
        EXPECT_EQ(second.status, 0) << "the second runs, unmarked";
        EXPECT_TRUE(hasLine(second.lines, "belongs to user 65534")) << fifo;
        EXPECT_FALSE(hasLine(second.lines, "Passing command line params"));

        LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);
        TaveshApplicationJSON app("Tavesh", nullptr);
        char name[] = "/path/app";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(app.start(1, argv));
        EXPECT_EQ(app.getFifoDescriptor(), -1) << "runs unmarked";
        EXPECT_EQ(log.count(std::string(fifo ? "The FIFO \"" : "The file \"") + path +
                            "\" belongs to user 65534"),
                  1);
        app.stop();

        const struct stat after = statOf(path);
        EXPECT_EQ(S_ISFIFO(after.st_mode), fifo) << "still there";
        EXPECT_EQ(after.st_uid, kOtherUser);
        if (fifo) {
            EXPECT_EQ(drain(reader), "") << "never written";
            close(reader);
        } else {
            EXPECT_EQ(after.st_size, 0);
        }
        // The name must be free for the next round: with the FIFO still there, the stream would
        // open it for writing, not create a plain file, and block for want of a reader.
        unlink(path.c_str());
    }
}

TEST(SingleInstanceMarker, TheCommandLineText) {
    const char* two[] = {"/path/app", "--minimized"};
    EXPECT_STREQ(SingleInstanceMarker::commandLineText(2, two).c_str(),
                 "\"/path/app\" \"--minimized\"");
    // Null entries are left out together with their separator, while an empty argument stays as a
    // pair of quotes. The four entries therefore give two quoted texts with one space between
    // them.
    const char* gap[] = {nullptr, "a b", nullptr, ""};
    EXPECT_STREQ(SingleInstanceMarker::commandLineText(4, gap).c_str(), "\"a b\" \"\"");
    // A count of 0 gives an empty text whatever the array holds, and a null array gives one
    // whatever the count says.
    EXPECT_STREQ(SingleInstanceMarker::commandLineText(0, two).c_str(), "");
    EXPECT_STREQ(SingleInstanceMarker::commandLineText(2, nullptr).c_str(), "");
}

}  // namespace
