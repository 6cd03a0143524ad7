#pragma once

#include "base/text/UniStr.h"

// What the update download asks of the application: the folder the installer
// is written into (private to the user: the core's own updates folder, never
// a shared temporary one), the progress of the download and the hand-over of
// the complete file to be opened. The core object implements it; tests
// record what they are told.
//
// Called on the downloader's thread.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;

    // The core's private updates folder; created (mode 0700) when missing.
    virtual UniStr getUpdatesFolder() = 0;
    // (value, total): 0 when the download starts, the bytes received while it
    // runs, -1 when the file is complete, -2 on a failure, -3 after a stop.
    virtual void onUpdateProgress(int value, int total) = 0;
    // The complete installer, to be opened.
    virtual void launchUpdate(const UniStr& path) = 0;
};
