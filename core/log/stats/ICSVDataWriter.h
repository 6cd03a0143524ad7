#pragma once

#include "base/text/UniStrBuf.h"

// One group of columns of a "CSVData" log line: its column names once, then its
// current values each time the line is written. Both append to the line being
// built, without a leading separator.
class ICSVDataWriter {
public:
    virtual ~ICSVDataWriter() = default;

    virtual void writeHeader(UniStrBuf& out) = 0;
    virtual void writeValues(UniStrBuf& out) = 0;
};
