// Fuzz target of the UVC descriptor walk: the input is one configuration
// descriptor as a camera would answer GET_DESCRIPTOR with it, read through
// the same path as a real camera (head, then the whole configuration).
// Invariants: the walk ends; at most 30 extension units are kept, each with a
// GUID text of 36 characters; nothing is read past the descriptor's bytes
// (AddressSanitizer sees any overread of the exact-size copy).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "devices/video/LVUVC.h"
#include "platform/iokit/FakeUsbBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static iokit::FakeUsbBackend usb;
    iokit::setUsbBackend(&usb);
    auto device = std::make_shared<iokit::FakeUsbDevice>();
    device->location = 0x01100000;
    device->deviceDescriptor = iokit::UvcDescriptorBuilder::deviceDescriptor(1);
    device->configurations = {std::vector<uint8_t>(data, data + size)};
    usb.list = {device};
    LVUVC uvc(0x01100000);
    FUZZ_CHECK(uvc.extensionUnitCount() <= LVUVC::kMaxExtensionUnits);
    for (int i = 0; i < uvc.extensionUnitCount(); ++i)
        FUZZ_CHECK(std::strlen(uvc.extensionUnitGuid(i)) == 36);
    // The walk straight over an exact-size copy, as the reader's entry.
    std::vector<uint8_t> exact(data, data + size);
    uvc.parseConfiguration(exact.data(), exact.size());
    usb.list.clear();
    return 0;
}
