#pragma once

#include "base/container/TUniVector.h"
#include "base/logging/UniLogger.h"
#include "log/stats/ICSVDataWriter.h"

// Writes the columns of its writers as "CSVData" lines into a logger: the
// first write logs one header line ("CSVData|<header>|<header>..."), every
// write one values line ("CSVData|<values>|<values>...").
//
// The writers are borrowed; their owner removes them before they go. Not
// locked: the owner calls it from one thread at a time.
class CSVDataLogger {
public:
    using Writers = TUniVector<ICSVDataWriter*, false, ICSVDataWriter*&>;

    static constexpr const char* kLinePrefix = "CSVData";
    static constexpr char kSeparator = '|';

    explicit CSVDataLogger(UniLogger* logger) : logger_(logger) {}

    CSVDataLogger(const CSVDataLogger&) = delete;
    CSVDataLogger& operator=(const CSVDataLogger&) = delete;

    void addWriter(ICSVDataWriter* writer);
    // Removes every occurrence; the number removed.
    int removeWriter(ICSVDataWriter* writer);
    int getWriterCount() const { return writers_.size(); }

    // Nothing without writers or when the logger does not take lines of this
    // level (the header then waits for the first line that is written).
    void write(int level);

    bool isHeaderWritten() const { return headerWritten_; }
    UniLogger* getLogger() const { return logger_; }

private:
    Writers writers_;
    UniLogger* logger_;
    bool headerWritten_ = false;
};
