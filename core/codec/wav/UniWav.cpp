/*
 * Holds a PCM sound in memory as a format plus one reference-counted buffer, and converts or
 * replays it. Samples come in through the producer constructor, which drains a source, or through
 * the sized constructor, whose buffer the conversions then fill. clone, toMono and to16Bit build a
 * new sound and leave the original untouched. Each producer holds a reference on its sound and
 * keeps its own position, so several can read one sound independently. A null samples_ stands for
 * no samples, which is why the accessors test it first.
 */
#include "codec/wav/UniWav.h"

#include <algorithm>
#include <cstring>

#include "base/container/UniBuffer.h"
#include "base/object/UniErrorCode.h"

namespace {

constexpr int kWavInitialBuffer = 65536;
constexpr int kWavGrowBy = 65535;

}  // namespace

UniWav::UniWav() = default;

UniWav::UniWav(int samples, int sampleRate, int channels, int bitsPerSample)
    : sampleRate_(sampleRate), channels_(channels), bitsPerSample_(bitsPerSample) {
    // Dividing by 8 comes last: 160 samples x 1 channel x 16 bits give 2560 bits, a buffer of 320
    // bytes. A result above INT32_MAX bytes leaves samples_ null, because the buffer length is an
    // int.
    const int64_t bits = static_cast<int64_t>(samples) * channels * bitsPerSample;
    if (samples > 0 && channels > 0 && bitsPerSample > 0 && bits >= 8 && bits / 8 <= INT32_MAX) {
        samples_ = new UniBuffer(static_cast<int>(bits / 8));
        if (samples_->getLength() == 0) uniReleaseAndClear(samples_);
    }
}

UniWav::UniWav(AudioProducer* producer, int maxSamples) {
    if (producer == nullptr) return;
    sampleRate_ = producer->getSampleRate();
    channels_ = producer->getChannels();
    bitsPerSample_ = producer->getBitsPerSample();
    int64_t limit = -1;
    if (maxSamples >= 0) {
        // The format comes from outside (a file header): compute in 64 bits.
        const int64_t frameBytes = static_cast<int64_t>(bitsPerSample_) * channels_ / 8;
        // For 16-bit stereo, maxSamples 1000 gives 1000 x 4 = 4000 bytes. A frame size that comes
        // to 0 or less, as with fields left at -1, gives limit 0 and nothing is read.
        limit = frameBytes > 0 ? static_cast<int64_t>(maxSamples) * frameBytes : 0;
    }
    auto* buffer = new UniBuffer(kWavInitialBuffer);
    int used = 0;
    while (buffer->getLength() > 0) {
        if (limit >= 0 && used >= limit) break;
        int room = buffer->getLength() - used;
        if (limit >= 0) room = static_cast<int>(std::min<int64_t>(room, limit - used));
        const int n = producer->readBytes(buffer->getData() + used, room);
        if (n < 1) break;
        used += n;
        // Growing as soon as the buffer is full keeps room above 0 for the next read: 65536 bytes
        // become 131071. If growing fails, the loop ends and the bytes read so far are kept.
        if (used == buffer->getLength()) {
            if (buffer->getLength() > INT32_MAX - kWavGrowBy ||
                !buffer->resize(buffer->getLength() + kWavGrowBy))
                break;
        }
    }
    // Trims the spare tail, so that getDataSize counts just the bytes read.
    if (used > 0 && buffer->resize(used)) {
        samples_ = buffer;
    } else {
        buffer->release();
    }
}

UniWav::~UniWav() {
    uniReleaseAndClear(samples_);
}

bool UniWav::isValid() const {
    return samples_ != nullptr && channels_ != -1 && bitsPerSample_ != -1;
}

UniBuffer* UniWav::getBuffer() {
    if (samples_ != nullptr) samples_->addRef();
    return samples_;
}

const uint8_t* UniWav::getData() const {
    return samples_ != nullptr ? samples_->getData() : nullptr;
}
uint8_t* UniWav::getData() {
    return samples_ != nullptr ? samples_->getData() : nullptr;
}
int UniWav::getDataSize() const {
    return samples_ != nullptr ? samples_->getLength() : 0;
}

int UniWav::clear() {
    if (samples_ != nullptr) samples_->fill(0);
    return 0;
}

UniWav* UniWav::clone() const {
    int samples = 0;
    if (samples_ != nullptr && channels_ > 0 && bitsPerSample_ > 0) {
        // Turns bytes back into samples per channel: 320 bytes of 16-bit stereo give 320 x 8 / 2 /
        // 16 = 80. The division rounds down, so the copy can be shorter than the original and the
        // memcpy takes the smaller length.
        samples = static_cast<int>(static_cast<int64_t>(samples_->getLength()) * 8 / channels_ /
                                   bitsPerSample_);
    }
    auto* copy = new UniWav(samples, sampleRate_, channels_, bitsPerSample_);
    if (copy->samples_ != nullptr && samples_ != nullptr) {
        std::memcpy(
            copy->samples_->getData(), samples_->getData(),
            static_cast<size_t>(std::min(copy->samples_->getLength(), samples_->getLength())));
    }
    return copy;
}

UniWav* UniWav::toMono() const {
    if (samples_ == nullptr || channels_ == -1 || bitsPerSample_ == -1) return nullptr;
    if (channels_ == 1) return clone();
    if (channels_ != 2 || bitsPerSample_ != 16) return nullptr;
    // One 16-bit stereo frame is 4 bytes; a partial frame at the end is dropped.
    const int frames = samples_->getLength() / 4;
    auto* mono = new UniWav(frames, sampleRate_, 1, 16);
    if (mono->samples_ == nullptr) return mono;
    const uint8_t* in = samples_->getData();
    uint8_t* out = mono->samples_->getData();
    for (int i = 0; i < frames; ++i) {
        int16_t left;
        int16_t right;
        std::memcpy(&left, in + 4 * i, 2);
        std::memcpy(&right, in + 4 * i + 2, 2);
        // The sum needs more than 16 bits: 30000 and 20000 make 50000, halved to 25000. The
        // division truncates towards zero, so -3 and 0 give -1.
        const auto value = static_cast<int16_t>((static_cast<int32_t>(left) + right) / 2);
        std::memcpy(out + 2 * i, &value, 2);
    }
    return mono;
}

UniWav* UniWav::to16Bit() const {
    if (samples_ == nullptr || channels_ == -1) return nullptr;
    if (bitsPerSample_ == 16) return clone();
    if (bitsPerSample_ != 8 || channels_ <= 0) return nullptr;
    const int frames = samples_->getLength() / channels_;
    auto* wide = new UniWav(frames, sampleRate_, channels_, 16);
    if (wide->samples_ == nullptr) return wide;
    const uint8_t* in = samples_->getData();
    uint8_t* out = wide->samples_->getData();
    for (int i = 0; i < frames * channels_; ++i) {
        // Unsigned 8-bit becomes signed 16-bit: the byte moves to the high half and flipping the
        // top bit shifts the midpoint to zero. 128 gives 0, 0 gives -32768 and 255 gives 32512.
        const auto value = static_cast<uint16_t>((in[i] * 256) ^ 0x8000);
        std::memcpy(out + 2 * i, &value, 2);
    }
    return wide;
}

AudioProducerPCMUniWav* UniWav::createProducer() {
    return new AudioProducerPCMUniWav(this);
}

AudioProducerPCMUniWav::AudioProducerPCMUniWav(UniWav* wav) : wav_(wav) {
    wav_->addRef();
}

AudioProducerPCMUniWav::~AudioProducerPCMUniWav() {
    wav_->release();
}

long AudioProducerPCMUniWav::seek(long offset, int whence) {
    const long length = wav_->getDataSize();
    long target = position_;
    if (whence == 0) {
        target = offset;
    } else if (whence == 1) {
        target = position_ + offset;
    } else if (whence == 2) {
        target = length - offset;
    }
    // On 320 bytes, seek(20, 2) lands on 300 and seek(500, 0) on 320, where readBytes answers
    // END_OF_FILE. An unknown whence keeps the position.
    position_ = static_cast<int>(std::clamp(target, 0L, length));
    return position_;
}

int AudioProducerPCMUniWav::readByte() {
    const uint8_t* data = wav_->getData();
    if (data == nullptr || position_ >= wav_->getDataSize()) return END_OF_FILE;
    return data[position_];
}

int AudioProducerPCMUniWav::readBytes(void* dst, int len) {
    const uint8_t* data = wav_->getData();
    if (data == nullptr) return END_OF_FILE;
    // A read near the end is cut short: 100 bytes wanted at position 300 of 320 give 20.
    const int n = std::min(len, wav_->getDataSize() - position_);
    if (n <= 0) return END_OF_FILE;
    std::memcpy(dst, data + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}
