/*
 * Builds the whole-entry operations, reading into memory and extracting to disk, on the virtual
 * getSize and openReader that a container kind supplies. Both open a Reader, move its bytes and
 * turn a failure into a result code. The reader and writer sit in scope guards, so an early return
 * still gives their references back. No entry state is kept between calls.
 */
#include "base/file/ArcHandler.h"

#include "base/file/UniFile.h"
#include "base/file/UniPath.h"
#include "base/file/WriterFile.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "base/text/UniStr.h"

namespace {

constexpr int kCopyChunkSize = 4096;

UniLogger* arcLogger() {
    static UniLogger* const instance = UniLogger::getLogger("libquenbitbase.ArcHandler");
    return instance;
}

// Holds one reference and releases it at scope exit.
template <typename T>
struct ReleaseAtExit {
    // May be null, as when openReader finds nothing; the destructor then does nothing.
    T* object;
    ~ReleaseAtExit() {
        if (object != nullptr) object->release();
    }
};

}  // namespace

int ArcHandler::readEntry(const char* name, void* buffer) {
    const long size = getSize(name);
    if (size < 0) return AHR_GENERIC_ERROR;
    // One readBytes moves the whole entry: entries are below 2 GiB.
    if (size > 0x7FFFFFFFL || (size > 0 && buffer == nullptr)) return AHR_GENERIC_ERROR;
    ReleaseAtExit<Reader> reader{openReader(name)};
    // Checked before the empty-entry return, so an empty entry that can't be opened is still an
    // error.
    if (reader.object == nullptr || reader.object->getLastError() < 0) return AHR_GENERIC_ERROR;
    if (size == 0) return AHR_NO_ERROR;
    const int count = reader.object->readBytes(buffer, static_cast<int>(size));
    return count == size ? AHR_NO_ERROR : AHR_GENERIC_ERROR;
}

int ArcHandler::extractEntry(const char* name, const UniStrAbstract& destFolder) {
    // Entry names come from the archive: a name that is absolute or climbs out
    // with ".." would write anywhere the process may.
    if (name == nullptr || !UniPath::isConfinedRelative(UniStr(name))) {
        arcLogger()->warn("Refusing to extract \"%s\": not a relative path inside the folder.",
                          name != nullptr ? name : "(null)");
        return AHR_NOT_SUPPORTED;
    }
    const UniStr target = destFolder + name;

    ReleaseAtExit<Reader> reader{openReader(name)};
    if (reader.object == nullptr) return AHR_NOT_FOUND;
    // Comes after the reader is open, so a missing entry creates no folders.
    if (!UniFileUtils::makeDirectories(target.c_str(), false)) return AHR_NOT_FOUND;

    ReleaseAtExit<WriterFile> writer{new WriterFile(target.c_str(), WriterFile::MODE_TRUNCATE)};
    if (writer.object->getLastError() < 0) return AHR_NOT_FOUND;

    unsigned char chunk[kCopyChunkSize];
    // Tells an empty entry from a copied one. An entry of 10000 bytes may arrive as 4096, 4096 and
    // 1808, then a count of 0 or below ends the loop; an empty one ends it at once with this still
    // false.
    bool copied = false;
    int count = 0;
    for (;;) {
        count = reader.object->readBytes(chunk, kCopyChunkSize);
        if (count <= 0) break;
        copied = true;
        if (writer.object->writeBytes(chunk, count) != count) break;
    }
    // Flushing before the result is chosen lets a write error that shows up only here become
    // AHR_GENERIC_ERROR.
    if (!writer.object->flush() || writer.object->getLastError() < 0) return AHR_GENERIC_ERROR;
    // A read that fails part-way leaves a truncated file: that is no success.
    if (count < 0 && count != END_OF_FILE) return AHR_GENERIC_ERROR;
    return copied ? AHR_NO_ERROR : AHR_NOT_FOUND;
}

const char* ArcHandler::getResultName(int result) {
    switch (result) {
        case AHR_NO_ERROR:
            return "AHR_NO_ERROR";
        case AHR_GENERIC_ERROR:
            return "AHR_GENERIC_ERROR";
        case AHR_NOT_SUPPORTED:
            return "AHR_NOT_SUPPORTED";
        case AHR_NOT_FOUND:
            return "AHR_NOT_FOUND";
        default:
            return "AHR_?";
    }
}
