#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FFmpeg's libavcodec as an independent reference for the codec and
// jitter-buffer tests: one call encodes or decodes a whole stream. Empty
// results mean the library refused (the error is in lastError()).
namespace ffmpeg_audio {

// Encodes mono 16-bit pcm at sampleRate with the named encoder ("g722",
// "comfortnoise" = RFC 3389 silence descriptors), one packet per encoder
// frame (the encoder's own frame size, else fallbackFrameSize samples); a
// last partial frame is left out.
std::vector<std::vector<uint8_t>> encode(const std::string& encoderName, int sampleRate,
                                         const std::vector<int16_t>& pcm, int fallbackFrameSize);

// G.722 at 64 kbit/s (the only rate FFmpeg's encoder writes): one octet per
// two 16 kHz samples.
std::vector<uint8_t> encodeG722(const std::vector<int16_t>& pcm);

// Decodes each packet with the named decoder ("g722", "pcm_mulaw",
// "pcm_alaw", "siren", "comfortnoise", "opus" = FFmpeg's own Opus decoder);
// bitsPerCodedSample selects the G.722 mode (8, 7 or 6). Mono 16-bit output.
std::vector<int16_t> decode(const std::string& decoderName, int sampleRate,
                            const std::vector<std::vector<uint8_t>>& packets,
                            int bitsPerCodedSample = 0);

const std::string& lastError();

}  // namespace ffmpeg_audio
