// callprobe's audio counts between its two endpoints: under jitter the
// receiving side NACKs the gaps that reordering leaves, and the sender serves
// those it still holds by sending them again. What one side receives is then
// what the other sent plus what it resent, and both figures are printed.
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
    // Six seconds of 50 packets a second held back 0..60 ms (uniform): a few of the
    // NACKed packets are still held by the sender and go out again. G.711,
    // whose jitter buffer orders what the session hands on, holds its tone
    // to the bar under the reordering.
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

}  // namespace callprobe_audio_counts_test
