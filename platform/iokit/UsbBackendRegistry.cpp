#include <atomic>

#include "platform/iokit/HidRaw.h"
#include "platform/iokit/UsbControl.h"

namespace iokit {

namespace {

std::atomic<UsbBackend*> installedUsbBackend{nullptr};
std::atomic<HidBackend*> installedHidBackend{nullptr};

}  // namespace

UsbBackend* getUsbBackend() {
    UsbBackend* backend = installedUsbBackend.load(std::memory_order_acquire);
    if (backend != nullptr) return backend;
    static std::unique_ptr<UsbBackend> sysfs = createLinuxUsbBackend();
    return sysfs.get();
}

void setUsbBackend(UsbBackend* backend) {
    installedUsbBackend.store(backend, std::memory_order_release);
}

HidBackend* getHidBackend() {
    HidBackend* backend = installedHidBackend.load(std::memory_order_acquire);
    if (backend != nullptr) return backend;
    static std::unique_ptr<HidBackend> hidraw = createHidRawBackend();
    return hidraw.get();
}

void setHidBackend(HidBackend* backend) {
    installedHidBackend.store(backend, std::memory_order_release);
}

}  // namespace iokit
