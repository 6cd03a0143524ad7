#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/iokit/UsbControl.h"

namespace iokit {

namespace {

constexpr const char* kUsbDevicesFolder = "/sys/bus/usb/devices";
constexpr size_t kDeviceDescriptorLength = 18;
constexpr uint8_t kRequestGetDescriptor = 6;
constexpr uint8_t kClassSetCur = 0x01;
constexpr uint8_t kClassGetCur = 0x81;
constexpr uint8_t kClassGetMax = 0x83;
// Camera-terminal selectors the V4L2 controls stand for.
constexpr uint8_t kCtZoomAbsolute = 0x0B;
constexpr uint8_t kCtZoomRelative = 0x0C;
constexpr uint8_t kCtPanTiltAbsolute = 0x0D;
constexpr uint8_t kCtPanTiltRelative = 0x0E;

std::string readSysfsText(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<uint8_t> readSysfsBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

int32_t codeForErrno(int error) {
    switch (error) {
        case EBUSY:
            return kIOReturnExclusiveAccess;
        case EINVAL:
        case ENOENT:
        case ENOTTY:
            return kIOReturnUnsupported;
        default:
            return kIOReturnNotResponding;
    }
}

int retryIoctlUsb(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

void putLe32(uint8_t* out, int32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

int32_t getLe32(const uint8_t* in) {
    return static_cast<int32_t>(in[0] | (in[1] << 8) | (in[2] << 16) |
                                (static_cast<uint32_t>(in[3]) << 24));
}

class LinuxUsbDevice : public UsbDevice {
public:
    LinuxUsbDevice(std::string folder, uint32_t location)
        : folder_(std::move(folder)), location_(location) {
        descriptors_ = readSysfsBytes(folder_ + "/descriptors");
        vendor_ = static_cast<uint16_t>(
            std::strtoul(readSysfsText(folder_ + "/idVendor").c_str(), nullptr, 16));
        product_ = static_cast<uint16_t>(
            std::strtoul(readSysfsText(folder_ + "/idProduct").c_str(), nullptr, 16));
        release_ = static_cast<uint16_t>(
            std::strtoul(readSysfsText(folder_ + "/bcdDevice").c_str(), nullptr, 16));
        findExtensionUnits();
    }
    ~LinuxUsbDevice() override { closeInterface(); }

    uint32_t locationId() override { return location_; }
    uint16_t vendorId() override { return vendor_; }
    uint16_t productId() override { return product_; }
    uint16_t releaseNumber() override { return release_; }

    int32_t deviceRequest(const UsbSetup& setup, uint8_t* data) override {
        if (setup.bmRequestType != 0x80 || setup.bRequest != kRequestGetDescriptor)
            return kIOReturnUnsupported;
        const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.wValue);
        size_t offset = 0, length = 0;
        if (type == 1) {
            length = std::min(kDeviceDescriptorLength, descriptors_.size());
        } else if (type == 2) {
            // sysfs holds the device descriptor, then each configuration whole.
            offset = kDeviceDescriptorLength;
            for (uint8_t i = 0;; ++i) {
                if (offset + 4 > descriptors_.size()) return kIOReturnError;
                const size_t total = descriptors_[offset + 2] | (descriptors_[offset + 3] << 8);
                if (total < 4 || offset + total > descriptors_.size()) return kIOReturnError;
                if (i == index) {
                    length = total;
                    break;
                }
                offset += total;
            }
        } else {
            return kIOReturnUnsupported;
        }
        if (length == 0) return kIOReturnError;
        std::memset(data, 0, setup.wLength);
        std::memcpy(data, descriptors_.data() + offset, std::min<size_t>(setup.wLength, length));
        return kIOReturnSuccess;
    }

    bool hasVideoControlInterface() override { return !videoNode().empty(); }

    int32_t openInterface() override {
        if (fd_ >= 0) return kIOReturnExclusiveAccess;
        const std::string node = videoNode();
        if (node.empty()) return kIOReturnUnsupported;
        fd_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0 ? kIOReturnSuccess : codeForErrno(errno);
    }

    void closeInterface() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    int32_t interfaceRequest(const UsbSetup& setup, uint8_t* data) override {
        if (fd_ < 0) return kIOReturnNotResponding;
        const auto unit = static_cast<uint8_t>(setup.wIndex >> 8);
        const auto selector = static_cast<uint8_t>(setup.wValue >> 8);
        if (isExtensionUnit(unit)) {
            uvc_xu_control_query query{};
            query.unit = unit;
            query.selector = selector;
            query.query = setup.bRequest;
            query.size = setup.wLength;
            query.data = data;
            return retryIoctlUsb(fd_, UVCIOC_CTRL_QUERY, &query) == 0 ? kIOReturnSuccess
                                                                      : codeForErrno(errno);
        }
        return cameraTerminalRequest(setup.bRequest, selector, data, setup.wLength);
    }

private:
    // The camera terminal's controls are reached through the V4L2 controls
    // uvcvideo maps them to, their byte layouts translated.
    int32_t cameraTerminalRequest(uint8_t request, uint8_t selector, uint8_t* data,
                                  uint16_t length) {
        switch (selector) {
            case kCtPanTiltRelative:
                if (length < 4) return kIOReturnUnsupported;
                if (request == kClassGetMax) return queryMaximum(V4L2_CID_PAN_SPEED, nullptr);
                if (request != kClassSetCur) return kIOReturnUnsupported;
                return setBoth(V4L2_CID_PAN_SPEED, static_cast<int8_t>(data[0]) * data[1],
                               V4L2_CID_TILT_SPEED, static_cast<int8_t>(data[2]) * data[3]);
            case kCtPanTiltAbsolute: {
                if (length < 8) return kIOReturnUnsupported;
                int32_t pan = 0, tilt = 0;
                if (request == kClassGetMax) {
                    const int32_t status = queryMaximum(V4L2_CID_PAN_ABSOLUTE, &pan);
                    if (status == kIOReturnSuccess) queryMaximum(V4L2_CID_TILT_ABSOLUTE, &tilt);
                    putLe32(data, pan);
                    putLe32(data + 4, tilt);
                    return status;
                }
                if (request == kClassGetCur) {
                    const int32_t status = getValue(V4L2_CID_PAN_ABSOLUTE, &pan);
                    if (status != kIOReturnSuccess) return status;
                    const int32_t second = getValue(V4L2_CID_TILT_ABSOLUTE, &tilt);
                    putLe32(data, pan);
                    putLe32(data + 4, tilt);
                    return second;
                }
                if (request != kClassSetCur) return kIOReturnUnsupported;
                return setBoth(V4L2_CID_PAN_ABSOLUTE, getLe32(data), V4L2_CID_TILT_ABSOLUTE,
                               getLe32(data + 4));
            }
            case kCtZoomRelative:
                if (length < 3) return kIOReturnUnsupported;
                if (request == kClassGetMax) return queryMaximum(V4L2_CID_ZOOM_CONTINUOUS, nullptr);
                if (request != kClassSetCur) return kIOReturnUnsupported;
                return setValue(V4L2_CID_ZOOM_CONTINUOUS, static_cast<int8_t>(data[0]) * data[2]);
            case kCtZoomAbsolute: {
                if (length < 2) return kIOReturnUnsupported;
                int32_t value = 0;
                int32_t status;
                if (request == kClassGetMax) {
                    status = queryMaximum(V4L2_CID_ZOOM_ABSOLUTE, &value);
                } else if (request == kClassGetCur) {
                    status = getValue(V4L2_CID_ZOOM_ABSOLUTE, &value);
                } else if (request == kClassSetCur) {
                    return setValue(V4L2_CID_ZOOM_ABSOLUTE, data[0] | (data[1] << 8));
                } else {
                    return kIOReturnUnsupported;
                }
                data[0] = static_cast<uint8_t>(value);
                data[1] = static_cast<uint8_t>(value >> 8);
                return status;
            }
            default:
                return kIOReturnUnsupported;
        }
    }

    int32_t queryMaximum(uint32_t id, int32_t* maximum) {
        v4l2_queryctrl query{};
        query.id = id;
        if (retryIoctlUsb(fd_, VIDIOC_QUERYCTRL, &query) != 0) return codeForErrno(errno);
        if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return kIOReturnUnsupported;
        if (maximum != nullptr) *maximum = query.maximum;
        return kIOReturnSuccess;
    }

    int32_t getValue(uint32_t id, int32_t* value) {
        v4l2_control control{};
        control.id = id;
        if (retryIoctlUsb(fd_, VIDIOC_G_CTRL, &control) != 0) return codeForErrno(errno);
        *value = control.value;
        return kIOReturnSuccess;
    }

    int32_t setValue(uint32_t id, int32_t value) {
        v4l2_control control{};
        control.id = id;
        control.value = value;
        return retryIoctlUsb(fd_, VIDIOC_S_CTRL, &control) == 0 ? kIOReturnSuccess
                                                                : codeForErrno(errno);
    }

    int32_t setBoth(uint32_t firstId, int32_t first, uint32_t secondId, int32_t second) {
        const int32_t status = setValue(firstId, first);
        return status != kIOReturnSuccess ? status : setValue(secondId, second);
    }

    // The extension units of the VideoControl interfaces, by a bounded walk.
    void findExtensionUnits() {
        size_t at = kDeviceDescriptorLength;
        while (at + 2 <= descriptors_.size()) {
            const uint8_t length = descriptors_[at];
            if (length < 2 || at + length > descriptors_.size()) break;
            if (length >= 4 && descriptors_[at + 1] == 36 &&
                descriptors_[at + 2] == UVC_VC_EXTENSION_UNIT) {
                extensionUnits_.push_back(descriptors_[at + 3]);
            }
            at += length;
        }
    }

    bool isExtensionUnit(uint8_t unit) const {
        for (uint8_t u : extensionUnits_) {
            if (u == unit) return true;
        }
        return false;
    }

    // The device's first video capture node.
    std::string videoNode() {
        DIR* dir = opendir("/sys/class/video4linux");
        if (dir == nullptr) return "";
        std::string found;
        char resolved[PATH_MAX];
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "video", 5) != 0) continue;
            const std::string link =
                std::string("/sys/class/video4linux/") + entry->d_name + "/device";
            if (realpath(link.c_str(), resolved) == nullptr) continue;
            const std::string path = resolved;
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos || path.substr(0, slash) != folder_) continue;
            const std::string node = std::string("/dev/") + entry->d_name;
            if (found.empty() || node < found) found = node;
        }
        closedir(dir);
        return found;
    }

    std::string folder_;
    uint32_t location_;
    std::vector<uint8_t> descriptors_;
    std::vector<uint8_t> extensionUnits_;
    uint16_t vendor_ = 0, product_ = 0, release_ = 0;
    int fd_ = -1;
};

class LinuxUsbBackend : public UsbBackend {
public:
    std::vector<std::shared_ptr<UsbDevice>> devices() override {
        std::vector<std::shared_ptr<UsbDevice>> list;
        DIR* dir = opendir(kUsbDevicesFolder);
        if (dir == nullptr) return list;
        char resolved[PATH_MAX];
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const uint32_t location = avfoundation::usbLocationFromPortPath(name);
            if (location == 0) continue;
            std::string link = kUsbDevicesFolder;
            link += '/';
            link += name;
            if (realpath(link.c_str(), resolved) == nullptr) continue;
            list.push_back(std::make_shared<LinuxUsbDevice>(resolved, location));
        }
        closedir(dir);
        return list;
    }
};

}  // namespace

std::unique_ptr<UsbBackend> createLinuxUsbBackend() {
    return std::make_unique<LinuxUsbBackend>();
}

}  // namespace iokit
