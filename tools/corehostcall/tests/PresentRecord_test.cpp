// The main job's option scripts: the steps --present and --record put into
// the plain scripts land where the call needs them (after the call's media
// run, before alice hangs up, after bob's call ended), the settings ask for
// the presentation channel, and a script without those places is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "PresentRecord.h"

namespace {

// A file that can't be opened gives an empty string rather than an error, which is why the first
// test asserts that the plain script isn't empty before using it.
std::string readScript(const char* name) {
    std::ifstream in(std::string(UNI_COREHOST_SCRIPTS_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where each part begins in text (npos when it is missing).
size_t at(const std::string& text, const std::string& part) {
    // Only the first occurrence counts, so the order checks compare first occurrences. npos is the
    // largest size_t: a missing part compares as later than every part found.
    return text.find(part);
}

TEST(PresentRecord, AlicePresentsBetweenTheMediaAndTheHangUp) {
    const std::string plain = readScript("alice.txt");
    ASSERT_FALSE(plain.empty());
    const std::string script = corehostcall::presentingScript(plain);
    ASSERT_FALSE(script.empty());
    const size_t media = at(script, "await mediaEncryptionNotification medium=VIDEO direction=TX");
    const size_t start = at(script, "\"command\":\"startPresentation\"");
    const size_t sent = at(script, "await callNotification type=VIDEO_H239_TX within");
    const size_t stop = at(script, "\"command\":\"stopPresentation\"");
    const size_t drop = at(script, "\"command\":\"dropCall\"");
    // With start and stop known to be present, the chain below also catches a missing media or
    // sent step: its npos would have to be less than a real position, and that comparison fails.
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(media, start);
    EXPECT_LT(start, sent);
    EXPECT_LT(sent, stop);
    EXPECT_LT(stop, drop);
    EXPECT_NE(at(script, "\"useH239\":true"), std::string::npos);
    EXPECT_NE(at(script, "\"channels\":\"AUDIO,VIDEO,PRESENTATION\""), std::string::npos);
    // The plain script's lines all stay.
    std::istringstream lines(plain);
    for (std::string line; std::getline(lines, line);) {
        // The settings and makeCall lines are left out because the presenting script changes them;
        // the useH239 and channels checks above cover their new text. Every other plain line must
        // still occur somewhere in the script, though its position isn't compared here.
        if (line.find("setCoreSettings\",\"params\"") != std::string::npos) continue;
        if (line.find("\"makeCall\"") != std::string::npos) continue;
        EXPECT_NE(script.find(line), std::string::npos) << line;
    }
}

TEST(PresentRecord, AliceSharesOverTheVideoFromHerResume) {
    const std::string plain = readScript("alice.txt");
    const std::string script = corehostcall::videoSharingScript(plain);
    ASSERT_FALSE(script.empty());
    const size_t keys = at(script, "\"command\":\"sendDTMF\"");
    // The first await of onHold=false marks the resume, so sharing has to start after the keys
    // were sent and the hold has ended.
    const size_t resumed = at(script, "await callOnHoldNotification onHold=false");
    const size_t start = at(script, "\"command\":\"startPresentation\"");
    const size_t started = at(script, "await presentationNotification status=STARTED");
    const size_t stop = at(script, "\"command\":\"stopPresentation\"");
    const size_t drop = at(script, "\"command\":\"dropCall\"");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(keys, resumed);
    EXPECT_LT(resumed, start);
    EXPECT_LT(start, started);
    EXPECT_LT(started, stop);
    EXPECT_LT(stop, drop);
    // No presentation channel: the call and its settings are the plain ones.
    EXPECT_EQ(at(script, "\"useH239\":true"), std::string::npos);
    // The quote and brace right after VIDEO make this match only a channel list that ends there;
    // "AUDIO,VIDEO,PRESENTATION" would not match.
    EXPECT_NE(at(script, "\"channels\":\"AUDIO,VIDEO\"}"), std::string::npos);
    EXPECT_TRUE(corehostcall::videoSharingScript("quit\n").empty());
}

TEST(PresentRecord, BobRecordsAndWatches) {
    const std::string plain = readScript("bob.txt");
    const std::string recording = corehostcall::recordingScript(plain);
    ASSERT_FALSE(recording.empty());
    const size_t record = at(recording, "\"command\":\"startRecordingCall\"");
    const size_t started = at(recording, "await recordingCallNotification status=STARTED");
    // The stop is awaited after the call's end, so it is the ending call that is expected to bring
    // the STOPPED status.
    const size_t ended = at(recording, "await callNotification type=STATE_TERMINATED");
    const size_t stopped = at(recording, "await recordingCallNotification status=STOPPED");
    ASSERT_NE(record, std::string::npos);
    EXPECT_LT(record, started);
    EXPECT_LT(started, ended);
    EXPECT_LT(ended, stopped);
    // The watcher script is built from the plain script, not from the recording one, so each
    // change is checked on its own.
    const std::string watching = corehostcall::presentationWatcherScript(plain);
    EXPECT_NE(at(watching, "await callNotification type=VIDEO_H239_RX"), std::string::npos);
    EXPECT_NE(at(watching, "\"useH239\":true"), std::string::npos);
}

TEST(PresentRecord, ScriptsWithoutTheirPlacesAreRefused) {
    EXPECT_TRUE(corehostcall::presentingScript("quit\n").empty());
    EXPECT_TRUE(corehostcall::recordingScript("quit\n").empty());
    // The inserted text is passed without a newline and still becomes a line of its own.
    EXPECT_EQ(corehostcall::insertAfterLine("a\nb\n", "b", "c"), "a\nb\nc\n");
    EXPECT_EQ(corehostcall::insertBeforeLine("a\nb\n", "b", "c"), "a\nc\nb\n");
    // A marker that is not found leaves the text as it was, unlike the script builders above,
    // which answer with an empty string.
    EXPECT_EQ(corehostcall::insertBeforeLine("a\nb\n", "x", "c"), "a\nb\n");
}

}  // namespace
