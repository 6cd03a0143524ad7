#include "platform/avfoundation/FakeBackend.h"

#include <algorithm>
#include <chrono>

namespace avfoundation {

FakeBackend::~FakeBackend() = default;

int FakeBackend::listDevices(std::vector<DeviceInfo>* list, int* defaultPosition) {
    list->clear();
    for (const Device& d : devices) list->push_back(d.info);
    *defaultPosition = defaultIndex;
    return kOk;
}

int FakeBackend::openDevice(const std::string& uniqueId, std::unique_ptr<CaptureDevice>* device,
                            std::string* error) {
    for (const Device& d : devices) {
        if (d.info.uniqueId != uniqueId) continue;
        if (!d.openError.empty()) {
            *error = d.openError;
            return kErrorFailed;
        }
        auto* fake = new FakeCaptureDevice(this, d);
        device->reset(fake);
        std::lock_guard<std::mutex> guard(mutex_);
        opened_.push_back(fake);
        return kOk;
    }
    *error = "no device " + uniqueId;
    return kErrorNoDevice;
}

FakeCaptureDevice* FakeBackend::opened(const std::string& uniqueId) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
        if ((*it)->info().uniqueId == uniqueId) return *it;
    }
    return nullptr;
}

void FakeBackend::forget(FakeCaptureDevice* device) {
    std::lock_guard<std::mutex> guard(mutex_);
    opened_.erase(std::remove(opened_.begin(), opened_.end(), device), opened_.end());
}

FakeFrame FakeFrame::packed(uint32_t pixelType, int width, int height, int bytesPerRow,
                            int bytesPerPixel) {
    FakeFrame f;
    f.bytes.assign(static_cast<size_t>(bytesPerRow) * height, 0xEE);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width * bytesPerPixel; ++c)
            f.bytes[static_cast<size_t>(r) * bytesPerRow + c] = pattern(0, r, c);
    }
    f.frame.pixelType = pixelType;
    f.frame.base = f.bytes.data();
    f.frame.width = width;
    f.frame.height = height;
    f.frame.bytesPerRow = bytesPerRow;
    f.frame.dataSize = f.bytes.size();
    return f;
}

FakeFrame FakeFrame::nv12(int width, int height, int bytesPerRow, int gap) {
    FakeFrame f;
    const size_t luma = static_cast<size_t>(bytesPerRow) * height;
    const size_t chroma = static_cast<size_t>(bytesPerRow) * (height / 2);
    f.bytes.assign(luma + gap + chroma, 0xEE);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c)
            f.bytes[static_cast<size_t>(r) * bytesPerRow + c] = pattern(0, r, c);
    }
    for (int r = 0; r < height / 2; ++r) {
        for (int c = 0; c < width; ++c)
            f.bytes[luma + gap + static_cast<size_t>(r) * bytesPerRow + c] = pattern(1, r, c);
    }
    f.frame.pixelType = kPixelTypeNV12;
    f.frame.planar = true;
    f.frame.planeCount = 2;
    f.frame.planes[0] = {f.bytes.data(), width, height, bytesPerRow};
    f.frame.planes[1] = {f.bytes.data() + luma + gap, width / 2, height / 2, bytesPerRow};
    f.frame.width = width;
    f.frame.height = height;
    f.frame.dataSize = f.bytes.size();
    return f;
}

FakeCaptureDevice::FakeCaptureDevice(FakeBackend* owner, const FakeBackend::Device& script)
    : owner_(owner), script_(script) {
    activeIndex = script.activeFormat;
}

FakeCaptureDevice::~FakeCaptureDevice() {
    stopRunning();
    joinThread();
    owner_->forget(this);
}

DeviceInfo FakeCaptureDevice::info() {
    return script_.info;
}

void FakeCaptureDevice::setDelegate(SessionDelegate* delegate) {
    std::lock_guard<std::mutex> guard(delegateMutex_);
    delegate_ = delegate;
}

std::vector<uint32_t> FakeCaptureDevice::availablePixelTypes() {
    return script_.pixelTypes;
}

std::vector<DeviceFormat> FakeCaptureDevice::formats(uint32_t) {
    return script_.formats;
}

int FakeCaptureDevice::activeFormatIndex(uint32_t) {
    return activeIndex;
}

int FakeCaptureDevice::lockForConfiguration(std::string* error) {
    if (!script_.lockError.empty()) {
        *error = script_.lockError;
        return kErrorBusy;
    }
    ++locks;
    return kOk;
}

void FakeCaptureDevice::unlockForConfiguration() {
    ++unlocks;
}

int FakeCaptureDevice::setActiveFormat(uint32_t, int index) {
    if (index < 0 || index >= static_cast<int>(script_.formats.size())) return kErrorBadArgument;
    activeIndex = index;
    return kOk;
}

int FakeCaptureDevice::setActiveFrameDuration(int64_t durationNs) {
    frameDurationNs = durationNs;
    return kOk;
}

int FakeCaptureDevice::setOutputSettings(uint32_t pixelType, int width, int height) {
    outputPixelType = pixelType;
    outputWidth = width;
    outputHeight = height;
    return kOk;
}

int FakeCaptureDevice::startRunning() {
    joinThread();
    {
        std::lock_guard<std::mutex> guard(threadMutex_);
        stopRequested_ = false;
        running_ = true;
    }
    ++starts;
    thread_ = std::thread([this] { captureLoop(); });
    return kOk;
}

void FakeCaptureDevice::stopRunning() {
    std::lock_guard<std::mutex> guard(threadMutex_);
    if (!running_) return;
    ++stops;
    stopRequested_ = true;
    wake_.notify_all();
}

void FakeCaptureDevice::loadFrame(const FakeFrame& frame) {
    std::lock_guard<std::mutex> guard(threadMutex_);
    loaded_ = frame;
    // The views point into the copy's own bytes.
    const ptrdiff_t shift = loaded_.bytes.data() - frame.bytes.data();
    if (loaded_.frame.base != nullptr) loaded_.frame.base += shift;
    for (int p = 0; p < loaded_.frame.planeCount; ++p) loaded_.frame.planes[p].base += shift;
    hasFrame_ = true;
}

void FakeCaptureDevice::deliver(const CapturedFrame& frame) {
    std::lock_guard<std::mutex> guard(delegateMutex_);
    if (delegate_ != nullptr) delegate_->onFrame(frame);
    ++framesDelivered;
}

void FakeCaptureDevice::unplug() {
    std::lock_guard<std::mutex> guard(delegateMutex_);
    if (delegate_ != nullptr) delegate_->onDisconnected();
}

void FakeCaptureDevice::captureLoop() {
    {
        std::lock_guard<std::mutex> guard(delegateMutex_);
        if (delegate_ != nullptr) delegate_->onSessionStart();
    }
    std::unique_lock<std::mutex> lock(threadMutex_);
    while (!stopRequested_) {
        if (hasFrame_) {
            lock.unlock();
            deliver(loaded_.frame);
            lock.lock();
        }
        wake_.wait_for(lock, std::chrono::milliseconds(1));
    }
    running_ = false;
    lock.unlock();
    if (script_.reportsStop) {
        std::lock_guard<std::mutex> guard(delegateMutex_);
        if (delegate_ != nullptr) delegate_->onSessionStop();
    }
}

void FakeCaptureDevice::joinThread() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace avfoundation
