#include "base/file/UniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "base/file/ReaderFile.h"
#include "base/file/WriterFile.h"
#include "base/text/UniStrBuf.h"

namespace {

// Copying moves the bytes through one buffer of this size.
constexpr int kCopyBlockSize = 65536;

// Name pattern of the temporary file a copy is written to before it takes the
// target's name (mkstemp fills in the X's).
constexpr const char* kCopyTempPattern = ".uni-copy-XXXXXX";

bool statPath(const UniStrAbstract& path, struct stat& status) {
    return !path.isEmpty() && stat(path.c_str(), &status) == 0;
}

bool isSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The checks that copy and move share: a source that is a file, a target
// that is neither this same file, nor a folder, nor (without overwrite) there.
bool mayTransfer(const UniStr& source, const UniStr& target, bool overwrite) {
    struct stat sourceStatus {};
    if (!statPath(source, sourceStatus) || S_ISDIR(sourceStatus.st_mode)) return false;
    struct stat targetStatus {};
    if (!statPath(target, targetStatus)) return !target.isEmpty();
    // Overwriting a file with itself would delete the only copy of it.
    if (isSameFile(sourceStatus, targetStatus)) return false;
    return overwrite && !S_ISDIR(targetStatus.st_mode);
}

// Renames from over to; without overwrite an existing target is never
// replaced, not even one that appeared after the caller looked. errno tells
// why it failed.
bool renameOnto(const char* from, const char* to, bool overwrite) {
    if (overwrite) return std::rename(from, to) == 0;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: look first, then rename.
    struct stat status {};
    if (stat(to, &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from, to) == 0;
}

// Creates the file empty and private when it doesn't exist, so that a writer
// opening it afterwards keeps those permissions; an existing file is left.
void precreatePrivate(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, UniFile::PRIVATE_FILE_MODE);
    if (fd >= 0) close(fd);
}

// Copies every byte of one file into another (truncated). Both are closed in
// every case; true when the source's end was reached and all of it written.
bool copyContent(const char* sourcePath, const char* targetPath) {
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kCopyBlockSize]);
    if (!block) return false;
    ReaderFile* reader = new ReaderFile(sourcePath, ReaderFile::MODE_BINARY);
    WriterFile* writer = new WriterFile(targetPath, WriterFile::MODE_TRUNCATE);
    bool ok = reader->getLastError() == NO_ERROR && writer->getLastError() == NO_ERROR;
    while (ok) {
        const int n = reader->readBytes(block.get(), kCopyBlockSize);
        if (n == END_OF_FILE) break;
        ok = n > 0 && writer->writeBytes(block.get(), n) == n;
    }
    ok = ok && writer->flush();
    writer->close();
    writer->release();
    reader->release();
    return ok;
}

}  // namespace

UniFile::UniFile(const UniStrAbstract& fullPath) {
    const int slash = fullPath.lastIndexOf('/');
    if (slash < 0) {
        name_ = fullPath;
        return;
    }
    folder_.setPath(fullPath.substring(0, slash));
    name_ = fullPath.substring(slash + 1);
}

UniFile::UniFile(const char* fullPath) : UniFile(UniStr(fullPath)) {}

UniStr UniFile::getFullPath() const {
    UniStr path(folder_.getText());
    path += name_;
    return path;
}

UniStr UniFile::getName(bool withExtension) const {
    if (withExtension) return name_;
    const int dot = name_.lastIndexOf('.');
    return dot < 0 ? name_ : name_.substring(0, dot);
}

UniStr UniFile::getExtension() const {
    const int dot = name_.lastIndexOf('.');
    return dot < 0 ? UniStr::EMPTY : name_.substring(dot + 1);
}

bool UniFile::exists() const {
    struct stat status {};
    return statPath(getFullPath(), status);
}

bool UniFile::isDirectory() const {
    struct stat status {};
    return statPath(getFullPath(), status) && S_ISDIR(status.st_mode);
}

long UniFile::getModificationTime() const {
    struct stat status {};
    return statPath(getFullPath(), status) ? static_cast<long>(status.st_mtime) : -1;
}

long UniFile::getCreationTime() const {
    return -1;
}

long UniFile::getSize() const {
    ReaderFile* reader = openReader();
    if (reader == nullptr) return -1;
    const long size = reader->getFileSize();
    reader->release();
    return size;
}

ReaderFile* UniFile::openReader() const {
    ReaderFile* reader = new ReaderFile(getFullPath().c_str(), ReaderFile::MODE_BINARY);
    if (reader->getLastError() == NO_ERROR) return reader;
    reader->release();
    return nullptr;
}

WriterFile* UniFile::openWriter() const {
    const UniStr path = getFullPath();
    precreatePrivate(path.c_str());
    WriterFile* writer = new WriterFile(path.c_str(), WriterFile::MODE_TRUNCATE);
    if (writer->getLastError() == NO_ERROR) return writer;
    writer->release();
    return nullptr;
}

bool UniFile::create(bool createFolder) const {
    if (exists()) return false;
    if (createFolder && !folder_.isEmpty() && !folder_.exists() && !folder_.createDirectories()) {
        return false;
    }
    // O_EXCL: a file that appeared since the check above is not taken over.
    const int fd =
        open(getFullPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool UniFile::remove() const {
    const UniStr path = getFullPath();
    return !path.isEmpty() && unlink(path.c_str()) == 0;
}

bool UniFile::copyTo(const UniFile& target, bool overwrite) const {
    const UniStr sourcePath = getFullPath();
    const UniStr targetPath = target.getFullPath();
    if (!mayTransfer(sourcePath, targetPath, overwrite)) return false;

    // The copy is written beside the target and renamed over it only when it
    // is whole, so that a failed copy never costs the old target.
    UniStrBuf tempPath(target.folder_.getText());
    tempPath.append(kCopyTempPattern);
    std::vector<char> tempName(tempPath.c_str(), tempPath.c_str() + tempPath.length() + 1);
    const int fd = mkstemp(tempName.data());  // created 0600
    if (fd < 0) return false;
    close(fd);
    const bool ok = copyContent(sourcePath.c_str(), tempName.data()) &&
                    renameOnto(tempName.data(), targetPath.c_str(), overwrite);
    if (!ok) unlink(tempName.data());
    return ok;
}

bool UniFile::moveTo(const UniFile& target, bool overwrite) const {
    const UniStr sourcePath = getFullPath();
    const UniStr targetPath = target.getFullPath();
    if (!mayTransfer(sourcePath, targetPath, overwrite)) return false;
    if (renameOnto(sourcePath.c_str(), targetPath.c_str(), overwrite)) return true;
    // Only another file system stops a rename that copying can do instead.
    if (errno != EXDEV) return false;
    return copyTo(target, overwrite) && remove();
}

// --- UniFileUtils ----------------------------------------------------------

namespace {

// Makes one folder; one that exists already counts as made.
bool makeFolder(const char* path) {
    if (mkdir(path, static_cast<mode_t>(UniPath::PRIVATE_FOLDER_MODE)) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool UniFileUtils::makeDirectories(const char* path, bool lastIsFolder) {
    if (path == nullptr || path[0] == '\0') return true;
    UniStrBuf text(path);
    text.replace('\\', '/');
    const UniStrList names(text, '/', true);
    int folderCount = names.size();
    if (folderCount == 0) return lastIsFolder && makeFolder(text.c_str());
    if (!lastIsFolder) --folderCount;  // the last name is the file's
    if (folderCount == 0) return true;

    // Every prefix in turn; the answer is that of the last one, the folder
    // that the caller needs.
    bool result = true;
    UniStrBuf prefix;
    if (text.startsWith("/")) prefix.append('/');
    for (int i = 0; i < folderCount; ++i) {
        if (i > 0) prefix.append('/');
        prefix.append(names.get(i));
        const UniStr& name = names.get(i);
        result = name.equals(".") || name.equals("..") || makeFolder(prefix.c_str());
    }
    return result;
}
