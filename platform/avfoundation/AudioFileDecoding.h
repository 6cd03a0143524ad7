#pragma once

// The decoding of a sound file into mono 16-bit samples, done by FFmpeg
// (libavformat, libavcodec, libswresample) in a module of its own that is
// loaded on the first decoding. libavformat brings some forty libraries of
// its own (network protocols, disc and tracker formats) whose loading and
// constructors were a large part of the program's start; the interface's
// tones are decoded only when they are first needed.
//
// Threads: any thread; the module is loaded once per process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avfoundation {

// The module's one entry point: decodes the file at path into *samples (mono,
// 16-bit, sampleRate); false, with "path: reason" in *error, when it cannot
// be read, holds no audio or lasts longer than maxSeconds.
using DecodeAudioFileFunction = bool (*)(const char* path, int sampleRate, int maxSeconds,
                                         std::vector<int16_t>* samples, std::string* error);
inline constexpr const char* DECODE_AUDIO_FILE_SYMBOL = "avfoundation_decode_audio_file";

// Loads the module when it is first needed and decodes through it; false
// with the reason in *error (never null) when the module cannot be loaded.
bool decodeAudioFile(const std::string& path, int sampleRate, int maxSeconds,
                     std::vector<int16_t>* samples, std::string* error);

}  // namespace avfoundation
