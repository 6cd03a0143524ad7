// The call manager's lines as the probe prints them: a call manager on a
// manual clock, fed line 0's reports, is watched; each change of a value's
// text is one line, a repeated value none, and the watch keeps what the
// bars read (dialing seen, the media while connected, the end's duration).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProbeConfManWatch.h"
#include "platform/foundation/RunLoopClock.h"
#include "ui/bridge/wire/CoreRecords.h"
#include "ui/state/ConfMan.h"

namespace {

// The fields not set here keep the snapshot's defaults, so a report made this way carries no media
// of its own. The dial string is the address that dial() calls.
bridge::LineModel::Snapshot line(int status) {
    bridge::LineModel::Snapshot snapshot;
    snapshot.lineStatus = status;
    snapshot.dialString = "sip:bob@127.0.0.1";
    return snapshot;
}

// A snapshot holds the media twice, as flags and as named channels. Both are filled in to agree,
// since the test expects a hasAudio line as well as a mediaChannels line.
bridge::LineModel::Snapshot connectedVoice() {
    auto snapshot = line(bridge::LineModel::CONNECTED);
    snapshot.hasAudioRx = snapshot.hasAudioTx = true;
    snapshot.mediaChannels = std::make_shared<const bridge::CoreMediaChannels>(
        QJsonObject{{"Audio", "RX,TX"}, {"Video", "DISABLED"}, {"H239", "DISABLED"}});
    return snapshot;
}

// Member order matters: center and clock come before the call manager that is given them, and
// printed before the watch whose callback appends to it, so each outlives its user. The
// constructor's body runs after the members are built, so the watch is already in place when
// initialize() runs.
struct Watched {
    Watched() {
        calls.setClock(&clock);
        calls.initialize();
    }
    // The dial's call, as a dial through the facade leaves it.
    void dial() {
        calls.setFirstDialingCall(bridge::ParticipantEntry::forCall(
            std::nullopt, QString(), QString(),
            bridge::ContactEntry::customForSIPUri("sip:bob@127.0.0.1", "Bob"), "voice"));
    }
    fnd::NotificationCenter center;
    fnd::ManualRunLoopClock clock;
    state::ConfMan calls{center};
    std::vector<std::string> printed;
    bridgeprobe::ProbeConfManWatch watch{
        calls, [this](const std::string& text) { printed.push_back(text); }};
};

}  // namespace

TEST(BridgeprobeCallLines, ACallConnectsAndEndsWithItsFriendlyDuration) {
    const struct {
        // Both talks are exact in binary. 3.25 shows as 3.2 with one decimal, and 150 s, which is
        // 2.5 minutes, reads as 3 minutes in the label.
        double talk;
        const char* duration;
        const char* label;
    } cases[] = {{3.25, "3.2 s", "\"3 seconds\""}, {150.0, "150.0 s", "\"3 minutes\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.talk);
        // A fresh set for each case, so that lines and durations of the case before cannot satisfy
        // this one.
        Watched w;
        w.dial();
        w.calls.lineChanged(line(bridge::LineModel::REMOTE_RINGING));
        w.calls.lineChanged(connectedVoice());
        // The same report again changes no text.
        const size_t connectedLines = w.printed.size();
        w.calls.lineChanged(connectedVoice());
        EXPECT_EQ(w.printed.size(), connectedLines);
        // Time moves only here, so the call lasts exactly the talk.
        w.clock.advance(c.talk);
        w.calls.lineChanged(line(bridge::LineModel::TERMINATED));

        // Finds the first line equal to the whole text, or -1. Once dialing is known to be 0 or
        // more, each "greater than" below also proves that its line was printed.
        auto at = [&](const std::string& text) {
            for (size_t i = 0; i < w.printed.size(); ++i)
                if (w.printed[i] == text) return static_cast<int>(i);
            return -1;
        };
        const int dialing = at("CALLS firstDialingCall Bob <sip:bob@127.0.0.1> state 5, ringing");
        const int up = at("CALLS lineConnected YES");
        const int audio = at("CALLS hasAudio YES");
        const int gone = at("CALLS firstDialingCall none");
        const int lasted = at(std::string("CALLS lastCallDuration ") + c.duration);
        const int label = at(std::string("CALLS lastCallDurationLabel ") + c.label);
        const int down = at("CALLS lineConnected NO");
        std::string all;
        for (const std::string& text : w.printed) all += text + "\n";
        EXPECT_GE(dialing, 0) << all;
        EXPECT_GT(up, dialing) << all;
        // As the first match counts, this also rules out a "none" line printed before the dialing
        // one.
        EXPECT_GT(gone, dialing) << all;
        EXPECT_GE(audio, 0) << all;
        EXPECT_GT(lasted, up) << all;
        EXPECT_GT(label, up) << all;
        EXPECT_GT(down, label) << all;
        EXPECT_EQ(at("CALLS mediaChannels audio \"RX,TX\", video \"DISABLED\", h239 \"DISABLED\""),
                  up + 1)
            << all;
        EXPECT_EQ(w.watch.lines(), w.printed);

        EXPECT_TRUE(w.watch.sawDialing());
        EXPECT_TRUE(w.watch.sawConnected());
        EXPECT_TRUE(w.watch.connectedWithAudio());
        EXPECT_EQ(w.watch.connectedMedia(), "audio YES, video NO, presentation NO");
        EXPECT_TRUE(w.watch.sawTerminated());
        EXPECT_DOUBLE_EQ(w.watch.endDuration(), c.talk);
        // The printed label stands in quotes and endLabel() has none, so they are added to
        // compare.
        EXPECT_EQ("\"" + w.watch.endLabel() + "\"", c.label);
    }
}

// A call that never connects is no end: nothing for the duration bar.
TEST(BridgeprobeCallLines, ACallThatNeverConnectedLeavesNoDuration) {
    Watched w;
    w.dial();
    w.calls.lineChanged(line(bridge::LineModel::REMOTE_RINGING));
    w.clock.advance(2.0);
    w.calls.lineChanged(line(bridge::LineModel::TERMINATED));
    EXPECT_TRUE(w.watch.sawDialing());
    EXPECT_FALSE(w.watch.sawConnected());
    // The TERMINATED report did arrive, but the watch counts an end only for a call that had
    // connected.
    EXPECT_FALSE(w.watch.sawTerminated());
    EXPECT_TRUE(w.watch.endLabel().empty());
    for (const std::string& text : w.printed) {
        // The search text is a prefix, so it covers the lastCallDurationLabel lines too.
        EXPECT_EQ(text.find("CALLS lastCallDuration"), std::string::npos) << text;
        EXPECT_EQ(text.find("CALLS lineConnected"), std::string::npos) << text;
    }
}
