#include "media/manager/LineRinging.h"

LineRinging::Actions LineRinging::onState(int line, int state, bool canPlay, bool activeUpToDate) {
    Actions act;
    if (!valid(line)) return act;
    if (state == LINE_STATE_REMOTE_RINGING) {
        if (canPlay) {
            act.startRemoteRinging = true;
            if (!remoteRinging_[line]) ++remoteRingingLines_;
            remoteRinging_[line] = true;
        }
    } else if (remoteRinging_[line]) {
        remoteRinging_[line] = false;
        if (remoteRingingLines_ > 0 && --remoteRingingLines_ == 0) act.stopRemoteRinging = true;
    }
    if (state == LINE_STATE_INCOMING && canPlay) {
        act.startRinging = ringingLines_ == 0 || !activeUpToDate;
        ++ringingLines_;
    }
    if (state == LINE_STATE_DISCONNECTED || state == LINE_STATE_TERMINATED) act.clearHold = true;
    if (state == LINE_STATE_CONNECTED || state == LINE_STATE_DISCONNECTED) {
        if (ringingLines_ > 0 && --ringingLines_ == 0) act.stopRinging = true;
        connected_[line] = state == LINE_STATE_CONNECTED;
    }
    callState_[line] = state;
    return act;
}
