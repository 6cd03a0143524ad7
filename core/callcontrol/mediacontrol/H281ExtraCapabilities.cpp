#include "callcontrol/mediacontrol/H281ExtraCapabilities.h"

#include <cstring>

#include "base/text/UniStrBuf.h"

namespace {

constexpr int UNNAMED_ENTRY_LENGTH = 2;
// First byte, NUL and capability byte around the name.
constexpr int NAMED_ENTRY_OVERHEAD = 3;
constexpr uint8_t OWN_CAPABILITIES[] = {0x01, 0x07, 0xF0};

}  // namespace

int H281VideoSourceCapability::parse(const uint8_t* data, int available) {
    length_ = 0;
    if (data == nullptr || available < UNNAMED_ENTRY_LENGTH) return 0;
    int length = UNNAMED_ENTRY_LENGTH;
    if ((data[0] >> 4) >= FIRST_NAMED_SOURCE) {
        int nameLength = 0;
        while (nameLength < MAX_NAME_LENGTH && 1 + nameLength < available &&
               data[1 + nameLength] != 0) {
            ++nameLength;
        }
        length = nameLength + NAMED_ENTRY_OVERHEAD;
    }
    if (length > available) return 0;
    std::memcpy(bytes_, data, static_cast<size_t>(length));
    length_ = length;
    return length_;
}

UniStr H281VideoSourceCapability::getName() const {
    if (length_ <= UNNAMED_ENTRY_LENGTH || getSourceNumber() < FIRST_NAMED_SOURCE) return UniStr();
    return UniStr(reinterpret_cast<const char*>(bytes_ + 1), length_ - NAMED_ENTRY_OVERHEAD);
}

UniStr H281VideoSourceCapability::toString() const {
    if (!isValid()) return UniStr("[num=INVALID]");
    UniStrBuf text;
    text.appendFormat("[num=%d P=%d T=%d Z=%d F=%d MV=%d NRES=%d DRES=%d]", getSourceNumber(),
                      canPan(), canTilt(), canZoom(), canFocus(), hasMotionVideo(),
                      hasNormalResolutionStill(), hasDoubleResolutionStill());
    return UniStr(text);
}

void H281ExtraCapabilities::parse(const uint8_t* data, int length) {
    firstByte_ = 0;
    sources_.clear();
    if (data == nullptr || length <= 0) return;
    firstByte_ = data[0];
    int offset = 1;
    while (offset < length && getSourceCount() < MAX_SOURCES) {
        H281VideoSourceCapability source;
        const int used = source.parse(data + offset, length - offset);
        sources_.push_back(source);
        if (used == 0) break;
        offset += used;
    }
}

std::vector<uint8_t> H281ExtraCapabilities::serialize() const {
    std::vector<uint8_t> bytes{firstByte_};
    for (const H281VideoSourceCapability& source : sources_) {
        if (!source.isValid()) break;
        bytes.insert(bytes.end(), source.getBytes(), source.getBytes() + source.getLength());
    }
    return bytes;
}

UniStr H281ExtraCapabilities::toString() const {
    UniStrBuf text;
    text.appendFormat("numpres=%d B=%d { ", getPresetCount(), getB() ? 1 : 0);
    for (size_t i = 0; i < sources_.size(); ++i) {
        if (i > 0) text.append(", ");
        text.append(sources_[i].toString());
    }
    text.append(" }");
    return UniStr(text);
}

H281ExtraCapabilities H281ExtraCapabilities::own() {
    H281ExtraCapabilities capabilities;
    capabilities.parse(OWN_CAPABILITIES, static_cast<int>(sizeof(OWN_CAPABILITIES)));
    return capabilities;
}
