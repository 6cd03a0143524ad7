#pragma once

#include "base/text/UniStr.h"

// The companion writer of the per-call statistics files, which the core's
// statistics sender implements: at a call's connection it writes the
// ".info" file of the call's statistics file, at the end it appends the end
// lines to it; the sender later packs and uploads the ".done" files.
//
// Threads: called on the calls' threads.
class CallStatisticsSender {
public:
    virtual ~CallStatisticsSender() = default;
    // infoPath: the statistics file's full path with ".info" appended.
    virtual void writeCallInfo(const UniStr& infoPath, int lineIndex) = 0;
    virtual void appendCallEnd(const UniStr& infoPath, int lineIndex,
                               const UniStr& serverCallLegId) = 0;
};
