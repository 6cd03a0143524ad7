#pragma once

#include <cstdint>

// The format a sound device reports: every device of this system delivers or
// accepts 16-bit linear mono PCM at its own rate.
class AudioFormat {
public:
    static constexpr int ENCODING_NONE = 0;
    static constexpr int ENCODING_PCM = 1;

    // Empty: encoding 0, every other field -1.
    AudioFormat() = default;
    AudioFormat(int encoding, int sampleRate, int channels, int bytesPerFrame, int bitsPerSample,
                int bitRate)
        : encoding(encoding),
          sampleRate(sampleRate),
          channels(channels),
          bytesPerFrame(bytesPerFrame),
          bitsPerSample(bitsPerSample),
          bitRate(bitRate) {}
    AudioFormat(const AudioFormat&) = default;
    AudioFormat& operator=(const AudioFormat&) = default;
    virtual ~AudioFormat() = default;

    bool operator==(const AudioFormat& other) const {
        return encoding == other.encoding && sampleRate == other.sampleRate &&
               channels == other.channels && bytesPerFrame == other.bytesPerFrame &&
               bitsPerSample == other.bitsPerSample && bitRate == other.bitRate;
    }
    bool isValid() const { return encoding != ENCODING_NONE && channels >= 0; }

    // 16-bit mono linear PCM at rate.
    static AudioFormat pcmMono(int rate) {
        return AudioFormat(ENCODING_PCM, rate, 1, 2, 16, rate * 16);
    }
    static AudioFormat pcm48kMono() { return pcmMono(48000); }

    int encoding = ENCODING_NONE;
    int sampleRate = -1;
    int channels = -1;
    int bytesPerFrame = -1;
    int bitsPerSample = -1;
    int bitRate = -1;
};
