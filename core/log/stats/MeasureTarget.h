#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/MeasureTargetColumn.h"

// One measurement CSV file with a fixed list of columns. Samples reach the
// columns whose key equals the sample name byte for byte; once per interval the
// repository thread writes a row of the columns' cells.
//
// File format (text, one line per row):
//   header: "0", then ", " and each column's title, then a line feed;
//   rows:   the ms since the target started ("%u"), then ", " and each cell:
//           a number with "%f" (12.500000) or a text (possibly empty).
// A text or title holding a comma, a double quote, CR or LF, or starting with
// a blank, is quoted as CSV does: wrapped in double quotes with inner quotes
// doubled, so that the columns never shift. At most 10800 rows follow the
// header; after 3600 rows the interval becomes 5 s, after 7200 rows 10 s.
//
// The file is made in a temporary file beside it, which gets the header and
// is then renamed over the name (private, 0600); rows are appended and flushed
// one by one, so the file is complete up to its last row at any time.
class MeasureTarget : public ReferencedObject {
public:
    using Columns = TUniVector<MeasureTargetColumn*, false, MeasureTargetColumn*&>;

    static constexpr uint32_t kMaxRows = 10800;
    static constexpr uint32_t kSlowRows = 3600;
    static constexpr uint32_t kSlowIntervalMs = 5000;
    static constexpr uint32_t kSlowerRows = 7200;
    static constexpr uint32_t kSlowerIntervalMs = 10000;

    // Takes a reference on each column (columns may be null: no columns),
    // makes the file and writes its header. A file that cannot be made leaves
    // a target that takes samples and never writes. A null clock means the
    // process's monotonic clock.
    MeasureTarget(const UniStrAbstract& name, Columns* columns, const UniStrAbstract& fileName,
                  int intervalMs, MillisecondClock* clock = nullptr);

    // Sets the start time the first time; the target becomes active.
    void start();
    // No more rows until start(); the columns keep taking samples.
    void stop();
    bool isActive() const { return active_.load(std::memory_order_acquire); }

    // Delivers one sample to the matching columns; nothing once the target has
    // written its last row.
    void setValue(const char* name, double x);
    void setText(const char* name, const char* text);

    // The first column whose title equals columnTitle gets key as its key.
    void setColumnKey(const char* columnTitle, const char* key);

    // Writes one row when the file is open, the target active, rows are left
    // and more than the interval has passed since the last row. Called by the
    // repository thread only (one writer at a time).
    void writeRow();

    const UniStr& getName() const { return name_; }
    const UniStr& getFileName() const { return fileName_; }
    bool isFileOpen() const { return file_ != nullptr; }
    uint32_t getRowCount() const { return rowsWritten_.load(std::memory_order_acquire); }
    uint32_t getInterval() const { return intervalMs_.load(std::memory_order_acquire); }
    int getColumnCount() const { return columns_.size(); }
    // The column at index, without a reference for the caller; null outside.
    MeasureTargetColumn* getColumn(int index) const;

private:
    ~MeasureTarget() override;

    bool openFile();
    void deliver(const char* name, const double* value, const char* text);

    UniStr name_;
    UniStr fileName_;
    UniMutex mutex_;
    Columns columns_;
    FILE* file_ = nullptr;
    uint32_t lastRowMs_ = 0;
    std::atomic<uint32_t> intervalMs_;
    std::atomic<uint32_t> startMs_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> active_{false};
    std::atomic<uint32_t> rowsWritten_{0};
    MillisecondClock* clock_;
};
