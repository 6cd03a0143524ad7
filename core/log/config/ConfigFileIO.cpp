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

}  // namespace

namespace {

AtomicSaveOptions configSaveOptions() {
    AtomicSaveOptions options;
    options.mode = kConfigFileMode;
    options.syncData = true;
    options.syncFolder = true;
    return options;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const char* targetPath)
    : Writer(KIND_FILE),
      target_(resolveTarget(targetPath ? targetPath : "")),
      save_(std::string(target_.c_str(), static_cast<size_t>(target_.length())),
            configSaveOptions()) {
    if (!save_.isOpen()) setLastError(OPEN_ERROR);
}

int AtomicFileWriter::writeBytes(const void* data, int size) {
    if (!save_.isOpen()) return setLastError(OPEN_ERROR);
    if (size <= 0) return 0;
    if (!save_.write(data, static_cast<size_t>(size))) return setLastError(READ_ERROR);
    return size;
}

UniStr AtomicFileWriter::getDescription() {
    UniStr text("\"");
    text += target_;
    text += '"';
    return text;
}

bool AtomicFileWriter::commit() {
    return save_.commit();
}

}  // namespace uni_detail
