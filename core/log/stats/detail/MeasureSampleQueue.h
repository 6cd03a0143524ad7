#pragma once

#include <cstdint>

#include "base/container/FifoBufferMT.h"
#include "base/thread/UniMutex.h"

// The measurement repository's sample queue: a fixed byte ring of packed
// records that any thread appends to and the repository thread drains.
//
// Record layout (native byte order, fields packed):
//   kind     1 byte   'D' numeric sample, 'T' text sample
//   n        4 bytes  name length, 0..4096
//   name     n bytes  no terminator
//   value    8 bytes  IEEE 754 double            ('D' only)
//   m        4 bytes  text length, 0..4096       ('T' only)
//   text     m bytes  no terminator              ('T' only)
// A numeric record takes n + 13 bytes, a text record n + m + 9.
//
// A record is checked and written, or read, whole under the queue's mutex, so
// records of different threads never interleave.
namespace measure_detail {

class MeasureSampleQueue {
public:
    static constexpr int kMaxFieldLength = 4096;
    static constexpr char kNumericKind = 'D';
    static constexpr char kTextKind = 'T';

    struct Sample {
        char kind = 0;
        int nameLength = 0;
        int textLength = 0;
        double value = 0.0;
        // NUL-terminated copies of the name and the text.
        char name[kMaxFieldLength + 1] = {};
        char text[kMaxFieldLength + 1] = {};
    };

    explicit MeasureSampleQueue(int capacityBytes);

    MeasureSampleQueue(const MeasureSampleQueue&) = delete;
    MeasureSampleQueue& operator=(const MeasureSampleQueue&) = delete;

    // Queue one record; false (nothing queued) when the name or the text is
    // longer than 4096 bytes or the ring lacks room for the whole record.
    bool pushValue(const char* name, double value);
    bool pushText(const char* name, const char* text);

    // Takes the next record into out. Returns the bytes consumed (0 when the
    // queue is empty); negative, after consuming the bytes it looked at, when
    // the next bytes are no whole record (a short record, an unknown kind or
    // a length out of range): the caller ends its drain for now.
    int pop(Sample& out);

    int getUsedSpace() const { return ring_.getUsedSpace(); }
    int getFreeSpace() const { return ring_.getFreeSpace(); }

private:
    bool pushRecord(char kind, const char* name, int nameLength, const void* tail1, int tail1Size,
                    const void* tail2, int tail2Size);

    mutable UniMutex mutex_;
    FifoBufferMT ring_;
};

}  // namespace measure_detail
