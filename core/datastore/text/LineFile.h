#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "log/config/ConfigFileIO.h"

// Reading and replacing the core's line files ("contacts.db", "log.db"): one
// record per line, LF or CR LF at the end.

// Reads a file line by line through a fixed buffer. A line of any length up
// to the bound comes back whole; a longer line is skipped whole and reported,
// so that its tail is never read as a record of its own. What the reader
// allocates is bounded by the buffer and the line bound.
class LineFileReader {
public:
    // Far above any record the stores write, and small enough to hold in
    // memory whatever a file holds.
    static constexpr size_t MAX_LINE_BYTES = 1024 * 1024;
    static constexpr size_t BUFFER_BYTES = 64 * 1024;
    // Bytes of a skipped line kept for the log line that reports it.
    static constexpr size_t REPORTED_PREFIX_BYTES = 64;

    enum class Status {
        LINE,      // line holds the next line, without its line end
        TOO_LONG,  // a line above the bound was skipped; line holds its first bytes
        END,       // no more lines
        FAILED,    // the file could not be read on
    };

    explicit LineFileReader(const char* path, size_t maxLineBytes = MAX_LINE_BYTES);
    ~LineFileReader();
    LineFileReader(const LineFileReader&) = delete;
    LineFileReader& operator=(const LineFileReader&) = delete;

    // The file was opened.
    bool isOpen() const { return fd_ >= 0; }
    // The errno value of the failed open or read; 0 when none failed.
    int getSystemError() const { return systemError_; }

    // The next line without its LF and the CRs right before it; the last line
    // counts without an LF too. line stays valid until the next call.
    Status next(std::string_view& line);
    // 1-based number of the line that next() gave last.
    int getLineNumber() const { return lineNumber_; }

private:
    // Reads more bytes into the buffer; false at the end of the file or on
    // failure (failed_ set).
    bool refill();
    Status finishLine(std::string_view& line, std::string_view tail);

    int fd_ = -1;
    int systemError_ = 0;
    size_t maxLineBytes_;
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    // The part of a line that began before the last refill.
    std::string pending_;
    size_t pendingLength_ = 0;
    bool skipping_ = false;
    int lineNumber_ = 0;
};

// Replaces a file with new lines: they go to a temporary file beside it
// (mode 0600), which commit() flushes to the disk and renames over the file.
// Until then, and whenever a step fails, the old file stays whole.
class LineFileWriter {
public:
    static constexpr size_t FLUSH_BYTES = 64 * 1024;

    explicit LineFileWriter(const char* path);
    LineFileWriter(const LineFileWriter&) = delete;
    LineFileWriter& operator=(const LineFileWriter&) = delete;

    // The temporary file could be made.
    bool isOpen() const { return !failed_; }
    // The bytes of the lines to write: append to it, then call written().
    std::string& text() { return text_; }
    // Writes out what text() holds once it passes FLUSH_BYTES.
    void written();
    // Writes the rest, syncs and renames; false when anything failed.
    bool commit();
    // The errno value of the first failing system call; 0 when none failed.
    int getSystemError() const { return writer_.getSystemError(); }

private:
    bool flushText();

    uni_detail::AtomicFileWriter writer_;
    std::string text_;
    bool failed_ = false;
};
