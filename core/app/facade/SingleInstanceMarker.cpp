#include "app/facade/SingleInstanceMarker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"

namespace {

// Writes to a full FIFO give up after this many tries: the other instance
// reads or it doesn't, and a second instance must end either way.
constexpr int kMarkerWriteTries = 50;

bool sameFile(const struct stat& a, dev_t device, ino_t inode) {
    return a.st_dev == device && a.st_ino == inode;
}

}  // namespace

SingleInstanceMarker::SingleInstanceMarker(UniLogger* logger, const UniStr& path,
                                           const UniStr& productName)
    : logger_(logger), path_(path), productName_(productName) {}

SingleInstanceMarker::~SingleInstanceMarker() {
    if (fd_ >= 0) ::close(fd_);
}

UniStr SingleInstanceMarker::commandLineText(int argc, const char* const* argv) {
    UniStrBuf text;
    bool first = true;
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        if (!first) text.append(' ');
        first = false;
        text.append('"');
        text.append(argv[i]);
        text.append('"');
    }
    return UniStr(text);
}

void SingleInstanceMarker::noteForeign(const char* what, uid_t owner) {
    foreign_ = true;
    logger_->warn(
        "The %s \"%s\" belongs to user %u, not to this user: it is neither written nor removed, "
        "and this instance runs unmarked.",
        what, path_.c_str(), static_cast<unsigned>(owner));
}

SingleInstanceMarker::Found SingleInstanceMarker::examine(int& fd) {
    fd = -1;
    struct stat seen {};
    if (lstat(path_.c_str(), &seen) != 0) {
        if (errno == ENOENT) return Found::NOTHING;
        logger_->fatal("Cannot check if the file \"%s\" is a FIFO.", path_.c_str());
        return Found::FAILED;
    }
    if (seen.st_uid != geteuid()) {
        noteForeign(S_ISFIFO(seen.st_mode) ? "FIFO" : "file", seen.st_uid);
        return Found::FOREIGN;
    }
    if (S_ISDIR(seen.st_mode)) {
        // Not ours to empty: nothing can be marked there.
        foreign_ = true;
        logger_->warn("\"%s\" is a folder: this instance runs unmarked.", path_.c_str());
        return Found::FOREIGN;
    }
    if (!S_ISFIFO(seen.st_mode)) {
        unlink(path_.c_str());
        logger_->warn("Removed non-FIFO file \"%s\".", path_.c_str());
        return Found::REMOVED;
    }
    fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ENXIO: nobody reads it, so no instance runs.
        unlink(path_.c_str());
        logger_->warn("Removed FIFO file \"%s\" (no instance was reading from it).", path_.c_str());
        return Found::REMOVED;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
        ::close(fd);
        fd = -1;
        logger_->fatal("Cannot check if the file \"%s\" is a FIFO.", path_.c_str());
        return Found::FAILED;
    }
    if (!sameFile(opened, seen.st_dev, seen.st_ino) || !S_ISFIFO(opened.st_mode) ||
        opened.st_uid != geteuid()) {
        // Replaced between the look and the open.
        ::close(fd);
        fd = -1;
        noteForeign("file", opened.st_uid);
        return Found::FOREIGN;
    }
    return Found::OURS_OPEN;
}

bool SingleInstanceMarker::check(int argc, const char* const* argv,
                                 const std::function<bool(bool)>& multipleAllowed) {
    logger_->info("Checking for other instances of \"%s\"", productName_.c_str());
    foreign_ = false;
    int fd = -1;
    switch (examine(fd)) {
        case Found::NOTHING:
        case Found::REMOVED:
            logger_->info("This is the first instance.");
            return true;
        case Found::FOREIGN:
            return true;
        case Found::FAILED:
            return false;
        case Found::OURS_OPEN:
            break;
    }
    logger_->info("Found another running instance running on the same user.");
    if (multipleAllowed && multipleAllowed(true)) {
        logger_->info("Multiple instance allowed.");
        ::close(fd);
        return true;
    }
    logger_->info("Multiple instance not allowed.");
    handOver(fd, argc, argv);
    ::close(fd);
    logger_->info("Exiting.");
    return false;
}

void SingleInstanceMarker::handOver(int fd, int argc, const char* const* argv) {
    const UniStr text = commandLineText(argc, argv);
    if (text.length() == 0) return;
    logger_->info("Passing command line params to the existing instance: \"%s\"", text.c_str());
    const char* bytes = text.c_str();
    size_t left = static_cast<size_t>(text.length());
    for (int tries = 0; left > 0 && tries < kMarkerWriteTries; ++tries) {
        const ssize_t written = write(fd, bytes, left);
        if (written > 0) {
            bytes += written;
            left -= static_cast<size_t>(written);
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            usleep(1000);
        }
    }
    if (left > 0) logger_->warn("The other instance took %zu bytes less.", left);
}

void SingleInstanceMarker::mark() {
    if (foreign_ || fd_ >= 0) return;
    made_ = mkfifo(path_.c_str(), 0600) == 0;
    const int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISFIFO(opened.st_mode) ||
        opened.st_uid != geteuid()) {
        if (fd >= 0) ::close(fd);
        // What we made is no longer there: not ours to remove.
        made_ = false;
        logger_->warn("Cannot open the FIFO \"%s\": this instance runs unmarked.", path_.c_str());
        return;
    }
    fd_ = fd;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
}

void SingleInstanceMarker::unmark() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!made_) return;
    made_ = false;
    struct stat seen {};
    if (lstat(path_.c_str(), &seen) == 0 && S_ISFIFO(seen.st_mode) &&
        sameFile(seen, device_, inode_)) {
        unlink(path_.c_str());
    }
}
