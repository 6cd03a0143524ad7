#include "log/config/ConfigFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "base/stream/Reader.h"

namespace uni_detail {

WholeRead readWholeText(Reader* reader) {
    WholeRead result;
    result.size = reader->getSize();
    if (result.size < 0) {
        result.status = WholeReadStatus::NoSize;
        return result;
    }
    if (result.size == 0) {
        result.status = WholeReadStatus::Empty;
        return result;
    }
    if (result.size > kMaxConfigTextSize) {
        result.status = WholeReadStatus::NoMemory;
        return result;
    }
    const int size = static_cast<int>(result.size);
    result.text.reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!result.text) {
        result.status = WholeReadStatus::NoMemory;
        return result;
    }

    // A reader may hand out fewer bytes than asked before its end, so read
    // until the size is reached or the source stops giving.
    int total = 0;
    int last = 0;
    while (total < size) {
        last = reader->readBytes(result.text.get() + total, size - total);
        if (last <= 0) break;
        total += last;
    }
    result.text[total] = '\0';
    result.bytesRead = total > 0 ? total : last;
    if (total == 0) {
        result.status = WholeReadStatus::Failed;
    } else {
        result.status = total < size ? WholeReadStatus::Short : WholeReadStatus::Complete;
    }
    return result;
}

bool isMissingFile(const char* path) {
    struct stat status;
    if (stat(path, &status) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

namespace {

// The file a write to path really lands in: the target of a symbolic link,
// so that replacing it keeps the link. Any other path stays as it is.
UniStr resolveTarget(const char* path) {
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return UniStr(path);
    char* real = realpath(path, nullptr);
    if (!real) return UniStr(path);
    UniStr resolved(real);
    free(real);
    return resolved;
}

// The folder of a file path, for syncing the rename: "." without a '/'.
std::string folderOf(const UniStr& path) {
    const int slash = path.lastIndexOf('/');
    if (slash < 0) return ".";
    if (slash == 0) return "/";
    return std::string(path.c_str(), static_cast<size_t>(slash));
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const char* targetPath)
    : Writer(KIND_FILE), target_(resolveTarget(targetPath ? targetPath : "")) {
    if (target_.isEmpty()) {
        fail(ENOENT);
        setLastError(OPEN_ERROR);
        return;
    }
    // Beside the target, so that the final rename stays within one file system.
    std::string pattern(target_.c_str(), static_cast<size_t>(target_.length()));
    pattern += ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail(errno);
        setLastError(OPEN_ERROR);
        return;
    }
    temporary_ = pattern.c_str();
    if (fchmod(fd_, kConfigFileMode) != 0) {
        fail(errno);
        discardTemporary();
        setLastError(OPEN_ERROR);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_) discardTemporary();
}

int AtomicFileWriter::writeBytes(const void* data, int size) {
    if (fd_ < 0) return setLastError(OPEN_ERROR);
    if (size <= 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    int written = 0;
    while (written < size) {
        const ssize_t n = write(fd_, bytes + written, static_cast<size_t>(size - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return setLastError(READ_ERROR);
        }
        written += static_cast<int>(n);
    }
    return written;
}

UniStr AtomicFileWriter::getDescription() {
    UniStr text("\"");
    text += target_;
    text += '"';
    return text;
}

bool AtomicFileWriter::commit() {
    if (fd_ < 0 || committed_) return false;
    if (fsync(fd_) != 0) {
        fail(errno);
        discardTemporary();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        fail(errno);
        discardTemporary();
        return false;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        discardTemporary();
        return false;
    }
    committed_ = true;
    // Make the new name itself durable; the data is already safe, so a folder
    // that cannot be synced does not fail the save.
    const int folder = open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

void AtomicFileWriter::fail(int systemError) {
    if (systemError_ == 0) systemError_ = systemError != 0 ? systemError : EIO;
}

void AtomicFileWriter::discardTemporary() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.isEmpty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace uni_detail
