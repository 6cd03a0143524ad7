#pragma once

#include <cstdio>

#include "base/UniStr.h"

// Shared by the file reader and writer: the stdio origin for a stream origin
// (-1 for none) and the quoted file name of their descriptions.
namespace file_stream_detail {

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

inline UniStr quotedName(const char* fileName) {
    UniStr text("\"");
    text += fileName;
    text += '"';
    return text;
}

}  // namespace file_stream_detail
