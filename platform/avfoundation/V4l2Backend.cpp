#include "platform/avfoundation/V4l2Backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/avfoundation/UdevMonitor.h"

namespace avfoundation {

namespace {

constexpr int kStreamingBuffers = 4;
constexpr int kPollSliceMs = 200;

int retryIoctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

std::string readSysfsLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device folder above a video node's interface, or "".
std::string usbDeviceFolder(const std::string& nodeName) {
    char resolved[PATH_MAX];
    const std::string link = "/sys/class/video4linux/" + nodeName + "/device";
    if (realpath(link.c_str(), resolved) == nullptr) return "";
    std::string path = resolved;
    // The interface folder is "<port path>:<config>.<interface>".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.find(':', slash) == std::string::npos) return "";
    path.resize(slash);
    if (readSysfsLine(path + "/idVendor").empty()) return "";
    return path;
}

struct NodeIdentity {
    std::string path;
    DeviceInfo info;
};

bool identifyNode(const std::string& nodeName, NodeIdentity* out) {
    const std::string path = "/dev/" + nodeName;
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability caps{};
    const bool ok = retryIoctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    close(fd);
    if (!ok) return false;
    const uint32_t deviceCaps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((deviceCaps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (deviceCaps & V4L2_CAP_STREAMING) == 0)
        return false;
    const std::string busInfo(
        reinterpret_cast<const char*>(caps.bus_info),
        strnlen(reinterpret_cast<const char*>(caps.bus_info), sizeof caps.bus_info));
    out->path = path;
    out->info.localizedName.assign(
        reinterpret_cast<const char*>(caps.card),
        strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
    const std::string usb = usbDeviceFolder(nodeName);
    const uint32_t location =
        usb.empty() ? 0 : usbLocationFromPortPath(usb.substr(usb.rfind('/') + 1));
    if (location != 0) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "0x%08x", location);
        out->info.uniqueId = std::string(prefix) + ":" + busInfo;
        const long vendor = std::strtol(readSysfsLine(usb + "/idVendor").c_str(), nullptr, 16);
        const long product = std::strtol(readSysfsLine(usb + "/idProduct").c_str(), nullptr, 16);
        out->info.modelId = "UVC Camera VendorID_" + std::to_string(vendor) + " ProductID_" +
                            std::to_string(product);
        out->info.transportType = kTransportUSB;
    } else {
        out->info.uniqueId = busInfo;
        out->info.modelId.assign(
            reinterpret_cast<const char*>(caps.driver),
            strnlen(reinterpret_cast<const char*>(caps.driver), sizeof caps.driver));
        out->info.transportType =
            busInfo.rfind("platform:", 0) == 0 ? kTransportVirtual : kTransportBuiltIn;
    }
    return true;
}

std::vector<NodeIdentity> scanNodes() {
    std::vector<std::pair<int, std::string>> names;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "video", 5) != 0) continue;
            char* end = nullptr;
            const long number = std::strtol(entry->d_name + 5, &end, 10);
            if (end == entry->d_name + 5 || *end != '\0') continue;
            names.emplace_back(static_cast<int>(number), entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<NodeIdentity> nodes;
    for (const auto& [number, name] : names) {
        NodeIdentity node;
        if (identifyNode(name, &node)) nodes.push_back(node);
    }
    return nodes;
}

// True for udev's removal of the device node at path (the testbed of the
// tests gives no node name: the kernel name then stands for it).
bool isRemovalOf(udev_device* device, const std::string& path) {
    const char* action = udev_device_get_action(device);
    if (action == nullptr || std::strcmp(action, "remove") != 0) return false;
    const char* node = udev_device_get_devnode(device);
    const char* sysname = udev_device_get_sysname(device);
    if (node != nullptr) return path == node;
    return sysname != nullptr && path == "/dev/" + std::string(sysname);
}

class V4l2CaptureDevice : public CaptureDevice {
public:
    V4l2CaptureDevice(int fd, std::string path, const DeviceInfo& identity,
                      std::shared_ptr<UdevMonitor> presence)
        : fd_(fd), path_(std::move(path)), info_(identity), presence_(std::move(presence)) {
        stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // An unplugged camera is heard even while it does not capture (the
        // capture loop sees it only through its failing node).
        if (presence_ != nullptr) {
            presenceWatch_ = presence_->watch([this](udev_device* device) {
                if (isRemovalOf(device, path_)) reportUnplugged();
            });
        }
    }
    ~V4l2CaptureDevice() override {
        if (presence_ != nullptr) presence_->unwatch(presenceWatch_);
        stopRunning();
        if (thread_.joinable()) thread_.join();
        releaseBuffers();
        if (stopEvent_ >= 0) close(stopEvent_);
        close(fd_);
    }

    DeviceInfo info() override {
        DeviceInfo info = info_;
        info.connected = !unplugged_;
        return info;
    }

    void setDelegate(SessionDelegate* delegate) override {
        std::lock_guard<std::mutex> guard(delegateMutex_);
        delegate_ = delegate;
    }

    std::vector<uint32_t> availablePixelTypes() override {
        std::vector<uint32_t> types;
        for (uint32_t i = 0;; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (retryIoctl(fd_, VIDIOC_ENUM_FMT, &desc) != 0) break;
            const uint32_t type = pixelTypeFromV4l2(desc.pixelformat);
            // Formats we have no code for are listed by their V4L2 code, which
            // maps to no pixel format and is skipped by the capturer's rule.
            types.push_back(type != 0 ? type : desc.pixelformat);
        }
        return types;
    }

    std::vector<DeviceFormat> formats(uint32_t pixelType) override {
        std::vector<DeviceFormat> list;
        const uint32_t v4l2 = v4l2FromPixelType(pixelType);
        if (v4l2 == 0) return list;
        for (uint32_t i = 0;; ++i) {
            v4l2_frmsizeenum size{};
            size.index = i;
            size.pixel_format = v4l2;
            if (retryIoctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                list.push_back(withRates(v4l2, static_cast<int>(size.discrete.width),
                                         static_cast<int>(size.discrete.height)));
            } else {
                // Stepwise sizes: the largest and the smallest stand for the range.
                list.push_back(withRates(v4l2, static_cast<int>(size.stepwise.max_width),
                                         static_cast<int>(size.stepwise.max_height)));
                list.push_back(withRates(v4l2, static_cast<int>(size.stepwise.min_width),
                                         static_cast<int>(size.stepwise.min_height)));
                break;
            }
        }
        return list;
    }

    int activeFormatIndex(uint32_t pixelType) override {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryIoctl(fd_, VIDIOC_G_FMT, &format) != 0) return -1;
        if (format.fmt.pix.pixelformat != v4l2FromPixelType(pixelType)) return -1;
        const std::vector<DeviceFormat> list = formats(pixelType);
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].width == static_cast<int>(format.fmt.pix.width) &&
                list[i].height == static_cast<int>(format.fmt.pix.height))
                return static_cast<int>(i);
        }
        return -1;
    }

    int lockForConfiguration(std::string* error) override {
        if (!configMutex_.try_lock()) {
            *error = "the device is being configured";
            return kErrorBusy;
        }
        return kOk;
    }
    void unlockForConfiguration() override { configMutex_.unlock(); }

    int setActiveFormat(uint32_t pixelType, int index) override {
        const std::vector<DeviceFormat> list = formats(pixelType);
        if (index < 0 || index >= static_cast<int>(list.size())) return kErrorBadArgument;
        return applyFormat(pixelType, list[index].width, list[index].height);
    }

    int setActiveFrameDuration(int64_t durationNs) override {
        if (durationNs <= 0) return kErrorBadArgument;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The interval as a fraction of microseconds keeps 33.333 ms exact enough.
        parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>((durationNs + 500) / 1000);
        parm.parm.capture.timeperframe.denominator = 1000000;
        return retryIoctl(fd_, VIDIOC_S_PARM, &parm) == 0 ? kOk : kErrorFailed;
    }

    int setOutputSettings(uint32_t pixelType, int width, int height) override {
        return applyFormat(pixelType, width, height);
    }

    int startRunning() override {
        if (thread_.joinable()) thread_.join();
        if (allocateBuffers() != kOk) return kErrorFailed;
        for (size_t i = 0; i < buffers_.size(); ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = static_cast<uint32_t>(i);
            if (retryIoctl(fd_, VIDIOC_QBUF, &buffer) != 0) return kErrorFailed;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryIoctl(fd_, VIDIOC_STREAMON, &type) != 0) return kErrorFailed;
        uint64_t drain;
        while (read(stopEvent_, &drain, sizeof drain) > 0) {
        }
        running_ = true;
        thread_ = std::thread([this] { captureLoop(); });
        return kOk;
    }

    void stopRunning() override {
        if (!running_.exchange(false)) return;
        const uint64_t one = 1;
        if (write(stopEvent_, &one, sizeof one) < 0) {
            // The loop also ends at its next poll slice.
        }
    }

private:
    DeviceFormat withRates(uint32_t v4l2, int width, int height) {
        DeviceFormat format;
        format.width = width;
        format.height = height;
        for (uint32_t i = 0;; ++i) {
            v4l2_frmivalenum interval{};
            interval.index = i;
            interval.pixel_format = v4l2;
            interval.width = static_cast<uint32_t>(width);
            interval.height = static_cast<uint32_t>(height);
            if (retryIoctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
            if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                if (interval.discrete.numerator == 0 || interval.discrete.denominator == 0)
                    continue;
                const double rate = static_cast<double>(interval.discrete.denominator) /
                                    interval.discrete.numerator;
                format.frameRateRanges.push_back(
                    {rate, rate,
                     static_cast<int64_t>(1e9 * interval.discrete.numerator /
                                          interval.discrete.denominator)});
            } else {
                const v4l2_fract fastest = interval.stepwise.min;
                const v4l2_fract slowest = interval.stepwise.max;
                if (fastest.numerator == 0 || slowest.numerator == 0) break;
                format.frameRateRanges.push_back(
                    {static_cast<double>(slowest.denominator) / slowest.numerator,
                     static_cast<double>(fastest.denominator) / fastest.numerator,
                     static_cast<int64_t>(1e9 * fastest.numerator / fastest.denominator)});
                break;
            }
        }
        return format;
    }

    int applyFormat(uint32_t pixelType, int width, int height) {
        if (running_) return kErrorBusy;
        releaseBuffers();
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(width);
        format.fmt.pix.height = static_cast<uint32_t>(height);
        format.fmt.pix.pixelformat = v4l2FromPixelType(pixelType);
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (format.fmt.pix.pixelformat == 0 || retryIoctl(fd_, VIDIOC_S_FMT, &format) != 0)
            return kErrorFailed;
        current_ = format.fmt.pix;
        return kOk;
    }

    int allocateBuffers() {
        if (!buffers_.empty()) return kOk;
        if (current_.pixelformat == 0) {
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (retryIoctl(fd_, VIDIOC_G_FMT, &format) != 0) return kErrorFailed;
            current_ = format.fmt.pix;
        }
        v4l2_requestbuffers request{};
        request.count = kStreamingBuffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (retryIoctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
            return kErrorFailed;
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (retryIoctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return kErrorFailed;
            void* data = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                              buffer.m.offset);
            if (data == MAP_FAILED) return kErrorFailed;
            buffers_.push_back({static_cast<uint8_t*>(data), buffer.length});
        }
        return kOk;
    }

    void releaseBuffers() {
        for (const Mapped& m : buffers_) munmap(m.data, m.length);
        if (!buffers_.empty()) {
            v4l2_requestbuffers request{};
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            retryIoctl(fd_, VIDIOC_REQBUFS, &request);
        }
        buffers_.clear();
    }

    // Both the udev monitor and a failing capture loop report an unplugged
    // camera; the delegate hears it once.
    void reportUnplugged() {
        if (unplugged_.exchange(true)) return;
        notify([](SessionDelegate* d) { d->onDisconnected(); });
    }

    void notify(void (*call)(SessionDelegate*)) {
        std::lock_guard<std::mutex> guard(delegateMutex_);
        if (delegate_ != nullptr) call(delegate_);
    }

    void deliver(const v4l2_buffer& buffer) {
        const Mapped& m = buffers_[buffer.index];
        CapturedFrame frame;
        frame.pixelType = pixelTypeFromV4l2(current_.pixelformat);
        frame.width = static_cast<int>(current_.width);
        frame.height = static_cast<int>(current_.height);
        frame.bytesPerRow = static_cast<int>(current_.bytesperline);
        frame.base = m.data;
        frame.dataSize = std::min<size_t>(buffer.bytesused, m.length);
        frame.valid = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0;
        if (current_.pixelformat == V4L2_PIX_FMT_NV12) {
            const size_t luma = static_cast<size_t>(frame.bytesPerRow) * frame.height;
            frame.planar = true;
            frame.planeCount = 2;
            frame.planes[0] = {m.data, frame.width, frame.height, frame.bytesPerRow};
            frame.planes[1] = {m.data + luma, frame.width / 2, frame.height / 2, frame.bytesPerRow};
            frame.ready =
                luma + static_cast<size_t>(frame.bytesPerRow) * (frame.height / 2) <= m.length;
        } else if (frame.pixelType != kPixelTypeMJPG) {
            frame.ready = static_cast<size_t>(frame.bytesPerRow) * frame.height <= m.length;
        }
        std::lock_guard<std::mutex> guard(delegateMutex_);
        if (delegate_ != nullptr) delegate_->onFrame(frame);
    }

    void captureLoop() {
        notify([](SessionDelegate* d) { d->onSessionStart(); });
        bool unplugged = false;
        while (running_) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
            const int ready = poll(fds, 2, kPollSliceMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (fds[1].revents & POLLIN) != 0) break;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                unplugged = true;
                break;
            }
            if ((fds[0].revents & POLLIN) == 0) continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (retryIoctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
                if (errno == EAGAIN) continue;
                unplugged = errno == ENODEV;
                if (!unplugged) {
                    const std::string reason = std::strerror(errno);
                    std::lock_guard<std::mutex> guard(delegateMutex_);
                    if (delegate_ != nullptr)
                        delegate_->onSessionError("The camera stopped delivering frames.", reason);
                }
                break;
            }
            if (buffer.index < buffers_.size()) deliver(buffer);
            retryIoctl(fd_, VIDIOC_QBUF, &buffer);
        }
        running_ = false;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        retryIoctl(fd_, VIDIOC_STREAMOFF, &type);
        if (unplugged) reportUnplugged();
        notify([](SessionDelegate* d) { d->onSessionStop(); });
    }

    struct Mapped {
        uint8_t* data;
        size_t length;
    };

    const int fd_;
    const std::string path_;
    const DeviceInfo info_;
    const std::shared_ptr<UdevMonitor> presence_;
    int presenceWatch_ = 0;
    std::atomic<bool> unplugged_{false};
    int stopEvent_ = -1;
    std::mutex delegateMutex_;
    SessionDelegate* delegate_ = nullptr;
    std::mutex configMutex_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    v4l2_pix_format current_{};
    std::vector<Mapped> buffers_;
};

class V4l2Backend : public Backend {
public:
    int listDevices(std::vector<DeviceInfo>* devices, int* defaultIndex) override {
        devices->clear();
        for (const NodeIdentity& node : scanNodes()) devices->push_back(node.info);
        *defaultIndex = devices->empty() ? -1 : 0;
        return kOk;
    }

    int openDevice(const std::string& uniqueId, std::unique_ptr<CaptureDevice>* device,
                   std::string* error) override {
        for (const NodeIdentity& node : scanNodes()) {
            if (node.info.uniqueId != uniqueId) continue;
            const int fd = open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                *error = node.path + ": " + std::strerror(errno);
                return errno == EBUSY ? kErrorBusy : kErrorFailed;
            }
            *device = adoptV4l2Node(fd, node.path, node.info, presence_);
            return kOk;
        }
        *error = "no camera with the id " + uniqueId;
        return kErrorNoDevice;
    }

private:
    // Shared with the devices, which may outlive the back-end.
    const std::shared_ptr<UdevMonitor> presence_ = std::make_shared<UdevMonitor>("video4linux");
};

}  // namespace

bool identifyCameraNode(const std::string& path, DeviceInfo* info, std::string* error) {
    constexpr const char* kDevFolder = "/dev/";
    const size_t folder = std::strlen(kDevFolder);
    const std::string name = path.rfind(kDevFolder, 0) == 0 ? path.substr(folder) : std::string();
    // Only nodes directly in /dev: the sysfs look-ups go by the node's name.
    if (name.empty() || name.find('/') != std::string::npos) {
        *error = path + ": not a device node in /dev";
        return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    NodeIdentity node;
    if (!identifyNode(name, &node)) {
        *error = path + ": not a video capture device with streaming";
        return false;
    }
    *info = node.info;
    return true;
}

uint32_t pixelTypeFromV4l2(uint32_t v4l2Format) {
    switch (v4l2Format) {
        case V4L2_PIX_FMT_UYVY:
            return kPixelTypeUYVY;
        case V4L2_PIX_FMT_YUYV:
            return kPixelTypeYUY2;
        case V4L2_PIX_FMT_NV12:
            return kPixelTypeNV12;
        case V4L2_PIX_FMT_MJPEG:
            return kPixelTypeMJPG;
        default:
            return 0;
    }
}

uint32_t v4l2FromPixelType(uint32_t pixelType) {
    switch (pixelType) {
        case kPixelTypeUYVY:
            return V4L2_PIX_FMT_UYVY;
        case kPixelTypeYUY2:
            return V4L2_PIX_FMT_YUYV;
        case kPixelTypeNV12:
            return V4L2_PIX_FMT_NV12;
        case kPixelTypeMJPG:
            return V4L2_PIX_FMT_MJPEG;
        default:
            return 0;
    }
}

std::unique_ptr<Backend> createV4l2Backend() {
    return std::make_unique<V4l2Backend>();
}

std::unique_ptr<CaptureDevice> adoptV4l2Node(int fd, const std::string& path,
                                             const DeviceInfo& identity,
                                             std::shared_ptr<UdevMonitor> presence) {
    return std::make_unique<V4l2CaptureDevice>(fd, path, identity, std::move(presence));
}

}  // namespace avfoundation
