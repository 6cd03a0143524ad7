#include "codec/Codec.h"

#include "base/logging/UniLogger.h"

namespace {

constexpr int kNone = -1;
constexpr int kAnnexCount = 26;

struct ClassEntry {
    const char* name;
    int payloadType;
    int clockRate;
};

// Index = codec class; 21 (WAV) has a name only.
constexpr ClassEntry kClasses[] = {
    {nullptr, kNone, kNone},   // 0: no class
    {"H261", 31, 90000},       // 1
    {"H262", kNone, 90000},    // 2
    {"H263", 34, 90000},       // 3
    {"H264", kNone, 90000},    // 4
    {"VP8", kNone, 90000},     // 5
    {"JPEG", 26, 90000},       // 6
    {"BMP", kNone, 90000},     // 7
    {"G711A", 8, 8000},        // 8
    {"G711U", 0, 8000},        // 9
    {"G722", 9, 8000},         // 10: the RTP clock of G.722 is 8000 by RFC 3551
    {"G7221", kNone, 16000},   // 11
    {"G7221C", kNone, 32000},  // 12
    {"G7231", 4, 8000},        // 13
    {"G726", 2, 8000},         // 14
    {"G728", 15, 8000},        // 15
    {"G729", 18, 8000},        // 16
    {"Opus", kNone, 48000},    // 17
    {"AMR", kNone, 8000},      // 18
    {"AMRWB", kNone, 8000},    // 19
    {"GSM", 3, 8000},          // 20
    {"WAV", kNone, kNone},     // 21
};
constexpr int kLastClass = 21;
constexpr int kLastRtpClass = 20;

}  // namespace

Codec::Codec(int mediaType, int direction, int codecClass)
    : mediaType_(mediaType),
      direction_(direction),
      codecClass_(codecClass),
      logger_(UniLogger::getSubLogger(getDirectionName(direction), getCodecClassName(codecClass))) {
}

const char* Codec::getMediaTypeName(int mediaType) {
    switch (mediaType) {
        case MEDIA_AUDIO:
            return "AUDIO";
        case MEDIA_VIDEO:
            return "VIDEO";
        case MEDIA_DATA:
            return "DATA";
        default:
            return "UNKNOWN_TYPE";
    }
}

const char* Codec::getCodecClassName(int codecClass) {
    if (codecClass < 1 || codecClass > kLastClass) return "UNKNOWN_CLASS";
    return kClasses[codecClass].name;
}

const char* Codec::getDirectionName(int direction) {
    switch (direction) {
        case DIR_ENCODER:
            return "Encoder";
        case DIR_DECODER:
            return "Decoder";
        default:
            return "UNKNOWN_DIR";
    }
}

int Codec::getCodecClassFromPayloadType(int payloadType) {
    if (payloadType < 0) return CLASS_NONE;
    for (int codecClass = 1; codecClass <= kLastRtpClass; ++codecClass) {
        if (kClasses[codecClass].payloadType == payloadType) return codecClass;
    }
    return CLASS_NONE;
}

int Codec::getPayloadType(int codecClass) {
    if (codecClass < 1 || codecClass > kLastRtpClass) return kNone;
    return kClasses[codecClass].payloadType;
}

int Codec::getClockRate(int codecClass) {
    if (codecClass < 1 || codecClass > kLastRtpClass) return kNone;
    return kClasses[codecClass].clockRate;
}

UniStr Codec::getFullName() {
    UniStr name(getDirectionName(direction_));
    name += "_";
    name += getCodecClassName(codecClass_);
    name += "_";
    name += getImplementationName();
    return name;
}

bool Codec::isAnnexSupported(char letter) {
    const int folded = static_cast<unsigned char>(letter) & 0xDF;
    if (folded < 'A' || folded > 'Z') return false;
    return (static_cast<unsigned>(getSupportedAnnexes()) >> (folded - 'A')) & 1u;
}

UniStr Codec::getSupportedAnnexesString() {
    const unsigned mask = static_cast<unsigned>(getSupportedAnnexes());
    UniStr letters;
    for (int i = 0; i < kAnnexCount; ++i) {
        if ((mask >> i) & 1u) letters += static_cast<char>('A' + i);
    }
    return letters;
}
