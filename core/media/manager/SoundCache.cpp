#include "media/manager/SoundCache.h"

#include <algorithm>

#include "base/file/ArcHandler.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "codec/wav/DecoderWAV.h"
#include "codec/wav/UniWav.h"

namespace {

constexpr long kMaxRawSoundBytes =
    static_cast<long>(SoundCache::kRawSoundRate) * 2 * SoundCache::kMaxSoundSeconds;

}  // namespace

UniRef<UniWav> SoundCache::load(const UniStr& name, const UniRef<ArcHandler>& archive) {
    if (!archive) return nullptr;
    // A ring is loaded for every incoming call: the decoded sound is kept
    // for as long as its entry is unchanged.
    const ResourceStamp stamp = ResourceStamp::of(archive.get(), name);
    const std::string key = resourceArchiveKey(archive.get());
    if (stamp.known()) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Kept& kept : kept_) {
            if (kept.archiveKey == key && kept.name == name && kept.stamp == stamp)
                return kept.sound;
        }
    }
    UniRef<UniWav> sound = decode(name, archive.get());
    if (!sound || !stamp.known()) return sound;
    std::lock_guard<std::mutex> guard(mutex_);
    auto same = [&](const Kept& kept) { return kept.archiveKey == key && kept.name == name; };
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), same), kept_.end());
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.push_back({archive, key, name, stamp, sound});
    return sound;
}

UniRef<UniWav> SoundCache::decode(const UniStr& name, ArcHandler* source) {
    UniRef<UniWav> sound =
        name.endsWithIgnoreCase(".wav") ? decodeWav(name, source) : readRawPcm(name, source);
    if (!sound) logger_->error("Failed to load sound resource \"%s\".", name.c_str());
    return sound;
}

UniRef<UniWav> SoundCache::decodeWav(const UniStr& name, ArcHandler* source) {
    const UniRef<Reader> reader = UniRef<Reader>::adopt(source->openReader(name.c_str()));
    if (!reader) return nullptr;
    const UniRef<DecoderWAV> decoder = UniRef<DecoderWAV>::adopt(new DecoderWAV(reader.get()));
    if (decoder->getLastError() != 0) return nullptr;
    const UniRef<UniWav> wav =
        UniRef<UniWav>::adopt(new UniWav(decoder.get(), kRawSoundRate * kMaxSoundSeconds));
    if (!wav->isValid()) return nullptr;
    const UniRef<UniWav> mono = UniRef<UniWav>::adopt(wav->toMono());
    if (!mono) return nullptr;
    UniRef<UniWav> pcm16 = UniRef<UniWav>::adopt(mono->to16Bit());
    if (!pcm16 || !pcm16->isValid()) return nullptr;
    return pcm16;
}

// Raw 16-bit mono PCM at 48000 Hz: whole samples only, read in full.
UniRef<UniWav> SoundCache::readRawPcm(const UniStr& name, ArcHandler* source) {
    const long size = source->getSize(name.c_str());
    if (size >= 2 && size % 2 != 0) {
        logger_->warn("Odd number of bytes in audio PCM resource \"%s\"; the last is dropped.",
                      name.c_str());
    }
    if (size < 2 || size > kMaxRawSoundBytes) return nullptr;
    const int samples = static_cast<int>(size / 2);
    UniRef<UniWav> raw = UniRef<UniWav>::adopt(new UniWav(samples, kRawSoundRate, 1, 16));
    const UniRef<Reader> reader = UniRef<Reader>::adopt(source->openReader(name.c_str()));
    int read = 0;
    while (reader && raw->getData() != nullptr && read < samples * 2) {
        const int n = reader->readBytes(raw->getData() + read, samples * 2 - read);
        if (n <= 0) break;
        read += n;
    }
    if (read == samples * 2) return raw;
    // A short read gives no sound: half a sound is not one.
    logger_->error("Error reading resource \"%s\" (%d of %d bytes).", name.c_str(), read,
                   samples * 2);
    return nullptr;
}
