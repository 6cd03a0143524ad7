#include "callcontrol/mediacontrol/RFC2833Payload.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

void RFC2833Payload::encode(uint8_t* out) const {
    out[OFFSET_EVENT] = event;
    out[OFFSET_FLAGS] = static_cast<uint8_t>((end ? END_BIT : 0) | (volume & VOLUME_MASK));
    byte_order::writeU16(out + OFFSET_DURATION, duration);
}

bool RFC2833Payload::decode(const uint8_t* payload, int length) {
    if (payload == nullptr || length < SIZE) return false;
    event = payload[OFFSET_EVENT];
    end = (payload[OFFSET_FLAGS] & END_BIT) != 0;
    volume = payload[OFFSET_FLAGS] & VOLUME_MASK;
    duration = byte_order::readU16(payload + OFFSET_DURATION);
    return true;
}

int RFC2833Payload::eventOfCharacter(char tone) {
    if (tone == '\0') return -1;
    const char* found = std::strchr(TONE_CHARACTERS, tone);
    return found != nullptr ? static_cast<int>(found - TONE_CHARACTERS) : -1;
}

char RFC2833Payload::characterOfEvent(int event) {
    return (event >= 0 && event <= MAX_EVENT) ? TONE_CHARACTERS[event] : '\0';
}
