#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// 16-bit mono PCM WAV files (RIFF, format tag 1): test output to listen to,
// and the speech that espeak-ng and FFmpeg write for the tests. Header-only
// and without test-framework dependencies, so that tools/ can write the same
// files.
//
//   offset  size  field
//   0       4     "RIFF", then the size of the rest (36 + data bytes)
//   8       4     "WAVE"
//   12      4     "fmt ", chunk size 16, format 1, channels, rate,
//                 bytes per second, block align, bits per sample
//   36      4     "data", data bytes, then the little-endian samples
namespace wav_file {

namespace detail {
inline void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline uint32_t getLe(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}
}  // namespace detail

// The whole file's bytes for the samples.
inline std::string encode(const std::vector<int16_t>& samples, int sampleRate) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    detail::putLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    detail::putLe(out, 16, 4);
    detail::putLe(out, 1, 2);  // PCM
    detail::putLe(out, 1, 2);  // mono
    detail::putLe(out, static_cast<uint32_t>(sampleRate), 4);
    detail::putLe(out, static_cast<uint32_t>(sampleRate) * 2, 4);
    detail::putLe(out, 2, 2);
    detail::putLe(out, 16, 2);
    out += "data";
    detail::putLe(out, dataBytes, 4);
    for (int16_t sample : samples) detail::putLe(out, static_cast<uint16_t>(sample), 2);
    return out;
}

// Writes the file; false when it cannot be written in full.
inline bool write(const std::string& path, const std::vector<int16_t>& samples, int sampleRate) {
    const std::string bytes = encode(samples, sampleRate);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Reads a 16-bit mono PCM file: its samples and rate; false for anything
// else (other formats, truncated chunks). Chunks other than "fmt " and
// "data" are skipped; a data size beyond the file's end (streamed output)
// is cut to what is there.
inline bool read(const std::string& path, std::vector<int16_t>& samples, int& sampleRate) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at) + 4);
        size_t size = detail::getLe(&bytes[at + 4], 4);
        at += 8;
        if (id == "fmt ") {
            if (size < 16 || at + 16 > bytes.size()) return false;
            const uint32_t format = detail::getLe(&bytes[at], 2);
            const uint32_t channels = detail::getLe(&bytes[at + 2], 2);
            const uint32_t bits = detail::getLe(&bytes[at + 14], 2);
            if (format != 1 || channels != 1 || bits != 16) return false;
            sampleRate = static_cast<int>(detail::getLe(&bytes[at + 4], 4));
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return false;
            size = std::min(size, bytes.size() - at) & ~size_t{1};
            samples.resize(size / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<int16_t>(detail::getLe(&bytes[at + 2 * i], 2));
            }
            return true;
        }
        if (size > bytes.size() - at) return false;
        at += size + (size & 1);
    }
    return false;
}

}  // namespace wav_file
