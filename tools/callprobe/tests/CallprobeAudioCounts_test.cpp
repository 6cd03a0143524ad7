// callprobe's audio counts between its two endpoints: on a path that drops
// and reorders, the receiving side NACKs the gaps that do not fill within the
// reordering window, and the sender serves those it still holds by sending
// them again. What one side receives is then what the other sent plus what it
// resent, and both figures are printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProbeAudioCounts.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace callprobe_audio_counts_test {

using callprobe_test::AudioCounts;
using callprobe_test::audioCountsOf;

// Datagrams of 20 ms each that may be sent before the BYE and not yet read
// when the far side's session stops: the 60 ms held back plus one.
constexpr int kInFlightAtHangUp = 4;

TEST(CallprobeAudioCounts, WhatOneSideReceivesIsWhatTheOtherSentAndResent) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe-jitter.log";
    ChildProcess probe;
    // Six seconds of 50 packets a second held back 0..60 ms (uniform) with 5 %
    // dropped: reordering alone asks for no repair (a late original fills
    // its gap), the drops do, and the sender still holds most of what is
    // asked for. G.711, whose jitter buffer orders what the session hands
    // on, holds its tone to the bar.
    ASSERT_TRUE(probe.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--jitter-uniform", "60",
         "--loss", "5", "--seconds", "6", "--video-kbps", "0", "--quiet", "--codec", "PCMU"},
        log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;

    const AudioCounts alice = audioCountsOf(output, "alice");
    const AudioCounts bob = audioCountsOf(output, "bob");
    ASSERT_TRUE(alice.found && bob.found) << output;
    EXPECT_GT(alice.sent, 250) << output;
    EXPECT_GT(bob.sent, 250) << output;
    // Never more than the far end sent (the fault was received above sent);
    // on a loaded machine the last few datagrams of a side may still be on
    // their way when the other stops counting at the hang-up.
    EXPECT_LE(bob.received, alice.sent + alice.resent) << output;
    EXPECT_LE(alice.received, bob.sent + bob.resent) << output;
    EXPECT_GE(bob.received, alice.sent + alice.resent - kInFlightAtHangUp) << output;
    EXPECT_GE(alice.received, bob.sent + bob.resent - kInFlightAtHangUp) << output;
    EXPECT_GT(alice.resent + bob.resent, 0) << "no repair went out, the counts prove nothing\n"
                                            << output;
}

TEST(CallprobeAudioCounts, ReorderingAloneAsksForNoRepairs) {
    ScratchFolder folder;
    const std::string log = folder / "callprobe-reorder.log";
    ChildProcess probe;
    ASSERT_TRUE(probe.start(
        {"env", callprobe_test::dataHomeAssignment(), UNI_CALLPROBE_PATH, "--jitter-uniform", "60",
         "--seconds", "6", "--video-kbps", "0", "--quiet", "--codec", "PCMU"},
        log));
    const int status = probe.wait(60000);
    const std::string output = test_files::readFile(log);
    ASSERT_EQ(status, 0) << output;

    const AudioCounts alice = audioCountsOf(output, "alice");
    const AudioCounts bob = audioCountsOf(output, "bob");
    ASSERT_TRUE(alice.found && bob.found) << output;
    EXPECT_EQ(alice.dropped + bob.dropped, 0) << output;
    // Late originals fill their gaps before the reordering window ends; a
    // repair now and then is a packet held past the window, not the rule.
    EXPECT_LE(alice.resent, alice.sent / 100) << output;
    EXPECT_LE(bob.resent, bob.sent / 100) << output;
    EXPECT_GE(bob.received, alice.sent - kInFlightAtHangUp) << output;
    EXPECT_GE(alice.received, bob.sent - kInFlightAtHangUp) << output;
}

}  // namespace callprobe_audio_counts_test
