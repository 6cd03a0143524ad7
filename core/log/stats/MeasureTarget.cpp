#include "log/stats/MeasureTarget.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/file/AtomicFileSave.h"
#include "base/text/UniStrBuf.h"
#include "log/stats/detail/CsvCell.h"

namespace {

constexpr const char* kCellSeparator = ", ";
// The header's first cell: the title of the time column.
constexpr const char* kTimeColumnTitle = "0";
constexpr int kInitialColumnCapacity = 32;

bool writeLine(FILE* file, const UniStrAbstract& line) {
    const size_t size = static_cast<size_t>(line.length());
    const bool written = std::fwrite(line.c_str(), 1, size, file) == size;
    return std::fflush(file) == 0 && written;
}

}  // namespace

MeasureTarget::MeasureTarget(const UniStrAbstract& name, Columns* columns,
                             const UniStrAbstract& fileName, int intervalMs,
                             MillisecondClock* clock)
    : name_(name),
      fileName_(fileName),
      columns_(kInitialColumnCapacity),
      intervalMs_(static_cast<uint32_t>(intervalMs > 0 ? intervalMs : 0)),
      clock_(MillisecondClock::orMonotonic(clock)) {
    if (columns) {
        for (MeasureTargetColumn* column : *columns) {
            if (!column) continue;
            column->addRef();
            if (!columns_.add(column)) column->release();
        }
    }
    openFile();
}

MeasureTarget::~MeasureTarget() {
    if (file_) std::fclose(file_);
    for (int i = columns_.size() - 1; i >= 0; --i) columns_.get(i)->release();
    columns_.clear();
}

// The header goes into a fresh private file beside the target, which then
// replaces whatever the name held; rows are appended to it from then on.
bool MeasureTarget::openFile() {
    if (fileName_.isEmpty()) return false;
    // Rows follow at once, so the header is not synced; the unique name keeps
    // two targets of one name from writing into each other's file.
    AtomicSaveOptions options;
    options.mode = 0600;
    options.exactMode = false;
    options.syncData = false;
    AtomicFileSave save(std::string(fileName_.c_str(), static_cast<size_t>(fileName_.length())),
                        options);
    if (!save.isOpen()) return false;

    UniStrBuf header;
    header.append(kTimeColumnTitle);
    for (MeasureTargetColumn* column : columns_) {
        header.append(kCellSeparator);
        measure_detail::appendCsvCell(header, column->getTitle());
    }
    header.append('\n');

    if (!save.write(header.c_str(), static_cast<size_t>(header.length()))) return false;
    const int fd = save.commitKeepingOpen();
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        return false;
    }
    file_ = file;
    return true;
}

void MeasureTarget::start() {
    if (!started_.exchange(true, std::memory_order_acq_rel)) {
        startMs_.store(clock_->nowMs(), std::memory_order_release);
    }
    active_.store(true, std::memory_order_release);
}

void MeasureTarget::stop() {
    active_.store(false, std::memory_order_release);
}

void MeasureTarget::setValue(const char* name, double x) {
    deliver(name, &x, nullptr);
}

void MeasureTarget::setText(const char* name, const char* text) {
    deliver(name, nullptr, text ? text : "");
}

void MeasureTarget::deliver(const char* name, const double* value, const char* text) {
    if (!name || getRowCount() >= kMaxRows) return;
    std::lock_guard<UniMutex> guard(mutex_);
    for (MeasureTargetColumn* column : columns_) {
        if (column->getKey() != name) continue;
        if (value) {
            column->addValue(*value);
        } else {
            column->setText(text);
        }
    }
}

void MeasureTarget::setColumnKey(const char* columnTitle, const char* key) {
    if (!columnTitle || !key) return;
    std::lock_guard<UniMutex> guard(mutex_);
    for (MeasureTargetColumn* column : columns_) {
        if (column->getTitle() == columnTitle) {
            column->setKey(UniStr(key));
            return;
        }
    }
}

MeasureTargetColumn* MeasureTarget::getColumn(int index) const {
    return columns_.get(index);
}

void MeasureTarget::writeRow() {
    if (!file_ || !isActive()) return;
    const uint32_t rows = getRowCount();
    if (rows >= kMaxRows) return;
    const uint32_t now = clock_->nowMs();
    // The first row is due at once: the clock counts from boot, so comparing
    // with a zero "last row" held it back on a machine up less than an interval.
    if (rows > 0 && now - lastRowMs_ <= getInterval()) return;

    UniStrBuf line;
    line.append(static_cast<unsigned int>(now - startMs_.load(std::memory_order_acquire)));
    UniStrBuf text;
    // The column list never changes after construction: no target lock needed.
    for (MeasureTargetColumn* column : columns_) {
        line.append(kCellSeparator);
        if (column->getKind() == MEASURE_TEXT) {
            if (column->takeChangedText(text)) measure_detail::appendCsvCell(line, text);
        } else {
            line.append(column->takeValue());
        }
    }
    line.append('\n');
    writeLine(file_, line);

    lastRowMs_ = now;
    const uint32_t written = rows + 1;
    rowsWritten_.store(written, std::memory_order_release);
    if (written == kSlowRows) intervalMs_.store(kSlowIntervalMs, std::memory_order_release);
    if (written == kSlowerRows) intervalMs_.store(kSlowerIntervalMs, std::memory_order_release);
}
