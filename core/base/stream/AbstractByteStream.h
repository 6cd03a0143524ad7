#pragma once

// The small seekable-stream interface shared by Reader and Writer.
//
// Stream conventions: operations return byte counts (zero or more) or a
// negative core error code (UniErrorCode.h), and the stream remembers its last
// error. END_OF_FILE (-900) ends a stream; END_OF_RECORD (-899) ends a record or
// frame inside one. Streams never throw and are not locked: one thread uses a
// stream at a time, though the reference count lets it be handed over.
class AbstractByteStream {
public:
    // Origins of seek().
    static constexpr int SEEK_FROM_START = 0;
    static constexpr int SEEK_FROM_CURRENT = 1;
    static constexpr int SEEK_FROM_END = 2;

    virtual ~AbstractByteStream() = default;

    virtual bool isSeekable() { return false; }
    // The new position from the start, or a negative code; -1 by default.
    virtual long seek(long offset, int whence) {
        (void)offset;
        (void)whence;
        return -1;
    }
};
