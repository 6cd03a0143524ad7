// callprobe --conference: bob's side plays the scripted conferencing service,
// alice registers there and the core's conferencing on her endpoint shakes
// hands, reports the conference's events and the results of muting a
// participant and starting the recording; then the call runs on the calls
// layer as without it, and alice's unregistration ends the conference.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/CallprobeDataHome.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kCallOptions = " --plain --video-kbps 0 --seconds 0.5";

std::string runProbe(const std::string& args, int* status) {
    return callprobe_test::runCallprobe(args, status);
}

Lines linesOf(const std::string& output) {
    Lines lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// alice's conferencing reports: the protocol's start, events, responses.
Lines reportsOf(const std::string& output) {
    Lines reports;
    for (const std::string& line : linesOf(output)) {
        if (line.rfind("alice  conferencing ", 0) == 0 ||
            line.rfind("alice  conference event ", 0) == 0 ||
            line.rfind("alice  conference response ", 0) == 0) {
            reports.push_back(line.substr(7));
        }
    }
    return reports;
}

bool hasLine(const std::string& output, const std::string& wanted) {
    for (const std::string& line : linesOf(output)) {
        if (line == wanted) return true;
    }
    return false;
}

// The built-in script: three others join, the first listed is muted, the
// recording starts, the last leaves, a stranger is refused; the call follows
// and the conference ends with the unregistration.
TEST(CallprobeConference, EventsAndCommandResultsAroundTheCall) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    int status = -1;
    const std::string output = runProbe(std::string("--conference") + kCallOptions, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    const Lines lines = linesOf(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "PASS") << output;
    EXPECT_EQ(reportsOf(output),
              (Lines{
                  "conferencing up: the service's API version 2",
                  "conference event conferenceCreated c1 (1 participant)",
                  "conference event conferenceUpdated c1 (1 participant)",
                  // Joins are reported last first.
                  "conference event conferenceParticipantJoined c1 (4 participants) participant c",
                  "conference event conferenceParticipantJoined c1 (4 participants) participant b",
                  "conference event conferenceParticipantJoined c1 (4 participants) participant a",
                  "conference event conferenceUpdated c1 (4 participants)",
                  "conference response conferenceMuteParticipant c1: resCode 1 (RES_OK)",
                  "conference response conferenceStartRecording c1: resCode 1 (RES_OK)",
                  "conference event conferenceRecordingStarted c1 (4 participants, muted a, "
                  "recording)",
                  "conference event conferenceUpdated c1 (4 participants, muted a, recording)",
                  "conference event conferenceParticipantLeft c1 (3 participants, muted a, "
                  "recording) participant c",
                  "conference event conferenceUpdated c1 (3 participants, muted a, recording)",
                  "conference event conferenceDestroyed c1 (3 participants, muted a, recording)",
              }))
        << output;
    EXPECT_TRUE(hasLine(output, "alice  conference command: mute participant a of c1")) << output;
    EXPECT_TRUE(hasLine(output, "alice  conference command: start recording c1")) << output;
    // The service's side: its script passed, the stranger's notification
    // was refused; the call ran as without the conference.
    EXPECT_TRUE(hasLine(output, "bob    service: stranger's answered 403")) << output;
    EXPECT_TRUE(hasLine(output, "bob    service: script done")) << output;
    // The line's call events by name.
    EXPECT_TRUE(hasLine(output, "alice  call event STATE_CONNECTED line 0")) << output;
    // The unregistration, as alice's endpoint ends, ends the conference.
    const size_t unregistered = output.find("\nalice  registration UNREGISTERED ");
    ASSERT_NE(unregistered, std::string::npos) << output;
    EXPECT_NE(output.find("alice  conference event conferenceDestroyed c1", unregistered),
              std::string::npos)
        << output;
    // Two of our endpoints agree on the audio handler's best codec.
    EXPECT_NE(output.find("alice  codec OPUS, SRTP NONE"), std::string::npos) << output;
}

// A service that refuses the client, a script no step reads and arguments
// that make no conference: each ends the run before any call, with its
// reason and status.
TEST(CallprobeConference, RefusalsEndTheRunBeforeTheCall) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    ScratchFolder folder;
    const std::string versionOne = folder / "version-one.txt";
    std::ofstream(versionOne) << "registered\nhandshake 1 1\n";
    const std::string unreadable = folder / "unreadable.txt";
    std::ofstream(unreadable) << "registered\nhandshake one 2\n";
    struct Row {
        std::string args;
        int status;
        std::string last;
    };
    const Row rows[] = {
        {"--conference " + versionOne, 1,
         "FAIL: the conferencing handshake failed (the service's API version 1)"},
        {"--conference " + unreadable, 2,
         "FAIL: --conference: line 2: cannot read \"handshake one 2\""},
        {"--conference " + folder / "missing.txt", 2,
         "FAIL: --conference: cannot read " + folder / "missing.txt"},
        {"--conference --loop 2", 2,
         "FAIL: --conference goes with the call between the two endpoints of this process"},
        {"--conference --wait", 2,
         "FAIL: --conference goes with the call between the two endpoints of this process"},
    };
    for (const Row& row : rows) {
        int status = -1;
        const std::string output = runProbe(row.args + kCallOptions, &status);
        if (row.status == 1) {
            EXPECT_TRUE(hasLine(output, "alice  conferencing down: the service's API version 1"))
                << output;
        }
        EXPECT_EQ(WEXITSTATUS(status), row.status) << row.args << "\n" << output;
        const Lines lines = linesOf(output);
        ASSERT_FALSE(lines.empty()) << row.args;
        EXPECT_EQ(lines.back(), row.last) << output;
        EXPECT_EQ(output.find("new outgoing call"), std::string::npos) << output;
        EXPECT_EQ(output.find(" call event "), std::string::npos) << output;
    }
}

}  // namespace
