#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FFmpeg's libavcodec as an independent reference for the codec tests: one
// call encodes or decodes a whole stream. Empty results mean the library
// refused (the error is in lastError()).
namespace ffmpeg_audio {

// G.722 at 64 kbit/s (the only rate FFmpeg's encoder writes): one octet per
// two 16 kHz samples.
std::vector<uint8_t> encodeG722(const std::vector<int16_t>& pcm);

// Decodes each packet with the named decoder ("adpcm_g722", "pcm_mulaw",
// "pcm_alaw", "opus" = FFmpeg's own Opus decoder); bitsPerCodedSample selects
// the G.722 mode (8, 7 or 6). Mono 16-bit output.
std::vector<int16_t> decode(const std::string& decoderName, int sampleRate,
                            const std::vector<std::vector<uint8_t>>& packets,
                            int bitsPerCodedSample = 0);

const std::string& lastError();

}  // namespace ffmpeg_audio
