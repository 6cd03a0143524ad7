#pragma once

#include <atomic>

#include "base/object/ReferencedObject.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/AbstractByteStream.h"
#include "base/text/UniStr.h"

// A sequential source of bytes: files, memory, FIFOs, sockets, HTTP bodies,
// archive entries, decoders. Reference counted (count 1 after construction);
// ReferencedObject is a virtual base so that a class that is both a Reader and
// a Writer has one count.
class Reader : public AbstractByteStream, public virtual ReferencedObject {
public:
    Reader() = default;
    ~Reader() override = default;

    bool isSeekable() override { return false; }
    long seek(long offset, int whence) override { return AbstractByteStream::seek(offset, whence); }
    virtual int getLastError() { return lastError_.load(std::memory_order_relaxed); }
    // The core name of getLastError() ("UNKNOWN_ERROR" for an unnamed code).
    virtual const char* getLastErrorName();
    // Bytes in the source, -1 when it has no size.
    virtual long getSize() { return -1; }
    // Whether the reader knows the playing time of its content (audio sources).
    virtual bool hasDuration() { return false; }
    virtual int getDurationMs() { return 0; }
    // Two hooks without a meaning of their own; wrapping readers forward them.
    virtual long spareHook1() { return 0; }
    virtual long spareHook2() { return 0; }
    // One byte 0..255, or a negative code: readBytes() of one byte, where
    // 0 bytes read means END_OF_FILE.
    virtual int readByte();
    // Bytes read (fewer than asked near the end), 0 or a negative code.
    virtual int readBytes(void* buffer, int size) = 0;
    // Text for log lines; the object's address ("%p") by default.
    virtual UniStr getDescription();

protected:
    // Stores code as the last error and returns it, for "return setLastError(x)".
    int setLastError(int code) {
        lastError_.store(code, std::memory_order_relaxed);
        return code;
    }

    // Atomic: a socket's reader thread and the thread that (re)connects it
    // both record errors.
    std::atomic<int> lastError_{NO_ERROR};
};
