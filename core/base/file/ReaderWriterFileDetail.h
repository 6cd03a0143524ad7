#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/object/UniErrorCode.h"
#include "base/text/UniStr.h"

// Shared by the file reader and writer: opening a named file, seeking by a
// stream origin and the quoted file name of their descriptions.
namespace file_stream_detail {

// The stdio origin for a stream origin (0 start, 1 current, 2 end); -1 for none.
inline int stdioOrigin(int whence) {
    switch (whence) {
        case 0:
            return SEEK_SET;
        case 1:
            return SEEK_CUR;
        case 2:
            return SEEK_END;
        default:
            return -1;
    }
}

// Keeps a copy of fileName in nameCopy (freed by the owner) and opens it with
// stdioMode into file. Returns NO_ERROR, OPEN_ERROR (no name or fopen failed) or
// OUT_OF_MEMORY (name not copied; the file is then not opened).
inline int openNamedFile(const char* fileName, const char* stdioMode, char*& nameCopy,
                         FILE*& file) {
    if (fileName == nullptr) return OPEN_ERROR;
    nameCopy = strdup(fileName);
    if (nameCopy == nullptr) return OUT_OF_MEMORY;
    file = std::fopen(nameCopy, stdioMode);
    return file == nullptr ? OPEN_ERROR : NO_ERROR;
}

// Moves file to offset from the stream origin whence; the new position, or -1
// when the origin is unknown or the move or the position query fails.
inline long seekFile(FILE* file, long offset, int whence) {
    const int origin = stdioOrigin(whence);
    if (origin < 0 || fseeko(file, static_cast<off_t>(offset), origin) != 0) return -1;
    const off_t position = ftello(file);
    return position < 0 ? -1 : static_cast<long>(position);
}

inline UniStr quotedName(const char* fileName) {
    UniStr text("\"");
    text += fileName;
    text += '"';
    return text;
}

}  // namespace file_stream_detail
