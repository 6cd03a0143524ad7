/*
 * Turns the pictures of one YUV4MPEG2 file into a looping camera. Constructing the backend opens
 * the file, parses its header and records where each whole picture starts; a failure there sets
 * the error that makes ok() false, and then no camera is listed or opened. An opened device runs a
 * capture thread that waits for each picture's due time, reads it through the backend, passes it
 * to the delegate and adds to the delivery count. Header and offsets stay fixed after
 * construction, so these threads read them without a lock. Devices point back at their backend,
 * which must outlive them.
 */
#include "platform/avfoundation/Y4mBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace avfoundation {

namespace {

constexpr const char* kY4mMagic = "YUV4MPEG2";
// This bound includes the "\n", so the longest accepted line has 255 characters before it.
constexpr size_t kMaxHeaderLine = 256;
constexpr int kMaxY4mSide = 4096;
constexpr int kMaxY4mRate = 120;

// The line that starts at `at`, without its "\n"; false when no "\n" comes
// within kMaxHeaderLine bytes.
bool headerLine(const uint8_t* data, size_t size, size_t at, std::string* line, size_t* next) {
    const size_t limit = std::min(size, at + kMaxHeaderLine);
    for (size_t i = at; i < limit; ++i) {
        if (data[i] == '\n') {
            line->assign(reinterpret_cast<const char*>(data + at), i - at);
            *next = i + 1;
            return true;
        }
    }
    return false;
}

// Reads a plain decimal number from 1 to limit; signs, spaces and empty text are refused. On
// failure *value keeps what it held.
bool parsePositive(const std::string& text, int limit, int* value) {
    // Nine digits at most keep v within an int: 999999999 fits, while ten digits could overflow
    // before the limit is checked.
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > limit) return false;
    *value = v;
    return true;
}

// The one camera of a Y4mBackend. Two mutexes split its state: threadMutex_ covers starting and
// stopping, delegateMutex_ the delegate and the calls into it. The loop releases threadMutex_
// before it calls the delegate, so a delegate may call stopRunning from within onFrame.
class Y4mCaptureDevice : public CaptureDevice {
public:
    Y4mCaptureDevice(Y4mBackend* owner, const DeviceInfo& info) : owner_(owner), info_(info) {}
    ~Y4mCaptureDevice() override {
        stopRunning();
        // Joined without threadMutex_, because the loop must take that mutex again to see the stop
        // request and finish.
        if (thread_.joinable()) thread_.join();
    }

    DeviceInfo info() override { return info_; }
    // Waits for a notice in progress, so once this returns the previous delegate gets no further
    // calls.
    void setDelegate(SessionDelegate* delegate) override {
        std::lock_guard<std::mutex> guard(delegateMutex_);
        delegate_ = delegate;
    }
    std::vector<uint32_t> availablePixelTypes() override { return {kPixelTypeNV12}; }
    std::vector<DeviceFormat> formats(uint32_t pixelType) override {
        if (pixelType != kPixelTypeNV12) return {};
        const double rate = owner_->frameRate();
        DeviceFormat format;
        format.width = owner_->width();
        format.height = owner_->height();
        // The range is a single point, as the file has one rate. The duration is in nanoseconds,
        // cut to a whole number: 25 a second gives 40000000, 30 gives 33333333. The division
        // relies on openDevice refusing a backend without a valid header.
        format.frameRateRanges = {FrameRateRange{rate, rate, static_cast<int64_t>(1e9 / rate)}};
        return {format};
    }
    int activeFormatIndex(uint32_t pixelType) override {
        return pixelType == kPixelTypeNV12 ? 0 : -1;
    }
    int lockForConfiguration(std::string*) override { return kOk; }
    void unlockForConfiguration() override {}
    int setActiveFormat(uint32_t pixelType, int index) override {
        return pixelType == kPixelTypeNV12 && index == 0 ? kOk : kErrorBadArgument;
    }
    // The file sets the pace; other durations are taken and ignored.
    int setActiveFrameDuration(int64_t durationNs) override {
        return durationNs > 0 ? kOk : kErrorBadArgument;
    }
    // Pictures are delivered at the file's own size, so a request that would need scaling is
    // refused.
    int setOutputSettings(uint32_t pixelType, int width, int height) override {
        return pixelType == kPixelTypeNV12 && width == owner_->width() && height == owner_->height()
                   ? kOk
                   : kErrorBadArgument;
    }

    int startRunning() override {
        std::lock_guard<std::mutex> guard(threadMutex_);
        if (running_) return kOk;
        // A finished loop clears running_ but leaves its thread joinable, and assigning over a
        // joinable std::thread ends the process. The join also lets the previous run's
        // onSessionStop finish before a new onSessionStart.
        if (thread_.joinable()) thread_.join();
        running_ = true;
        stopRequested_ = false;
        thread_ = std::thread([this] { captureLoop(); });
        return kOk;
    }

    // Asks the loop to end and returns without waiting for it; onSessionStop comes later, from the
    // capture thread. The flag is set under the mutex the loop waits with, so the wake-up cannot
    // be missed.
    void stopRunning() override {
        std::lock_guard<std::mutex> guard(threadMutex_);
        if (!running_) return;
        stopRequested_ = true;
        wake_.notify_all();
    }

private:
    void notify(void (SessionDelegate::*notice)()) {
        std::lock_guard<std::mutex> guard(delegateMutex_);
        if (delegate_ != nullptr) (delegate_->*notice)();
    }

    void captureLoop() {
        notify(&SessionDelegate::onSessionStart);
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / owner_->frameRate()));
        const int w = owner_->width();
        const int h = owner_->height();
        // The first picture is due at once, and each start begins again at picture 0.
        auto due = Clock::now();
        int index = 0;
        std::unique_lock<std::mutex> lock(threadMutex_);
        while (!stopRequested_) {
            if (wake_.wait_until(lock, due, [this] { return stopRequested_; })) break;
            // Reading and delivering run unlocked, so stopRunning need not wait for a slow read or
            // delegate.
            lock.unlock();
            if (owner_->frameCount() > 0 && owner_->readFrameNv12(index, &nv12_, &chroma_)) {
                const std::vector<uint8_t>& nv12 = nv12_;
                CapturedFrame frame;
                frame.pixelType = kPixelTypeNV12;
                frame.planar = true;
                frame.planeCount = 2;
                // The planes point into nv12_, which the next read overwrites, so a delegate must
                // copy whatever it keeps after onFrame returns.
                frame.planes[0] = FramePlane{nv12.data(), w, h, w};
                // Chroma follows the luma directly: at 640x480 it starts at byte 307200. A row
                // holds w / 2 pairs of two bytes, so its stride is w again.
                frame.planes[1] =
                    FramePlane{nv12.data() + static_cast<size_t>(w) * h, w / 2, h / 2, w};
                frame.width = w;
                frame.height = h;
                frame.dataSize = nv12.size();
                {
                    std::lock_guard<std::mutex> guard(delegateMutex_);
                    if (delegate_ != nullptr) delegate_->onFrame(frame);
                }
                owner_->countDelivered();
            }
            // The index moves on even when the read failed, so an unreadable picture costs its
            // turn and the loop goes on. With three pictures the order is 0, 1, 2, 0.
            if (owner_->frameCount() > 0) index = (index + 1) % owner_->frameCount();
            lock.lock();
            // Adding to the due time, not to the current time, keeps small delays from building
            // up; a late loop catches up by delivering without a wait.
            due += period;
            // More than 50 periods behind (2 seconds at 25 a second), the missed turns are dropped
            // instead of being delivered in one burst.
            if (Clock::now() - due > 50 * period) due = Clock::now() + period;
        }
        running_ = false;
        lock.unlock();
        notify(&SessionDelegate::onSessionStop);
    }

    Y4mBackend* owner_;
    DeviceInfo info_;
    std::mutex delegateMutex_;  // held while any notice runs
    SessionDelegate* delegate_ = nullptr;
    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool stopRequested_ = false;
    std::thread thread_;
    // The picture being delivered, read from the file at its turn.
    std::vector<uint8_t> nv12_;
    std::vector<uint8_t> chroma_;
};

}  // namespace

// Parses the header at the start of data. *error must be empty on entry, since any text in it
// after a tag counts as that tag's failure. *header is written on success alone.
bool parseY4mHeader(const uint8_t* data, size_t size, Y4mHeader* header, std::string* error) {
    std::string line;
    size_t next = 0;
    if (!headerLine(data, size, 0, &line, &next) ||
        line.compare(0, std::strlen(kY4mMagic), kY4mMagic) != 0) {
        *error = "not a YUV4MPEG2 stream";
        return false;
    }
    Y4mHeader h;
    // Stands when the header has no C tag.
    std::string colour = "420jpeg";
    size_t at = std::strlen(kY4mMagic);
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string tag = line.substr(at, end - at);
        at = end;
        const std::string value = tag.substr(1);
        switch (tag[0]) {
            case 'W':
                if (!parsePositive(value, kMaxY4mSide, &h.width)) *error = "bad width " + value;
                break;
            case 'H':
                if (!parsePositive(value, kMaxY4mSide, &h.height)) *error = "bad height " + value;
                break;
            case 'F': {
                // The rate is a fraction, so 30000:1001 gives about 29.97. Both parts must be at
                // least 1, which rules out a zero denominator.
                const size_t colon = value.find(':');
                if (colon == std::string::npos ||
                    !parsePositive(value.substr(0, colon), 1000000, &h.rateNumerator) ||
                    !parsePositive(value.substr(colon + 1), 1000000, &h.rateDenominator)) {
                    *error = "bad frame rate " + value;
                }
                break;
            }
            case 'C':
                colour = value;
                break;
            default:
                break;  // interlacing, aspect and extensions change nothing here
        }
        if (!error->empty()) return false;
    }
    // Missing tags leave 0 and fail here too. The OR has its lowest bit set if either side is odd:
    // 640x481 is refused. Even sides let the chroma planes halve exactly.
    if (h.width < 2 || h.height < 2 || (h.width | h.height) & 1) {
        *error = "the size must be even and given";
        return false;
    }
    // parsePositive does not store 0, so a zero numerator means there was no F tag.
    if (h.rateNumerator == 0) {
        *error = "no frame rate";
        return false;
    }
    const double rate = static_cast<double>(h.rateNumerator) / h.rateDenominator;
    if (rate < 1.0 || rate > kMaxY4mRate) {
        *error = "frame rate outside 1 to 120";
        return false;
    }
    if (colour != "420jpeg" && colour != "420mpeg2" && colour != "420paldv" && colour != "420") {
        *error = "colour space " + colour + " is not 4:2:0";
        return false;
    }
    h.firstFrame = next;
    *header = h;
    return true;
}

Y4mBackend::Y4mBackend(const std::string& path, const std::string& name, int64_t maxBytes)
    : name_(name) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        error_ = path + ": cannot be read (missing, not a file or too large)";
        return;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    std::vector<uint8_t> head(std::min(size, kMaxHeaderLine));
    std::string why;
    if (!readAt(0, head.data(), head.size()) ||
        !parseY4mHeader(head.data(), head.size(), &header_, &why)) {
        error_ = path + ": " + (why.empty() ? std::string("cannot be read") : why);
        return;
    }
    // Only where each picture starts is kept: the pictures are read as they
    // are delivered, so a long clip costs its index, not its size in memory.
    const size_t luma = static_cast<size_t>(header_.width) * static_cast<size_t>(header_.height);
    // One luma byte per pixel plus two quarter-size planes: 640x480 takes 307200 + 2 * 76800 =
    // 460800 bytes.
    pictureBytes_ = luma + 2 * (luma / 4);
    size_t at = header_.firstFrame;
    while (at < size) {
        // No larger than head, which was sized from the whole file with the same cap, so the
        // buffer can be reused for each frame line.
        const size_t lineBytes = std::min(size - at, kMaxHeaderLine);
        if (!readAt(at, head.data(), lineBytes)) break;
        std::string line;
        size_t next = 0;
        if (!headerLine(head.data(), lineBytes, 0, &line, &next) ||
            line.compare(0, 5, "FRAME") != 0)
            break;
        const size_t picture = at + next;
        // The frame line was found inside the file, so picture is at most size and the unsigned
        // subtraction cannot wrap. A cut-off picture ends the index; those before it stay usable.
        if (size - picture < pictureBytes_) break;
        pictureOffsets_.push_back(picture);
        at = picture + pictureBytes_;
    }
    if (pictureOffsets_.empty()) error_ = path + ": no whole picture";
}

Y4mBackend::~Y4mBackend() {
    if (fd_ >= 0) ::close(fd_);
}

// Fills all the bytes or returns false. pread may return fewer than asked, hence the loop; 0 (end
// of file) and -1 (error) both fail. It leaves the descriptor's file position alone, so concurrent
// readers do not disturb each other.
bool Y4mBackend::readAt(size_t offset, uint8_t* into, size_t bytes) const {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n =
            ::pread(fd_, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Y4mBackend::readFrameNv12(int index, std::vector<uint8_t>* nv12,
                               std::vector<uint8_t>* chroma) const {
    if (index < 0 || index >= frameCount()) return false;
    const size_t luma = static_cast<size_t>(header_.width) * static_cast<size_t>(header_.height);
    const size_t quarter = luma / 4;
    nv12->resize(pictureBytes_);
    chroma->resize(2 * quarter);
    const size_t at = pictureOffsets_[static_cast<size_t>(index)];
    // Luma goes straight to its final place; chroma needs the scratch buffer because its planes
    // must be interleaved. After a failed read nv12 may hold a mix of old and new bytes.
    if (!readAt(at, nv12->data(), luma) || !readAt(at + luma, chroma->data(), 2 * quarter))
        return false;
    const uint8_t* u = chroma->data();
    const uint8_t* v = u + quarter;
    uint8_t* uv = nv12->data() + luma;
    // U comes first in each pair: U samples 1, 2 and V samples 5, 6 become 1, 5, 2, 6.
    for (size_t i = 0; i < quarter; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
    return true;
}

// Gives 0 while no header has been accepted, so callers that divide by it need ok() first.
double Y4mBackend::frameRate() const {
    return header_.rateDenominator > 0
               ? static_cast<double>(header_.rateNumerator) / header_.rateDenominator
               : 0.0;
}

int64_t Y4mBackend::framesDelivered() {
    std::lock_guard<std::mutex> guard(mutex_);
    return delivered_;
}

// Called from capture threads while framesDelivered may be read from another, hence the mutex.
void Y4mBackend::countDelivered() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++delivered_;
}

int Y4mBackend::listDevices(std::vector<DeviceInfo>* devices, int* defaultIndex) {
    devices->clear();
    *defaultIndex = -1;
    // An unusable file is reported as an empty list with default index -1, not as a failed call;
    // error() holds the reason.
    if (!ok()) return kOk;
    DeviceInfo info;
    info.uniqueId = kUniqueId;
    info.localizedName = name_;
    info.modelId = "YUV4MPEG2 file";
    info.transportType = kTransportVirtual;
    devices->push_back(info);
    *defaultIndex = 0;
    return kOk;
}

int Y4mBackend::openDevice(const std::string& uniqueId, std::unique_ptr<CaptureDevice>* device,
                           std::string* error) {
    if (!ok() || uniqueId != kUniqueId) {
        if (error != nullptr) *error = "no such camera";
        return kErrorNoDevice;
    }
    std::vector<DeviceInfo> devices;
    int defaultIndex = -1;
    // With ok() checked above, the list has exactly one entry, so front() is valid.
    listDevices(&devices, &defaultIndex);
    *device = std::make_unique<Y4mCaptureDevice>(this, devices.front());
    return kOk;
}

}  // namespace avfoundation
