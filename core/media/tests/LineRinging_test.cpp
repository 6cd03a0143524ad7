#include "media/manager/LineRinging.h"

#include <gtest/gtest.h>

namespace {

// The rings two lines' call states ask for, step by step: what each change
// starts and stops and the counts after it.
TEST(LineRinging, TheTwoLinesStatesStartAndStopTheRings) {
    struct Step {
        int line, state;
        bool canPlay, upToDate;
        bool startRemote, stopRemote, startRinging, stopRinging, clearHold;
        int ringing, remoteRinging;
    } steps[] = {
        // The first incoming call rings; the second only when the list changed.
        {0, LINE_STATE_INCOMING, true, true, false, false, true, false, false, 1, 0},
        {1, LINE_STATE_INCOMING, true, true, false, false, false, false, false, 2, 0},
        {1, LINE_STATE_INCOMING, true, false, false, false, true, false, false, 3, 0},
        {0, LINE_STATE_CONNECTED, true, true, false, false, false, false, false, 2, 0},
        {1, LINE_STATE_DISCONNECTED, true, true, false, false, false, false, true, 1, 0},
        {1, LINE_STATE_DISCONNECTED, true, true, false, false, false, true, true, 0, 0},
        // The far end rings on line 1, twice reported, then answers.
        {1, LINE_STATE_REMOTE_RINGING, true, true, true, false, false, false, false, 0, 1},
        {1, LINE_STATE_REMOTE_RINGING, true, true, true, false, false, false, false, 0, 1},
        {0, LINE_STATE_REMOTE_RINGING, true, true, true, false, false, false, false, 0, 2},
        {1, LINE_STATE_CONNECTED, true, true, false, false, false, false, false, 0, 1},
        {0, LINE_STATE_TERMINATED, true, true, false, true, false, false, true, 0, 0},
        // Without a speaker or an archive nothing starts nor counts.
        {0, LINE_STATE_INCOMING, false, true, false, false, false, false, false, 0, 0},
        {0, LINE_STATE_REMOTE_RINGING, false, true, false, false, false, false, false, 0, 0},
        {0, LINE_STATE_CONNECTED, true, true, false, false, false, false, false, 0, 0},
    };
    LineRinging ringing;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "line " << s.line << " -> " << s.state);
        const LineRinging::Actions act = ringing.onState(s.line, s.state, s.canPlay, s.upToDate);
        EXPECT_EQ(act.startRemoteRinging, s.startRemote);
        EXPECT_EQ(act.stopRemoteRinging, s.stopRemote);
        EXPECT_EQ(act.startRinging, s.startRinging);
        EXPECT_EQ(act.stopRinging, s.stopRinging);
        EXPECT_EQ(act.clearHold, s.clearHold);
        EXPECT_EQ(ringing.ringingLines(), s.ringing);
        EXPECT_EQ(ringing.remoteRingingLines(), s.remoteRinging);
        EXPECT_EQ(ringing.callState(s.line), s.state);
    }
    EXPECT_TRUE(ringing.connected(0));
    EXPECT_TRUE(ringing.connected(1));
}

TEST(LineRinging, ALineOutsideTheTwoChangesNothing) {
    LineRinging ringing;
    for (int line : {-1, 2}) {
        const LineRinging::Actions act = ringing.onState(line, LINE_STATE_INCOMING, true, true);
        EXPECT_FALSE(act.startRinging);
        EXPECT_EQ(ringing.callState(line), 0);
    }
    EXPECT_EQ(ringing.ringingLines(), 0);
}

}  // namespace
