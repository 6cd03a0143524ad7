#pragma once

#include <vector>

#include "ui/bridge/stats/CallStatistics.h"
#include "ui/state/CallStatItem.h"

namespace state {

// What the statistics window's rows depend on besides the record: the call
// manager's media flags and the presentation state at the rebuild.
struct CallStatisticsTextContext {
    bool hasAudio = false;
    bool hasVideo = false;
    CallStatPresentationState presentation;
};

// The window's rows for one record, in order: the header (a section and the
// total bandwidth), then the video block when the call has video, the
// presentation block while one is received or sent, and the audio block
// when it has audio: at most 2 + 16 + 16 + 14 rows. The "After Recovery"
// rows give the receive figure after retransmission and no transmit one.
std::vector<CallStatItem> callStatisticsRows(const bridge::CallStatistics& record,
                                             const CallStatisticsTextContext& context);

}  // namespace state
