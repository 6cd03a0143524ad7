#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

// What a listener reads of, and tells, the crash reporter that packed a
// problem report: the earliest creation time and the latest modification time
// of the files it packed (seconds since 1970, -1 when unknown), and the result
// it posts to the interface as the JSON event "coronerEvent" with that one
// member. The crash reporter implements it; tests record what they are told.
class CoronerReporter {
public:
    virtual ~CoronerReporter() = default;

    virtual int64_t getEarliestCreationTime() = 0;
    virtual int64_t getLatestModificationTime() = 0;
    virtual void postResult(const UniStr& key, const UniStr& value) = 0;
};

// Told by the crash reporter, on its own thread, when a report file is ready
// (or failed to be made).
class CoronerListener {
public:
    virtual ~CoronerListener() = default;

    virtual void onReportReady(CoronerReporter& reporter, const UniStr& reportPath,
                               bool success) = 0;
};
