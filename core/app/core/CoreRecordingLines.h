#pragma once

#include "datastore/recording/RecordingHost.h"

class TaveshCore;

// The core object's lines as the recordings list sees them: the list leaves
// out the recording each line's current call is making. Before the start-up
// has made the lines (and once they are gone) there are none.
//
// Asked with the list's lock held: it takes the lines' own locks and the
// call handler's recording lock after it, never the list's (a call handler
// lets its recording lock go before it updates the list).
class CoreRecordingLines : public RecordingLines {
public:
    explicit CoreRecordingLines(const TaveshCore& core) : core_(core) {}
    int getLineCount() override;
    UniStr getRecordingInProgress(int line) override;

private:
    const TaveshCore& core_;
};
