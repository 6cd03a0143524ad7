#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/file/ArcHandler.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "codec/wav/UniWav.h"
#include "media/manager/ResourceStamp.h"

class UniLogger;

// The decoded notification sounds: a sound resource read and decoded to
// 16-bit mono (a WAV, or raw 16-bit mono PCM at 48000 Hz for a name not
// ending in ".wav"), kept (at most kMaxKept) and handed out again while its
// entry's size and change time are unchanged. Callers only read the sounds
// they get. Thread-safe: one lock over the kept list, never held while
// reading or decoding.
class SoundCache {
public:
    static constexpr size_t kMaxKept = 16;
    static constexpr int kRawSoundRate = 48000;
    // A sound resource is a short tone: its length is bounded before it is read.
    static constexpr int kMaxSoundSeconds = 120;

    explicit SoundCache(UniLogger* logger) : logger_(logger) {}

    // Null when the entry cannot be read or decoded.
    UniRef<UniWav> load(const UniStr& name, const UniRef<ArcHandler>& archive);

private:
    // What load reads and decodes, uncached.
    UniRef<UniWav> decode(const UniStr& name, ArcHandler* source);
    UniRef<UniWav> decodeWav(const UniStr& name, ArcHandler* source);
    UniRef<UniWav> readRawPcm(const UniStr& name, ArcHandler* source);

    struct Kept {
        UniRef<ArcHandler> archive;
        std::string archiveKey;
        UniStr name;
        ResourceStamp stamp;
        UniRef<UniWav> sound;
    };
    UniLogger* logger_;
    std::mutex mutex_;
    std::vector<Kept> kept_;  // mutex_
};
