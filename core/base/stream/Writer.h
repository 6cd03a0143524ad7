#pragma once

#include <atomic>

#include "base/object/ReferencedObject.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/AbstractByteStream.h"
#include "base/text/UniStr.h"

// A sequential sink of bytes: files, sockets, web sockets, bit writers, packet
// dumps. Reference counted like Reader, through the same virtual base.
class Writer : public AbstractByteStream, public virtual ReferencedObject {
public:
    // Kinds given by the concrete classes; nothing in the runtime acts on them.
    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_FILE = 1;
    static constexpr int KIND_SOCKET = 2;
    static constexpr int KIND_MEM_BITS = 4;
    static constexpr int KIND_PACKET_DUMP = 6;

    // The code of the default positional write: it has no printed name.
    static constexpr int WRITE_AT_NOT_SUPPORTED = -4;

    explicit Writer(int kind = KIND_NONE) : kind_(kind) {}
    ~Writer() override = default;

    bool isSeekable() override { return false; }
    long seek(long offset, int whence) override { return AbstractByteStream::seek(offset, whence); }
    virtual int getLastError() { return lastError_.load(std::memory_order_relaxed); }
    // writeBytes() of the one byte.
    virtual int writeByte(unsigned char value);
    // Bytes written or a negative code.
    virtual int writeBytes(const void* data, int size) = 0;
    virtual bool flush() { return true; }
    virtual bool supportsWriteAt() { return false; }
    // Writes at an offset from the start without moving the stream's position;
    // WRITE_AT_NOT_SUPPORTED (-4) by default.
    virtual int writeBytesAt(const void* data, int size, int offset);
    // Text for log lines; the object's address ("%p") by default.
    virtual UniStr getDescription();

    int getKind() const { return kind_; }

protected:
    int setLastError(int code) {
        lastError_.store(code, std::memory_order_relaxed);
        return code;
    }

    // Atomic: a socket's reader thread and the thread that (re)connects it
    // both record errors.
    std::atomic<int> lastError_{NO_ERROR};

private:
    const int kind_;
};
