/*
 * Serves the files below a root folder as entries by joining root and name into a path on the
 * caller's stack. Opening, measuring and the change time go through pathOf, which refuses names
 * that leave the root, and accept regular files only. Listing goes the other way and strips the
 * root from the paths found. The root text is set once in the constructor and freed in the
 * destructor.
 */
#include "base/file/ArcHandlerFileSys.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/file/ReaderFile.h"
#include "base/file/UniPath.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"

namespace {

// The folder that the empty root stands for when listing.
constexpr const char* kWorkingFolder = "./";

// stat follows symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

ArcHandlerFileSys::ArcHandlerFileSys(const char* root) : ArcHandler(KIND_FOLDER) {
    UniStrBuf text(root != nullptr ? root : "");
    if (!text.isEmpty() && !text.endsWith('/')) text.append('/');
    // strdup gives null when memory runs out; pathOf and listEntries test for that.
    root_ = strdup(text.c_str());
}

ArcHandlerFileSys::~ArcHandlerFileSys() {
    std::free(root_);
}

bool ArcHandlerFileSys::pathOf(const char* name, char* path) const {
    // Names are relative to the root: nothing outside it is a resource.
    if (root_ == nullptr || name == nullptr || !UniPath::isConfinedRelative(UniStr(name))) {
        return false;
    }
    const size_t rootLength = std::strlen(root_);
    const size_t nameLength = std::strlen(name);
    // The limit leaves room for the terminator in the callers' 512-byte buffers: with the root
    // "res/" a name may have 507 bytes, 511 in all.
    if (rootLength + nameLength > static_cast<size_t>(MAX_PATH_LENGTH)) return false;
    std::memcpy(path, root_, rootLength);
    std::memcpy(path + rootLength, name, nameLength + 1);
    return true;
}

Reader* ArcHandlerFileSys::openReader(const char* name) {
    char path[MAX_PATH_LENGTH + 1];
    if (!pathOf(name, path)) return nullptr;
    // A folder opens as a stream on this system but holds no resource.
    if (!isRegularFile(path)) return nullptr;

    ReaderFile* reader = new ReaderFile(path, ReaderFile::MODE_BINARY);
    // The reader object exists even when opening failed, so it has to be released here.
    if (reader->getLastError() < 0) {
        reader->release();
        return nullptr;
    }
    return reader;
}

// Really opens the file, so one that is present but can't be opened counts as missing.
bool ArcHandlerFileSys::exists(const char* name) {
    Reader* reader = openReader(name);
    if (reader == nullptr) return false;
    reader->release();
    return true;
}

int64_t ArcHandlerFileSys::getChangeTime(const char* name) {
    char path[MAX_PATH_LENGTH + 1];
    struct stat status {};
    if (!pathOf(name, path) || stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    // 2 s and 5 ns give 2000000005; the cast comes first so that the product is computed in 64
    // bits.
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

long ArcHandlerFileSys::getSize(const char* name) {
    Reader* reader = openReader(name);
    if (reader == nullptr) return -1;
    const long size = static_cast<ReaderFile*>(reader)->getFileSize();
    reader->release();
    return size;
}

bool ArcHandlerFileSys::listEntries(UniStrList& names) {
    if (root_ == nullptr) return false;
    const char* folder = root_[0] != '\0' ? root_ : kWorkingFolder;
    const UniPath rootPath(folder);
    if (!rootPath.exists()) return false;

    names.clear();
    const UniStrList files = UniPath::listFiles(rootPath, nullptr, true);
    // With "res/" as the root path's text, "res/a/b.wav" is listed as "a/b.wav", a name openReader
    // takes back.
    const int prefixLength = rootPath.getText().length();
    for (const UniStr* file : files.strings()) {
        names.add(file->substring(prefixLength));
    }
    return true;
}
