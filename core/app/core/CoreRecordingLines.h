#pragma once

#include "datastore/recording/RecordingHost.h"

// The core object's lines as the recordings list sees them: the list leaves
// out the recordings a line is making. Before the start-up has made the
// lines there are none, so nothing is in progress.
class CoreRecordingLines : public RecordingLines {
public:
    int getLineCount() override { return 0; }
    UniStr getRecordingInProgress(int /*line*/) override { return UniStr(); }
};
