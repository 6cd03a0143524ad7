#include "platform/coreaudio/FileBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/stream/ByteOrder.h"

namespace coreaudio {

namespace {

// RIFF/WAVE, little-endian throughout:
//   "RIFF" size32 "WAVE", then chunks: id[4] size32 body[size] (padded to even)
//   "fmt " body: tag16 (1 PCM, 0xFFFE extensible) channels16 rate32 byteRate32 align16 bits16 [...]
//   "data" body: the interleaved samples
constexpr int kRiffHeaderBytes = 12;
constexpr int kChunkHeaderBytes = 8;
constexpr int kFmtBytes = 16;
constexpr int kWavHeaderBytes = 44;
constexpr int kMinWavRate = 1000;
constexpr int kMaxWavRate = 192000;
constexpr int kMaxWavChannels = 8;

uint16_t fileLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t fileLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void putFileLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putFileLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool readWholeFile(const std::string& path, int64_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        ::close(fd);
        *error = path + ": not a regular file of at most " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes->resize(done);
    return true;
}

// 44 bytes of a mono 16-bit PCM WAV header for `frames` frames.
void wavHeader(uint8_t* h, int rate, int64_t frames) {
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * 2;
    const uint32_t data32 =
        dataBytes > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : static_cast<uint32_t>(dataBytes);
    std::memcpy(h, "RIFF", 4);
    putFileLe32(h + 4, 36 + data32);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putFileLe32(h + 16, kFmtBytes);
    putFileLe16(h + 20, 1);
    putFileLe16(h + 22, 1);
    putFileLe32(h + 24, static_cast<uint32_t>(rate));
    putFileLe32(h + 28, static_cast<uint32_t>(rate) * 2);
    putFileLe16(h + 32, 2);
    putFileLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putFileLe32(h + 40, data32);
}

using PacingClock = std::chrono::steady_clock;

PacingClock::duration periodOf(uint32_t frames, double rate) {
    return std::chrono::duration_cast<PacingClock::duration>(
        std::chrono::duration<double>(frames / rate));
}

// A thread that runs one step per period on the clock until stopped, as a
// device's own clock would. Steps run with the worker's mutex held through
// the lock they are given, which they release around slow work; the stream
// guards its own state with the same mutex.
class PacedWorker {
public:
    using Step = std::function<void(std::unique_lock<std::mutex>&)>;

    ~PacedWorker() { stop(); }

    std::mutex& mutex() { return wakeMutex_; }

    void start(PacingClock::duration period, Step step) {
        std::lock_guard<std::mutex> guard(controlMutex_);
        if (thread_.joinable()) return;
        stopping_ = false;
        thread_ = std::thread([this, period, step = std::move(step)] { run(period, step); });
    }

    void stop() {
        std::lock_guard<std::mutex> guard(controlMutex_);
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> wake(wakeMutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run(PacingClock::duration period, const Step& step) {
        PacingClock::time_point due = PacingClock::now() + period;
        std::unique_lock<std::mutex> lock(wakeMutex_);
        while (!stopping_) {
            if (wake_.wait_until(lock, due, [this] { return stopping_; })) break;
            step(lock);
            due += period;
            // After a long stall the clock restarts instead of delivering a
            // burst of late blocks.
            if (PacingClock::now() - due > 50 * period) due = PacingClock::now() + period;
        }
    }

    std::mutex controlMutex_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

bool readWavFile(const std::string& path, WavSound* sound, std::string* error, int64_t maxBytes) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, maxBytes, &bytes, error)) return false;
    const int size = static_cast<int>(bytes.size());
    const uint8_t* b = bytes.data();
    if (!byte_order::fits(0, kRiffHeaderBytes, size) || std::memcmp(b, "RIFF", 4) != 0 ||
        std::memcmp(b + 8, "WAVE", 4) != 0) {
        *error = path + ": not a RIFF/WAVE file";
        return false;
    }
    int channels = 0, rate = 0, bits = 0;
    int offset = kRiffHeaderBytes;
    while (byte_order::fits(offset, kChunkHeaderBytes, size)) {
        const uint32_t length = fileLe32(b + offset + 4);
        const int body = offset + kChunkHeaderBytes;
        // A data chunk longer than the file (a recording cut short) keeps
        // what the file holds.
        const bool isData = std::memcmp(b + offset, "data", 4) == 0;
        const int available = size - body;
        if (!isData && (length > static_cast<uint32_t>(available))) break;
        const int bodyBytes =
            isData ? static_cast<int>(std::min<uint32_t>(length, static_cast<uint32_t>(available)))
                   : static_cast<int>(length);
        if (std::memcmp(b + offset, "fmt ", 4) == 0) {
            if (bodyBytes < kFmtBytes) break;
            const uint16_t tag = fileLe16(b + body);
            channels = fileLe16(b + body + 2);
            rate = static_cast<int>(fileLe32(b + body + 4));
            bits = fileLe16(b + body + 14);
            if (tag != 1 && tag != 0xFFFE) bits = 0;
        } else if (isData) {
            if (channels < 1 || channels > kMaxWavChannels || bits != 16 || rate < kMinWavRate ||
                rate > kMaxWavRate) {
                break;
            }
            const int frames = bodyBytes / (2 * channels);
            sound->rate = rate;
            sound->samples.assign(static_cast<size_t>(frames), 0);
            for (int f = 0; f < frames; ++f) {
                int sum = 0;
                for (int c = 0; c < channels; ++c) {
                    sum += static_cast<int16_t>(fileLe16(b + body + (f * channels + c) * 2));
                }
                sound->samples[static_cast<size_t>(f)] = static_cast<int16_t>(sum / channels);
            }
            return true;
        }
        const int next = body + bodyBytes + (bodyBytes & 1);
        if (next <= offset) break;
        offset = next;
    }
    *error = path + ": no 16-bit PCM data of 1 to 8 channels at 1000 to 192000 Hz";
    return false;
}

// ---- the microphone's stream ----

class FileBackend::FileInput : public InputStream {
public:
    FileInput(FileBackend* owner, double rate, uint32_t frames, InputCallback* callback)
        : owner_(owner), rate_(rate), frames_(frames), callback_(callback), block_(frames) {}
    ~FileInput() override { stop(); }

    int start() override {
        worker_.start(periodOf(frames_, rate_), [this](std::unique_lock<std::mutex>& lock) {
            lock.unlock();
            owner_->fillInput(block_.data(), static_cast<int>(frames_));
            callback_->onInput(block_.data(), static_cast<int>(frames_));
            lock.lock();
        });
        return kOk;
    }

    int stop() override {
        worker_.stop();
        return kOk;
    }

private:
    FileBackend* owner_;
    double rate_;
    uint32_t frames_;
    InputCallback* callback_;
    std::vector<int16_t> block_;  // only the worker's thread touches it
    PacedWorker worker_;
};

// ---- the loudspeaker's queue ----

class FileBackend::FileQueue : public OutputQueue {
public:
    FileQueue(FileBackend* owner, double rate, uint32_t frames, OutputCallback* callback)
        : owner_(owner), rate_(rate), frames_(frames), callback_(callback), silence_(frames, 0) {}
    ~FileQueue() override {
        stop();
        for (OutputBuffer* buffer : buffers_) {
            delete[] buffer->data;
            delete buffer;
        }
    }

    int allocateBuffer(uint32_t bytes, OutputBuffer** buffer) override {
        auto* made = new OutputBuffer;
        made->data = new uint8_t[bytes]();
        made->capacity = bytes;
        std::lock_guard<std::mutex> guard(worker_.mutex());
        buffers_.push_back(made);
        *buffer = made;
        return kOk;
    }

    int enqueue(OutputBuffer* buffer) override {
        std::lock_guard<std::mutex> guard(worker_.mutex());
        if (std::find(buffers_.begin(), buffers_.end(), buffer) == buffers_.end())
            return kErrorFailed;
        queued_.push_back(buffer);
        return kOk;
    }

    int start() override {
        worker_.start(periodOf(frames_, rate_), [this](std::unique_lock<std::mutex>& lock) {
            OutputBuffer* buffer = nullptr;
            if (!queued_.empty()) {
                buffer = queued_.front();
                queued_.pop_front();
            }
            lock.unlock();
            if (buffer != nullptr) {
                const int frames =
                    static_cast<int>(std::min(buffer->byteSize, buffer->capacity) / 2);
                owner_->writeOutput(reinterpret_cast<const int16_t*>(buffer->data), frames);
                callback_->onBufferDone(buffer);
            } else {
                owner_->writeOutput(silence_.data(), static_cast<int>(frames_));
                std::lock_guard<std::mutex> guard(owner_->mutex_);
                ++owner_->underruns_;
            }
            lock.lock();
        });
        return kOk;
    }

    int stop() override {
        worker_.stop();
        return kOk;
    }

private:
    FileBackend* owner_;
    double rate_;
    uint32_t frames_;
    OutputCallback* callback_;
    std::vector<int16_t> silence_;
    // buffers_ and queued_ are guarded by the worker's mutex.
    std::vector<OutputBuffer*> buffers_;
    std::deque<OutputBuffer*> queued_;
    PacedWorker worker_;
};

// ---- the back-end ----

FileBackend::FileBackend(const Options& options) : options_(options) {
    if (!options.inputWav.empty()) {
        std::string why;
        if (!readWavFile(options.inputWav, &input_, &why)) {
            error_ = why;
        } else {
            in_.present = true;
            in_.uid = kInputUid;
            in_.name = options.inputName;
            in_.rate = input_.rate;
            in_.bufferFrames = static_cast<uint32_t>(input_.rate / 50);
        }
    }
    if (!options.outputWav.empty()) {
        out_.present = true;
        out_.uid = kOutputUid;
        out_.name = options.outputName;
        out_.rate = options.outputRate;
        out_.bufferFrames = static_cast<uint32_t>(options.outputRate / 50);
        if (error_.empty() && !beginOutput(options.outputRate))
            error_ = options.outputWav + ": cannot be created";
    }
}

FileBackend::~FileBackend() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (outputFd_ >= 0) ::close(outputFd_);
}

bool FileBackend::beginOutput(int rate) {
    if (outputFd_ >= 0) ::close(outputFd_);
    outputFd_ = ::open(options_.outputWav.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    outputRate_ = rate;
    written_ = 0;
    if (outputFd_ < 0) return false;
    uint8_t header[kWavHeaderBytes];
    wavHeader(header, rate, 0);
    return ::pwrite(outputFd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

void FileBackend::writeOutput(const int16_t* samples, int frames) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (outputFd_ < 0 || frames <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t value = out_.muted != 0 ? 0 : samples[i];
        putFileLe16(bytes.data() + 2 * i, static_cast<uint16_t>(value));
    }
    const off_t at = kWavHeaderBytes + static_cast<off_t>(written_) * 2;
    if (::pwrite(outputFd_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
        return;
    written_ += frames;
    // The header always describes what the file holds, so a reader may open
    // it while the loudspeaker still plays.
    uint8_t header[kWavHeaderBytes];
    wavHeader(header, outputRate_, written_);
    (void)::pwrite(outputFd_, header, sizeof header, 0);
}

void FileBackend::fillInput(int16_t* out, int frames) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (int i = 0; i < frames; ++i) {
        if (inputPosition_ >= input_.samples.size()) {
            if (!options_.loopInput || input_.samples.empty()) {
                std::fill(out + i, out + frames, int16_t{0});
                break;
            }
            inputPosition_ = 0;
        }
        out[i] = input_.samples[inputPosition_++];
    }
    read_ += frames;
}

int64_t FileBackend::framesWritten() {
    std::lock_guard<std::mutex> guard(mutex_);
    return written_;
}

int64_t FileBackend::framesRead() {
    std::lock_guard<std::mutex> guard(mutex_);
    return read_;
}

int64_t FileBackend::outputUnderruns() {
    std::lock_guard<std::mutex> guard(mutex_);
    return underruns_;
}

FileBackend::Direction* FileBackend::direction(const std::string& uid, bool isInput) {
    Direction* d = isInput ? &in_ : &out_;
    if (!d->present) return nullptr;
    const char* byDefault = isInput ? kDefaultInputUid : kDefaultOutputUid;
    return uid == d->uid || uid == byDefault ? d : nullptr;
}

int FileBackend::listDevices(bool isInput, std::vector<DeviceInfo>* devices) {
    std::lock_guard<std::mutex> guard(mutex_);
    devices->clear();
    const Direction& d = isInput ? in_ : out_;
    if (!d.present) return kOk;
    DeviceInfo info;
    info.uid = d.uid;
    info.name = d.name;
    (isInput ? info.inputChannels : info.outputChannels) = 1;
    devices->push_back(info);
    return kOk;
}

int FileBackend::availableRates(const std::string& uid, bool isInput,
                                std::vector<RateRange>* ranges) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, isInput);
    if (d == nullptr) return kErrorNoDevice;
    ranges->assign(1, RateRange{d->rate, d->rate});
    return kOk;
}

int FileBackend::getNominalRate(const std::string& uid, bool isInput, double* rate) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, isInput);
    if (d == nullptr) return kErrorNoDevice;
    *rate = d->rate;
    return kOk;
}

int FileBackend::setNominalRate(const std::string& uid, bool isInput, double rate) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, isInput);
    if (d == nullptr) return kErrorNoDevice;
    return rate == d->rate ? kOk : kErrorNotSettable;
}

int FileBackend::getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, isInput);
    if (d == nullptr) return kErrorNoDevice;
    *frames = d->bufferFrames;
    return kOk;
}

int FileBackend::setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) {
    std::lock_guard<std::mutex> guard(mutex_);
    Direction* d = direction(uid, isInput);
    if (d == nullptr) return kErrorNoDevice;
    if (frames == 0) return kErrorNotSettable;
    d->bufferFrames = frames;
    return kOk;
}

int FileBackend::getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (direction(uid, isInput) == nullptr) return kErrorNoDevice;
    *channels = 1;
    return kOk;
}

int FileBackend::getManufacturer(const std::string& uid, bool isInput, std::string* text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (direction(uid, isInput) == nullptr) return kErrorNoDevice;
    *text = "File";
    return kOk;
}

int FileBackend::addPropertyListener(const std::string& uid, bool isInput, Property, uint32_t,
                                     PropertyListener*) {
    std::lock_guard<std::mutex> guard(mutex_);
    return direction(uid, isInput) == nullptr ? kErrorNoDevice : kOk;
}

int FileBackend::removePropertyListener(const std::string& uid, bool isInput, Property, uint32_t,
                                        PropertyListener*) {
    std::lock_guard<std::mutex> guard(mutex_);
    return direction(uid, isInput) == nullptr ? kErrorNoDevice : kOk;
}

int FileBackend::addDeviceListListener(DeviceListListener*) {
    return kOk;
}
int FileBackend::removeDeviceListListener(DeviceListListener*) {
    return kOk;
}

bool FileBackend::isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) {
    std::lock_guard<std::mutex> guard(mutex_);
    return direction(uid, isInput) != nullptr && element == 0;
}

int FileBackend::getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, isInput);
    if (d == nullptr || element != 0) return kErrorNoDevice;
    *scalar = d->volume;
    return kOk;
}

int FileBackend::setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) {
    std::lock_guard<std::mutex> guard(mutex_);
    Direction* d = direction(uid, isInput);
    if (d == nullptr || element != 0) return kErrorNoDevice;
    d->volume = std::clamp(scalar, 0.0f, 1.0f);
    return kOk;
}

bool FileBackend::isMuteSettable(const std::string& uid, bool isInput, uint32_t element) {
    return isVolumeSettable(uid, isInput, element);
}

int FileBackend::getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, isInput);
    if (d == nullptr || element != 0) return kErrorNoDevice;
    *muted = d->muted;
    return kOk;
}

int FileBackend::setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) {
    std::lock_guard<std::mutex> guard(mutex_);
    Direction* d = direction(uid, isInput);
    if (d == nullptr || element != 0) return kErrorNoDevice;
    d->muted = muted != 0 ? 1 : 0;
    return kOk;
}

int FileBackend::openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                           InputCallback* callback, InputStream** stream) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, true);
    if (d == nullptr) return kErrorNoDevice;
    if (rate != d->rate || framesPerCallback == 0 || callback == nullptr) return kErrorFailed;
    *stream = new FileInput(this, rate, framesPerCallback, callback);
    return kOk;
}

int FileBackend::openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                            OutputCallback* callback, OutputQueue** queue) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Direction* d = direction(uid, false);
    if (d == nullptr) return kErrorNoDevice;
    if (rate < kMinWavRate || rate > kMaxWavRate || framesPerBuffer == 0 || callback == nullptr)
        return kErrorFailed;
    // A queue at another rate starts the file again: one file holds one rate.
    if (static_cast<int>(rate) != outputRate_ && !beginOutput(static_cast<int>(rate)))
        return kErrorFailed;
    *queue = new FileQueue(this, rate, framesPerBuffer, callback);
    return kOk;
}

}  // namespace coreaudio
