/*
 * Replaces a file by writing a temporary beside it and renaming that over the target, so a reader
 * of the target sees the old content or the new, not a partial file. The constructor opens the
 * temporary, write appends to it, and a commit syncs, closes and renames. A negative fd_ marks an
 * object that failed or is finished, and write and commit then return false. Without a commit the
 * destructor removes the temporary.
 */
#include "base/file/AtomicFileSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// The folder of a file path, for syncing the rename: "." without a '/'.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/x" needs this case, since the part before its slash is empty; "a/b.txt" gives "a".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

AtomicFileSave::AtomicFileSave(std::string targetPath, AtomicSaveOptions options)
    : target_(std::move(targetPath)), options_(std::move(options)) {
    if (target_.empty()) {
        fail(ENOENT);
        return;
    }
    const mode_t mode = static_cast<mode_t>(options_.mode);
    if (options_.temporarySuffix.empty()) {
        // The temporary shares the target's folder because rename can't cross file systems.
        // mkostemp overwrites the X's in place, so pattern then holds the real name.
        std::string pattern = target_ + ".XXXXXX";
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) temporary_ = pattern;
    } else {
        temporary_ = target_ + options_.temporarySuffix;
        // O_TRUNC reuses a leftover temporary of the same name; O_NOFOLLOW makes the open fail if
        // that name is a symbolic link.
        fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    }
    if (fd_ < 0) {
        fail(errno);
        // Forgotten so that discardTemporary won't unlink a file this object never opened.
        temporary_.clear();
        return;
    }
    // mkostemp makes 0600 whatever the mode asked; open lets the umask narrow
    // it. fchmod gives the asked mode where it must hold exactly.
    const bool unique = options_.temporarySuffix.empty();
    if ((options_.exactMode || (unique && mode != 0600)) && fchmod(fd_, mode) != 0) {
        fail(errno);
        discardTemporary();
    }
}

AtomicFileSave::~AtomicFileSave() {
    if (!committed_) discardTemporary();
}

bool AtomicFileSave::write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        // An interrupted call is repeated and a short write resumed: if 4 of 10 bytes went out,
        // the next call starts at offset 4 with 6 left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFileSave::commit() {
    return finish(false);
}

int AtomicFileSave::commitKeepingOpen() {
    // Saved first because finish resets fd_ on success.
    const int fd = fd_;
    return finish(true) ? fd : -1;
}

bool AtomicFileSave::finish(bool keepOpen) {
    if (fd_ < 0 || committed_) return false;
    // Syncing before the rename keeps the target's name from pointing at data that has not reached
    // the disk.
    if (options_.syncData && fsync(fd_) != 0) {
        fail(errno);
        discardTemporary();
        return false;
    }
    if (!keepOpen) {
        const int fd = fd_;
        // Cleared before close, so that discardTemporary can't close the same descriptor twice.
        fd_ = -1;
        if (close(fd) != 0) {
            fail(errno);
            discardTemporary();
            return false;
        }
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        discardTemporary();
        return false;
    }
    committed_ = true;
    fd_ = -1;  // with keepOpen the descriptor is the caller's now
    if (options_.syncFolder) {
        const int folder = open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Failures here are ignored: the rename has already taken effect, so the save still counts
        // as done.
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
    }
    return true;
}

void AtomicFileSave::fail(int systemError) {
    // The first error wins; later ones don't hide the cause.
    if (systemError_ == 0) systemError_ = systemError != 0 ? systemError : EIO;
}

void AtomicFileSave::discardTemporary() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool saveFileAtomically(const std::string& targetPath, const void* data, size_t size,
                        const AtomicSaveOptions& options) {
    AtomicFileSave save(targetPath, options);
    // commit doesn't look at earlier write failures, so the && is what keeps a partly written
    // temporary from replacing the target; the destructor then removes it.
    return save.write(data, size) && save.commit();
}
