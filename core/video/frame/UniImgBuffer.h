#pragma once

#include "base/container/UniBuffer.h"
#include "base/object/UniRef.h"
#include "base/thread/UniLockableImpl.h"

// One frame in memory, handed between threads: width, height, pixel format,
// the frame's byte count and its pixel aspect ratio over a growable byte block.
// Whoever writes or reads the pixels of a shared buffer holds its lock for the
// duration; destruction waits for the lock.
class UniImgBuffer : public UniBuffer, public UniLockableImpl {
public:
    // capacity bytes; size, format and frameBytes 0.
    explicit UniImgBuffer(int capacity);
    // Capacity computeFrameSize(format, width, height); no bytes when that is
    // 0 or less or no memory. frameBytes is the capacity obtained.
    UniImgBuffer(int width, int height, int pixelFormat);
    ~UniImgBuffer() override;

    // Keeps the format, sets the size and frameBytes, grows the block when it
    // is too small (never shrinks). False when growing fails (size and
    // frameBytes then already hold the new values) or the size has no frame
    // size in this format.
    bool resize(int newWidth, int newHeight);
    // Takes over size, format, frameBytes and aspect ratio, grows the block
    // when needed and copies frameBytes bytes; copies nothing when it cannot grow.
    void copyFrom(const UniImgBuffer& other);
    // A new buffer holding a copy of this frame; empty without memory.
    virtual UniRef<UniImgBuffer> clone() const;

    int getCapacity() const { return getLength(); }

    int width = 0;
    int height = 0;
    int pixelFormat = 0;
    int frameBytes = 0;
    double pixelAspectRatio = 1.0;
};
