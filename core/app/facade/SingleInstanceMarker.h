#pragma once

#include <sys/types.h>

#include <functional>

#include "base/text/UniStr.h"

class UniLogger;

// The single-instance marker: a FIFO at a name of the product and the user
// ("Global_" + product + "_fifo_" + uid) in the user's private runtime folder
// ($XDG_RUNTIME_DIR, "/tmp" only when the session has none). A running
// instance holds it open; a second instance of the same user finds it, hands
// its command line over by writing to it and ends.
//
// What sits at the path is trusted only when it belongs to this user: the
// path is examined without following links and opened without following
// links and without blocking, and the opened file must be the examined one. A
// file of another user (a FIFO planted in a shared "/tmp" to read our command
// lines, or anything else) is neither written nor removed; this instance then
// runs unmarked. A FIFO of ours that nobody reads (left by a crashed
// instance) and any other file of ours are removed. unmark removes only the
// FIFO this instance made, and only while it is still the one at the path.
//
// Threads: the facade's start and stop, on the channel owner's thread.
class SingleInstanceMarker {
public:
    SingleInstanceMarker(UniLogger* logger, const UniStr& path, const UniStr& productName);
    ~SingleInstanceMarker();
    SingleInstanceMarker(const SingleInstanceMarker&) = delete;
    SingleInstanceMarker& operator=(const SingleInstanceMarker&) = delete;

    // Looks for another instance; multipleAllowed answers whether this one
    // may run beside it. False when this instance must end: the command line
    // (argv[0] included) was handed to the other instance, or the file at the
    // path could not be examined.
    bool check(int argc, const char* const* argv, const std::function<bool(bool)>& multipleAllowed);
    // Marks this instance running: makes the FIFO (mode 0600) unless one of
    // ours is there, and holds it open for reading and writing. Nothing when
    // the check found another user's file.
    void mark();
    // Closes the FIFO; removes it when this instance made it.
    void unmark();

    int getDescriptor() const { return fd_; }
    bool madeTheFifo() const { return made_; }
    // Whether the check found a file of another user at the path.
    bool foundForeignFile() const { return foreign_; }

    // Every non-null argument in double quotes, one space between them.
    static UniStr commandLineText(int argc, const char* const* argv);

private:
    enum class Found { NOTHING, FOREIGN, REMOVED, OURS_OPEN, FAILED };
    Found examine(int& fd);
    void handOver(int fd, int argc, const char* const* argv);
    void noteForeign(const char* what, uid_t owner);

    UniLogger* logger_;
    UniStr path_;
    UniStr productName_;
    int fd_ = -1;
    bool made_ = false;
    bool foreign_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
