#pragma once

#include <cstdint>

#include "base/text/UniStr.h"

class UniLogger;

// Every encoder and decoder of the media side, audio or video: it knows its
// media type, direction and codec class, logs under "<direction>.<class>"
// (for example "Decoder.G722") and names its implementation.
//
// The enumerations below are shared by the whole media side: codec classes
// with their printable names, static RTP payload types and clock rates.
class Codec {
public:
    // Media types.
    static constexpr int MEDIA_AUDIO = 2;
    static constexpr int MEDIA_VIDEO = 4;
    static constexpr int MEDIA_DATA = 8;

    // Directions.
    static constexpr int DIR_ENCODER = 1;
    static constexpr int DIR_DECODER = 2;

    // Codec classes (1 to 21).
    static constexpr int CLASS_NONE = 0;
    static constexpr int CLASS_H261 = 1;
    static constexpr int CLASS_H262 = 2;
    static constexpr int CLASS_H263 = 3;
    static constexpr int CLASS_H264 = 4;
    static constexpr int CLASS_VP8 = 5;
    static constexpr int CLASS_JPEG = 6;
    static constexpr int CLASS_BMP = 7;
    static constexpr int CLASS_G711A = 8;
    static constexpr int CLASS_G711U = 9;
    static constexpr int CLASS_G722 = 10;
    static constexpr int CLASS_G7221 = 11;
    static constexpr int CLASS_G7221C = 12;
    static constexpr int CLASS_G7231 = 13;
    static constexpr int CLASS_G726 = 14;
    static constexpr int CLASS_G728 = 15;
    static constexpr int CLASS_G729 = 16;
    static constexpr int CLASS_OPUS = 17;
    static constexpr int CLASS_AMR = 18;
    static constexpr int CLASS_AMRWB = 19;
    static constexpr int CLASS_GSM = 20;
    static constexpr int CLASS_WAV = 21;

    // Implementation names.
    static constexpr const char* IMPL_TAVESH = "Tavesh";
    static constexpr const char* IMPL_TAVESH_IPP = "Tavesh_IPP";
    static constexpr const char* IMPL_TAVESH_DR = "Tavesh_DR";
    static constexpr const char* IMPL_TAVESH_AVCODEC = "Tavesh_AVCodec";

    Codec(int mediaType, int direction, int codecClass);
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    virtual ~Codec() = default;

    // "AUDIO", "VIDEO", "DATA", else "UNKNOWN_TYPE".
    static const char* getMediaTypeName(int mediaType);
    // The class name for 1..21, else "UNKNOWN_CLASS".
    static const char* getCodecClassName(int codecClass);
    // "Encoder", "Decoder", else "UNKNOWN_DIR".
    static const char* getDirectionName(int direction);
    // The class of a static payload type; 0 for every other (dynamic) type.
    static int getCodecClassFromPayloadType(int payloadType);
    // The static payload type of a class (1..20), else -1.
    static int getPayloadType(int codecClass);
    // The RTP clock rate of a class (1..20) in Hz, else -1.
    static int getClockRate(int codecClass);

    // Mask of the annexes in use: bit i is Annex 'A' + i. All bits (-1) here.
    virtual int getAnnexes() { return -1; }
    // Direction name, "_", class name, "_", implementation name.
    virtual UniStr getFullName();
    virtual const char* getImplementationName() = 0;
    // Mask of the annexes the implementation supports (0 where none).
    virtual int getSupportedAnnexes() = 0;

    // Case-insensitive: 'h' and 'H' both test bit 7.
    bool isAnnexSupported(char letter);
    // The letters of getSupportedAnnexes() in order ("AB" for 3).
    UniStr getSupportedAnnexesString();

    int getMediaType() const { return mediaType_; }
    int getDirection() const { return direction_; }
    int getCodecClass() const { return codecClass_; }
    UniLogger* getLogger() const { return logger_; }

protected:
    const int mediaType_;
    const int direction_;
    const int codecClass_;
    UniLogger* const logger_;  // not owned: loggers live for the process
};

// An audio codec: media type AUDIO. Every audio codec here is mono.
class CodecAudio : public Codec {
public:
    CodecAudio(int direction, int codecClass) : Codec(MEDIA_AUDIO, direction, codecClass) {}

    virtual int getChannels() { return 1; }
};
