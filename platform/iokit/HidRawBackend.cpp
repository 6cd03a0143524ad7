#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/avfoundation/AVFoundationBackend.h"
#include "platform/avfoundation/UdevMonitor.h"
#include "platform/iokit/HidRaw.h"

namespace iokit {

namespace {

std::string readHidSysfsLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device folder above a hidraw node: the nearest ancestor with an
// idVendor file whose name is a port path.
std::string hidUsbFolder(const std::string& node) {
    char resolved[PATH_MAX];
    const std::string link = "/sys/class/hidraw/" + node + "/device";
    if (realpath(link.c_str(), resolved) == nullptr) return "";
    std::string path = resolved;
    for (int depth = 0; depth < 8 && path.size() > 1; ++depth) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.resize(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (avfoundation::usbLocationFromPortPath(name) != 0 &&
            !readHidSysfsLine(path + "/idVendor").empty()) {
            return path;
        }
    }
    return "";
}

class HidRawInterface : public HidInterface {
public:
    explicit HidRawInterface(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~HidRawInterface() override {
        close(fd_);
        if (wake_ >= 0) close(wake_);
    }

    int readReport(uint8_t* buffer, size_t capacity, int timeoutMs) override {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready <= 0) return ready < 0 && errno != EINTR ? -1 : 0;
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t drained;
            while (::read(wake_, &drained, sizeof drained) > 0) {
            }
            return 0;
        }
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
        return static_cast<int>(n);
    }

    bool writeOutputReport(const uint8_t* bytes, size_t length) override {
        return ::write(fd_, bytes, length) == static_cast<ssize_t>(length);
    }

    bool sendFeatureReport(const uint8_t* bytes, size_t length) override {
        if (length == 0 || length > 4096) return false;
        std::vector<uint8_t> copy(bytes, bytes + length);
        return ioctl(fd_, HIDIOCSFEATURE(length), copy.data()) >= 0;
    }

    void wake() override {
        const uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            // The reader also ends at its next timeout.
        }
    }

private:
    int fd_;
    int wake_;
};

class HidRawBackend : public HidBackend {
public:
    int watchPresence(PresenceCallback callback) override {
        return monitor_.watch([callback = std::move(callback)](udev_device* device) {
            bool added = false;
            HidInterfaceInfo info;
            if (readUdevEvent(device, &added, &info)) callback(added, info);
        });
    }

    void unwatchPresence(int watchId) override { monitor_.unwatch(watchId); }

    std::vector<HidInterfaceInfo> interfaces() override {
        std::vector<HidInterfaceInfo> list;
        DIR* dir = opendir("/sys/class/hidraw");
        if (dir == nullptr) return list;
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "hidraw", 6) != 0) continue;
            HidInterfaceInfo info;
            if (describe(entry->d_name, &info)) list.push_back(std::move(info));
        }
        closedir(dir);
        return list;
    }

    std::unique_ptr<HidInterface> open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<HidRawInterface>(fd);
    }

private:
    // An arrival or removal of a hidraw node; false for other events.
    static bool readUdevEvent(udev_device* device, bool* added, HidInterfaceInfo* info) {
        const char* action = udev_device_get_action(device);
        const char* subsystem = udev_device_get_subsystem(device);
        const char* sysname = udev_device_get_sysname(device);
        if (action == nullptr || subsystem == nullptr || sysname == nullptr) return false;
        if (std::strcmp(subsystem, "hidraw") != 0 || std::strncmp(sysname, "hidraw", 6) != 0)
            return false;
        const char* node = udev_device_get_devnode(device);
        info->path = node != nullptr ? node : "/dev/" + std::string(sysname);
        if (std::strcmp(action, "add") == 0) {
            // A node that cannot be opened yet (permissions still being set)
            // is announced with the identity its HID parent gives (no report
            // descriptor); one without either is not announced.
            *added = true;
            return describe(sysname, info) || describeFromUdev(device, info);
        }
        *added = false;
        return std::strcmp(action, "remove") == 0;
    }

    // "HID_ID" is bus:vendor:product in hexadecimal, e.g. 0003:0000046D:00000846.
    static bool describeFromUdev(udev_device* device, HidInterfaceInfo* info) {
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
        const char* id = hid != nullptr ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
        unsigned bus = 0, vendor = 0, product = 0;
        if (id == nullptr || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3)
            return false;
        info->vendorId = static_cast<uint16_t>(vendor);
        info->productId = static_cast<uint16_t>(product);
        const char* name = udev_device_get_property_value(hid, "HID_NAME");
        if (name != nullptr) info->product = name;
        return true;
    }

    static bool describe(const std::string& node, HidInterfaceInfo* info) {
        info->path = "/dev/" + node;
        const int fd = ::open(info->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        hidraw_devinfo raw{};
        int descriptorSize = 0;
        bool ok = ioctl(fd, HIDIOCGRAWINFO, &raw) == 0 &&
                  ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) == 0 && descriptorSize >= 0 &&
                  descriptorSize <= HID_MAX_DESCRIPTOR_SIZE;
        if (ok) {
            hidraw_report_descriptor descriptor{};
            descriptor.size = static_cast<uint32_t>(descriptorSize);
            ok = ioctl(fd, HIDIOCGRDESC, &descriptor) == 0;
            if (ok)
                info->reportDescriptor.assign(descriptor.value, descriptor.value + descriptor.size);
            char name[256] = {};
            if (ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name) >= 0) info->product = name;
        }
        close(fd);
        if (!ok) return false;
        info->vendorId = static_cast<uint16_t>(raw.vendor);
        info->productId = static_cast<uint16_t>(raw.product);
        const std::string usb = hidUsbFolder(node);
        if (!usb.empty()) {
            info->locationId =
                avfoundation::usbLocationFromPortPath(usb.substr(usb.rfind('/') + 1));
            info->manufacturer = readHidSysfsLine(usb + "/manufacturer");
            const std::string product = readHidSysfsLine(usb + "/product");
            if (!product.empty()) info->product = product;
            info->serialNumber = readHidSysfsLine(usb + "/serial");
        }
        return true;
    }

    avfoundation::UdevMonitor monitor_{"hidraw"};
};

}  // namespace

std::unique_ptr<HidBackend> createHidRawBackend() {
    return std::make_unique<HidRawBackend>();
}

}  // namespace iokit
