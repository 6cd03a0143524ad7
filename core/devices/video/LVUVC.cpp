/*
 * Reads a USB camera's descriptors once, at construction, and afterwards turns unit ids and
 * selectors into control transfers. The constructor matches the location id and calls attach,
 * which fetches each configuration in full and hands it to the descriptor walk. The walk fills the
 * tables of extension units, camera terminal and processing unit, and the interface number. CCTP
 * answers from those tables without touching the device, while the get and set calls take the unit
 * id from them and meet in sendRequest. Requests work only between a successful attach and
 * release.
 */
#include "devices/video/LVUVC.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"

namespace {

constexpr uint8_t kRequestTypeStandardIn = 0x80;
// The two class values differ only in the top bit, the direction: 0xA1 is 0x80 | 0x21, so device
// to host, and 0x21 is host to device. Both address an interface, which is why sendRequest puts
// the interface number into wIndex.
constexpr uint8_t kRequestTypeClassIn = 0xA1;
constexpr uint8_t kRequestTypeClassOut = 0x21;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kDeviceDescriptorValue = 0x0100;
// The high byte is the descriptor type and the low byte an index, so adding 1 asks for the second
// configuration.
constexpr uint16_t kConfigurationDescriptorValue = 0x0200;
constexpr size_t kDeviceDescriptorSize = 18;
constexpr size_t kNumConfigurationsOffset = 17;
constexpr uint16_t kConfigurationHeadShort = 4;
constexpr uint16_t kConfigurationHeadLong = 10;

constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorClassInterface = 36;
constexpr uint8_t kVideoClass = 14;
constexpr uint8_t kSubclassVideoControl = 1;
constexpr uint8_t kSubtypeInputTerminal = 2;
constexpr uint8_t kSubtypeProcessingUnit = 5;
constexpr uint8_t kSubtypeExtensionUnit = 6;

// Minimum descriptor lengths for the bytes each parse reads.
constexpr size_t kInterfaceMinLength = 7;       // bInterfaceSubClass at 6
constexpr size_t kExtensionUnitMinLength = 20;  // GUID at 4..19
constexpr size_t kProcessingUnitMinLength = 9;  // first control byte at 8
constexpr size_t kInputTerminalMinLength = 16;  // first control byte at 15

// The camera-terminal selector's control bit and its name, by selector 1..17.
struct CameraControlBit {
    int bit;
    const char* name;
};
// Indexed by selector - 1. Bit numbers don't follow the selectors all the way: selector 8 uses bit
// 17, which pushes selectors 9 to 16 down to bits 7 to 14, and selector 17 uses bit 18. Computing
// the bit as selector - 1 would be wrong from selector 8 on.
constexpr CameraControlBit kCameraControlBits[17] = {
    {0, "Scanning"},        {1, "AutoExposureMode"}, {2, "AutoExposurePriority"},
    {3, "ExposureTimeABS"}, {4, "ExposureTimeREL"},  {5, "FocusABS"},
    {6, "FocusREL"},        {17, "FocusAuto"},       {7, "IrisABS"},
    {8, "IrisREL"},         {9, "ZoomABS"},          {10, "ZoomREL"},
    {11, "PanTiltABS"},     {12, "PanTiltREL"},      {13, "RollABS"},
    {14, "RollREL"},        {18, "Privacy"},
};

}  // namespace

LVUVC::LVUVC(uint32_t locationId) : logger_(UniLogger::getLogger(kLoggerName)) {
    logger_->info("LVUVC::LVUVC() Looking for device having LocationID: %08x.", locationId);
    const std::vector<std::shared_ptr<iokit::UsbDevice>> devices =
        iokit::getUsbBackend()->devices();
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i]->locationId() == locationId) {
            logger_->info("LVUVC::LVUVC() Found device at index #%02d.", static_cast<int>(i));
            // Must come before attach, which sets the flag again when the device has no control
            // interface. When no device matches, the flag keeps its initial true and requests are
            // refused.
            invalid_ = false;
            attach(devices[i]);
            return;
        }
        logger_->debug("LVUVC::LVUVC() Skipping device at index #%02d (LocationID: %08x).",
                       static_cast<int>(i), devices[i]->locationId());
    }
    logger_->error("LVUVC::LVUVC() Cannot find device having LocationID: %08x.", locationId);
}

LVUVC::~LVUVC() {
    release();
}

// Drops this object's share of the device; calling it again is harmless. The parsed tables stay,
// so CCTP still answers, but sendRequest then returns kIOReturnUnsupported.
void LVUVC::release() {
    device_.reset();
    controlInterface_ = false;
}

// A failed device descriptor read is not fatal: the unit tables stay empty, and validity depends
// only on the control interface check at the end.
void LVUVC::attach(std::shared_ptr<iokit::UsbDevice> device) {
    device_ = std::move(device);
    vendorId_ = device_->vendorId();
    productId_ = device_->productId();
    releaseNumber_ = device_->releaseNumber();
    uint8_t descriptor[kDeviceDescriptorSize] = {};
    iokit::UsbSetup setup{kRequestTypeStandardIn, kGetDescriptor, kDeviceDescriptorValue, 0,
                          static_cast<uint16_t>(kDeviceDescriptorSize)};
    if (device_->deviceRequest(setup, descriptor) == iokit::kIOReturnSuccess) {
        const int configurations = descriptor[kNumConfigurationsOffset];
        // Results build up over the configurations: extension units are appended, while a later
        // camera terminal or processing unit replaces an earlier one.
        for (int i = 0; i < configurations; ++i) readConfiguration(i);
    }
    if (!device_->hasVideoControlInterface()) {
        invalid_ = true;
        logger_->error("LVCUVCInterface Error:No Control Interface ");
        return;
    }
    controlInterface_ = true;
}

// Reads in two steps, because the full length is known only from the head. A failure in either
// step leaves the tables as they were.
void LVUVC::readConfiguration(int index) {
    uint8_t head[kConfigurationHeadLong] = {};
    iokit::UsbSetup setup{kRequestTypeStandardIn, kGetDescriptor,
                          static_cast<uint16_t>(kConfigurationDescriptorValue + index), 0,
                          kConfigurationHeadShort};
    if (device_->deviceRequest(setup, head) != iokit::kIOReturnSuccess) {
        // Some devices refuse a 4-byte read of the configuration head.
        setup.wLength = kConfigurationHeadLong;
        if (device_->deviceRequest(setup, head) != iokit::kIOReturnSuccess) return;
    }
    // The total length is little-endian in bytes 2 and 3: 0x4D, 0x03 gives 0x034D, or 845 bytes,
    // which becomes the length of the second read.
    const uint16_t total = static_cast<uint16_t>(head[2] | (head[3] << 8));
    if (total < kConfigurationHeadShort) {
        logger_->error("LVUVC: configuration %d declares %u bytes, skipping it.", index, total);
        return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(total) + 1, 0);
    setup.wLength = total;
    if (device_->deviceRequest(setup, buffer.data()) != iokit::kIOReturnSuccess) return;
    parseConfiguration(buffer.data(), total);
}

void LVUVC::parseConfiguration(const uint8_t* data, size_t length) {
    // Descriptors belong to the interface descriptor before them, so these values carry over from
    // one step to the next. The -1 start means that nothing ahead of the first interface is
    // parsed.
    int interfaceNumber = -1, interfaceClass = -1, interfaceSubclass = -1;
    size_t at = 0;
    while (at < length) {
        const size_t left = length - at;
        const uint8_t* d = data + at;
        // The order of the tests matters: d[1] exists only if two bytes are left. A length of 0
        // would keep the loop at the same offset forever, and one beyond the bytes left would let
        // the parsers read past the buffer.
        if (left < 2 || d[0] < 2 || d[0] > left) {
            logger_->error(
                "LVUVC: descriptor at offset %zu has length %u with %zu bytes left; walk stopped.",
                at, static_cast<unsigned>(left > 0 ? d[0] : 0), left);
            return;
        }
        const size_t dlen = d[0];
        const uint8_t type = d[1];
        if (type == kDescriptorInterface) {
            if (dlen < kInterfaceMinLength) {
                logger_->error(
                    "LVUVC: interface descriptor at offset %zu is %zu bytes; walk stopped.", at,
                    dlen);
                return;
            }
            interfaceNumber = d[2];
            interfaceClass = d[5];
            interfaceSubclass = d[6];
        } else if (interfaceClass == kVideoClass && type != 5 && type != 6 && type != 11 &&
                   type != 33 && type != 41) {
            // The first number found is kept, over later interfaces and configurations too, and
            // sendRequest addresses it in each request.
            if (!videoControlKnown_ && interfaceNumber >= 0) {
                videoControlKnown_ = true;
                videoControlInterface_ = static_cast<uint8_t>(interfaceNumber);
            }
            parseDescriptor(d, dlen, interfaceSubclass);
        }
        at += dlen;
    }
}

void LVUVC::parseDescriptor(const uint8_t* d, size_t length, int subclass) {
    if (subclass != kSubclassVideoControl || d[1] != kDescriptorClassInterface || length < 3)
        return;
    const uint8_t subtype = d[2];
    if (subtype == kSubtypeExtensionUnit) {
        if (length < kExtensionUnitMinLength) {
            logger_->error("LVUVC: extension unit descriptor of %zu bytes is too short.", length);
            return;
        }
        // The first three GUID fields are little-endian and the rest is in byte order: 21 2D E5 FF
        // 30 80 2C 4E 82 D9 prints as ffe52d21-8030-4e2c-82d9. The cast keeps a top byte of 0x80
        // or more from being shifted into an int's sign bit.
        const uint32_t first =
            d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<uint32_t>(d[7]) << 24);
        const unsigned second = d[8] | (d[9] << 8);
        const unsigned third = d[10] | (d[11] << 8);
        char text[kGuidTextLength + 1];
        std::snprintf(text, sizeof text,
                      "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", first, second,
                      third, d[12], d[13], d[14], d[15], d[16], d[17], d[18], d[19]);
        logger_->info("LVUVCInterface::DVI() XU GUID %s", text);
        if (extensionUnitCount_ >= kMaxExtensionUnits) {
            logger_->error("LVUVCInterface::DVI() Too many elements, data lost");
            return;
        }
        ExtensionUnit& unit = extensionUnits_[extensionUnitCount_++];
        std::memcpy(unit.guid, text, sizeof unit.guid);
        unit.unitId = d[3];
    } else if (subtype == kSubtypeProcessingUnit || subtype == kSubtypeInputTerminal) {
        const bool terminal = subtype == kSubtypeInputTerminal;
        // Both layouts hold the size of the control bitmap here, with the bitmap right behind it,
        // so one piece of code reads both.
        const size_t sizeAt = terminal ? 14 : 7;
        if (length < (terminal ? kInputTerminalMinLength : kProcessingUnitMinLength)) {
            logger_->error("LVUVC: unit descriptor (subtype %u) of %zu bytes is too short.",
                           subtype, length);
            return;
        }
        Unit& unit = terminal ? cameraTerminal_ : processingUnit_;
        unit.unitId = d[3];
        unit.controlSize = d[sizeAt];
        const uint32_t lastMask = terminal ? 0x7 : 0x3;  // bits 16..18 or 16..17
        uint32_t bits = d[sizeAt + 1];
        // The minimum length covers just the first bitmap byte, so each further byte needs both
        // the declared size and the descriptor's real length. A terminal with size 3 and bytes 0E
        // 00 02 gives 0x2000E: bits 1, 2, 3 and 17, so CCTP(8) is true.
        if (unit.controlSize >= 2 && length > sizeAt + 2)
            bits |= static_cast<uint32_t>(d[sizeAt + 2]) << 8;
        if (unit.controlSize >= 3 && length > sizeAt + 3) bits |= (d[sizeAt + 3] & lastMask) << 16;
        unit.controls = bits;
        logger_->info(terminal ? "LVUVCInterface::DVI() FOUND CAMERA CONTROL UNIT"
                               : "LVUVCInterface::DVI() FOUND VIDEO PROCESSING UNIT");
    }
}

bool LVUVC::CCTP(int selector) {
    // The range check also guards the table index below.
    if (invalid_ || selector < 1 || selector > 17) return false;
    const CameraControlBit& entry = kCameraControlBits[selector - 1];
    const bool supported = (cameraTerminal_.controls >> entry.bit & 1) != 0;
    logger_->info("LVUVC::CCTP() %s Mode Control %s", entry.name,
                  supported ? "supported" : "NOT supported");
    return supported;
}

int32_t LVUVC::sendRequest(iokit::UsbSetup setup, uint8_t* data) {
    if (invalid_) return iokit::kIOReturnUnsupported;
    if (!controlInterface_ || !device_) {
        logger_->error("H264CameraControl Error: No interface Found");
        return iokit::kIOReturnUnsupported;
    }
    // Callers put the unit id in the high byte and leave the low byte zero for the interface: unit
    // 2 on interface 1 becomes 0x0201.
    setup.wIndex = static_cast<uint16_t>(setup.wIndex | videoControlInterface_);
    // Held from open to close, so that one thread can't close the interface during another's
    // request.
    std::lock_guard<std::mutex> guard(requestMutex_);
    int32_t status = device_->openInterface();
    if (status != iokit::kIOReturnSuccess) {
        logger_->error(
            "LVUVCInterface() H264CameraControl Error: USBInterfaceOpen Failed with Error=(%08x)",
            static_cast<uint32_t>(status));
    } else {
        status = device_->interfaceRequest(setup, data);
        if (status != iokit::kIOReturnSuccess) {
            logger_->error(
                "LVUVCInterface() H264CameraControl Error: ControlRequest Failed with Error=(%08x)",
                static_cast<uint32_t>(status));
        }
    }
    device_->closeInterface();
    return status;
}

int32_t LVUVC::getCameraTerminal(uint8_t request, uint8_t* data, uint16_t length,
                                 uint8_t selector) {
    // The selector goes in the high byte of wValue, as in setUnit; only the request type, and so
    // the direction, differs.
    return sendRequest({kRequestTypeClassIn, request, static_cast<uint16_t>(selector << 8),
                        static_cast<uint16_t>((cameraTerminal_.unitId & 0xFF) << 8), length},
                       data);
}

int32_t LVUVC::setUnit(uint8_t request, uint8_t* data, uint16_t length, uint8_t selector,
                       int unitId) {
    // -1 is setExtensionUnit's mark for a GUID the camera didn't declare; without this test it
    // would be masked to unit 255 and sent.
    if (unitId == -1) return iokit::kIOReturnInternalError;
    return sendRequest({kRequestTypeClassOut, request, static_cast<uint16_t>(selector << 8),
                        static_cast<uint16_t>((unitId & 0xFF) << 8), length},
                       data);
}

int32_t LVUVC::setCameraTerminal(uint8_t request, uint8_t* data, uint16_t length,
                                 uint8_t selector) {
    return setUnit(request, data, length, selector, cameraTerminal_.unitId);
}

int32_t LVUVC::setExtensionUnit(uint8_t request, uint8_t* data, uint16_t length, uint8_t selector,
                                const char* guid) {
    int unitId = -1;
    for (int i = 0; i < extensionUnitCount_; ++i) {
        // Parsed GUIDs are in lower case but callers' constants may not be, hence the comparison
        // without case. The first match wins.
        if (strncasecmp(extensionUnits_[i].guid, guid, 40) == 0) {
            unitId = extensionUnits_[i].unitId;
            break;
        }
    }
    return setUnit(request, data, length, selector, unitId);
}
