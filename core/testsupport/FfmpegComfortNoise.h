#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FFmpeg's RFC 3389 comfort-noise codec (libavcodec's "comfortnoise"
// encoder and decoder) as the independent reference of the jitter-buffer
// engine's comfort-noise tests. Empty results mean the library refused;
// lastError() says why.
namespace ffmpeg_cng {

// One silence descriptor per encoder frame (640 samples) of pcm, mono
// 16-bit at sampleRate; a last partial frame is left out.
std::vector<std::vector<uint8_t>> encode(const std::vector<int16_t>& pcm, int sampleRate);

// The noise FFmpeg's decoder makes of the descriptors, one frame of its own
// length per descriptor.
std::vector<int16_t> decode(const std::vector<std::vector<uint8_t>>& sids, int sampleRate);

const std::string& lastError();

}  // namespace ffmpeg_cng
