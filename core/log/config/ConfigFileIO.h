#pragma once

#include <memory>

#include "base/file/AtomicFileSave.h"
#include "base/stream/Writer.h"
#include "base/text/UniStr.h"

class Reader;

// File plumbing shared by the configuration classes (UniConfig and
// UniConfigSections): reading a whole settings text within a size bound,
// replacing a settings file without ever leaving it half written, and the
// small pieces of their text format.
namespace uni_detail {

// Largest settings text read into memory. Settings files are a few kilobytes;
// anything far larger is refused rather than allocated.
constexpr long kMaxConfigTextSize = 16L * 1024 * 1024;

// Settings files hold account and device data: private to the user.
constexpr unsigned kConfigFileMode = 0600;

// The text format both classes read and write: CR LF line ends, and a line
// starting with one of "!#;" is a comment.
inline constexpr const char* kLineEnd = "\r\n";

inline bool isCommentStart(char c) {
    return c == '!' || c == '#' || c == ';';
}

// The text [begin, end) as a string.
inline UniStr textOf(const char* begin, const char* end) {
    UniStr text;
    text.assign(begin, static_cast<int>(end - begin));
    return text;
}

// Outcome of readWholeText().
enum class WholeReadStatus {
    Complete,  // text holds exactly size bytes (and a NUL after them)
    Empty,     // the source has size 0
    NoSize,    // the source reports no size (size < 0)
    NoMemory,  // the buffer cannot be had, or size exceeds kMaxConfigTextSize
    Failed,    // nothing could be read
    Short,     // fewer bytes than the size could be read
};

struct WholeRead {
    WholeReadStatus status = WholeReadStatus::Failed;
    long size = -1;     // what the source reported
    int bytesRead = 0;  // bytes actually read (or the last negative code when none)
    std::unique_ptr<char[]> text;
};

// Reads the reader's whole content: its size, then readBytes() until that many
// bytes arrived or the source ends. A short read is reported, never hidden, so
// that callers keep their old settings instead of applying a fragment.
WholeRead readWholeText(Reader* reader);

// True when path names nothing (as opposed to a file that exists but cannot
// be read).
bool isMissingFile(const char* path);

// Writes a file by replacing it: the bytes go to a new temporary file beside
// the target (mode kConfigFileMode), and commit() flushes it to the disk and
// renames it over the target in one step. Until then, and whenever any step
// fails, the old file stays whole; the temporary file never outlives the
// writer unless it became the target. A symbolic link as the target is
// followed, so the file it points to is replaced and the link kept.
class AtomicFileWriter : public Writer {
public:
    explicit AtomicFileWriter(const char* targetPath);

    // Bytes written or a negative code: OPEN_ERROR (-2) when the temporary
    // file could not be made, READ_ERROR (-1, the runtime's I/O failure code)
    // when the system refused the bytes.
    int writeBytes(const void* data, int size) override;
    // The target name between double quotes.
    UniStr getDescription() override;

    // Syncs the data, renames the temporary file over the target and syncs the
    // folder. False when any of it failed (the target then is untouched).
    bool commit();
    // The errno value of the first failing system call; 0 when none failed.
    int getSystemError() const { return save_.getSystemError(); }

private:
    UniStr target_;
    AtomicFileSave save_;
};

}  // namespace uni_detail
