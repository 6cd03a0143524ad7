#include "log/stats/detail/MeasureSampleQueue.h"

#include <cstring>
#include <mutex>

namespace measure_detail {

namespace {

constexpr int kKindBytes = 1;
constexpr int kLengthBytes = sizeof(uint32_t);
constexpr int kValueBytes = sizeof(double);

// The length of a field, or -1 when it is longer than a record may carry
// (the scan stops there, so a huge text costs no more than the limit).
int fieldLength(const char* text) {
    const size_t length = strnlen(text, MeasureSampleQueue::kMaxFieldLength + 1);
    return length > static_cast<size_t>(MeasureSampleQueue::kMaxFieldLength)
               ? -1
               : static_cast<int>(length);
}

}  // namespace

MeasureSampleQueue::MeasureSampleQueue(int capacityBytes) : ring_(capacityBytes) {}

bool MeasureSampleQueue::pushValue(const char* name, double value) {
    if (!name) return false;
    const int nameLength = fieldLength(name);
    if (nameLength < 0) return false;
    return pushRecord(kNumericKind, name, nameLength, &value, kValueBytes, nullptr, 0);
}

bool MeasureSampleQueue::pushText(const char* name, const char* text) {
    if (!name) return false;
    if (!text) text = "";
    const int nameLength = fieldLength(name);
    const int textLength = fieldLength(text);
    if (nameLength < 0 || textLength < 0) return false;
    const uint32_t storedLength = static_cast<uint32_t>(textLength);
    return pushRecord(kTextKind, name, nameLength, &storedLength, kLengthBytes, text, textLength);
}

bool MeasureSampleQueue::pushRecord(char kind, const char* name, int nameLength, const void* tail1,
                                    int tail1Size, const void* tail2, int tail2Size) {
    const int recordSize = kKindBytes + kLengthBytes + nameLength + tail1Size + tail2Size;
    const uint32_t storedNameLength = static_cast<uint32_t>(nameLength);
    std::lock_guard<UniMutex> guard(mutex_);
    // Whole records only: a record that does not fit is dropped, never cut.
    if (ring_.getFreeSpace() < recordSize) return false;
    ring_.write(&kind, kKindBytes);
    ring_.write(&storedNameLength, kLengthBytes);
    ring_.write(name, nameLength);
    if (tail1Size > 0) ring_.write(tail1, tail1Size);
    if (tail2Size > 0) ring_.write(tail2, tail2Size);
    return true;
}

int MeasureSampleQueue::pop(Sample& out) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (ring_.getUsedSpace() <= 0) return 0;

    int consumed = ring_.read(&out.kind, kKindBytes);
    if (out.kind != kNumericKind && out.kind != kTextKind) return -consumed;

    // Reads one length field and checks it against the limit and the bytes
    // that are actually there.
    auto readLength = [&](int* length) {
        uint32_t stored = 0;
        if (ring_.getUsedSpace() < kLengthBytes) return false;
        consumed += ring_.read(&stored, kLengthBytes);
        if (stored > static_cast<uint32_t>(kMaxFieldLength)) return false;
        *length = static_cast<int>(stored);
        return ring_.getUsedSpace() >= *length;
    };

    if (!readLength(&out.nameLength)) return -consumed;
    consumed += ring_.read(out.name, out.nameLength);
    out.name[out.nameLength] = '\0';

    if (out.kind == kNumericKind) {
        if (ring_.getUsedSpace() < kValueBytes) return -consumed;
        consumed += ring_.read(&out.value, kValueBytes);
        out.textLength = 0;
        out.text[0] = '\0';
        return consumed;
    }
    if (!readLength(&out.textLength)) return -consumed;
    consumed += ring_.read(out.text, out.textLength);
    out.text[out.textLength] = '\0';
    return consumed;
}

}  // namespace measure_detail
