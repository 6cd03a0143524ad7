#include "devices/audio/OSXMMUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "devices/audio/AudioDeviceSources.h"
#include "platform/coreaudio/CoreAudioBackend.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr uint32_t osxFourCC(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

}  // namespace

bool OSXMMUtils::enumerateDevices(bool isInput, UniLogger* logger, UniStrList& names,
                                  UniStrList& uids, std::vector<AudioDeviceSource>* sources) {
    names.clear();
    uids.clear();
    if (sources != nullptr) sources->clear();
    bool listed = false;
    bool complete = true;
    for (const AudioDeviceSource& source : AudioDeviceSources::current()) {
        std::vector<coreaudio::DeviceInfo> devices;
        const int status = source.use()->listDevices(isInput, &devices);
        if (status != coreaudio::kOk) {
            if (logger != nullptr)
                logger->error("AudioHardwareGetPropertyInfo failed: error %d", status);
            continue;
        }
        const std::string& alias = isInput ? source.defaultInputName : source.defaultOutputName;
        if (!alias.empty()) {
            coreaudio::DeviceInfo info;
            info.uid = isInput ? coreaudio::kDefaultInputUid : coreaudio::kDefaultOutputUid;
            info.name = alias;
            (isInput ? info.inputChannels : info.outputChannels) = 1;
            devices.insert(devices.begin(), info);
        }
        listed = listed || !devices.empty();
        for (const coreaudio::DeviceInfo& device : devices) {
            if ((isInput ? device.inputChannels : device.outputChannels) <= 0) continue;
            if (device.uid.empty()) {
                complete = false;
                continue;
            }
            uids.addCString(device.uid.c_str());
            names.addCString(device.name.c_str());
            if (sources != nullptr) sources->push_back(source);
            if (device.name.empty()) complete = false;
        }
    }
    return listed && complete;
}

int OSXMMUtils::getDeviceChannelCount(const char* uid, bool isInput) {
    uint32_t channels = 0;
    if (uid == nullptr ||
        coreaudio::getBackend()->getChannelCount(uid, isInput, &channels) != coreaudio::kOk)
        return 0;
    return static_cast<int>(channels);
}

const char* OSXMMUtils::componentErrorText(int32_t code) {
    switch (static_cast<uint32_t>(code)) {
        case static_cast<uint32_t>(-3000):
            return "Invalid component ID";
        case static_cast<uint32_t>(-3001):
            return "This component has open connections";
        case static_cast<uint32_t>(-3002):
            return "This component has not been captured";
        case static_cast<uint32_t>(-3003):
            return "Component don't register";
        case static_cast<uint32_t>(-3004):
            return "Unresolved component DLL";
        case static_cast<uint32_t>(-3005):
            return "Retry component registration";
        case 0x80008001u:
            return "Invalid component passed to Component Manager";
        case 0x80008002u:
            return "Component does not support the specified request code";
        default:
            return "Unknown error";
    }
}

UniStr OSXMMUtils::pascalToUniStr(const unsigned char* p) {
    if (p == nullptr) return UniStr();
    return UniStr(reinterpret_cast<const char*>(p + 1), p[0]);
}

void OSXMMUtils::uniStrToPascal(const UniStr& s, unsigned char* out) {
    const int length = std::min(s.length(), 255);
    out[0] = static_cast<unsigned char>(length);
    std::memcpy(out + 1, s.c_str(), static_cast<size_t>(length));
}

// mBitsPerChannel holds the bits of one channel in both directions, so that
// the two conversions stay each other's inverse for any channel count.
bool OSXMMUtils::audioFormatToStreamDescription(const AudioFormat& f,
                                                AudioStreamBasicDescription* out) {
    if (f.encoding != AudioFormat::ENCODING_PCM) return false;
    out->mSampleRate = f.sampleRate;
    out->mFormatID = kFormatLinearPCM;
    out->mFormatFlags = kFlagsSignedPacked;
    out->mBytesPerPacket = static_cast<uint32_t>(f.bytesPerFrame * f.channels);
    out->mFramesPerPacket = 1;
    out->mBytesPerFrame = static_cast<uint32_t>(f.bytesPerFrame);
    out->mChannelsPerFrame = static_cast<uint32_t>(f.channels);
    out->mBitsPerChannel = static_cast<uint32_t>(f.bitsPerSample);
    out->mReserved = 0;
    return true;
}

bool OSXMMUtils::streamDescriptionToAudioFormat(const AudioStreamBasicDescription& d,
                                                AudioFormat* out) {
    if (d.mFormatID != kFormatLinearPCM || d.mFormatFlags != kFlagsSignedPacked ||
        d.mFramesPerPacket != 1 || d.mChannelsPerFrame == 0) {
        return false;
    }
    out->encoding = AudioFormat::ENCODING_PCM;
    out->sampleRate = static_cast<int>(d.mSampleRate);
    out->bytesPerFrame = static_cast<int>(d.mBytesPerFrame);
    out->channels = static_cast<int>(d.mChannelsPerFrame);
    out->bitsPerSample = static_cast<int>(d.mBitsPerChannel);
    return true;
}

int OSXMMUtils::pixelFormatFromFourCC(uint32_t code) {
    switch (code) {
        case 8:
        case 40:
            return PIXEL_FORMAT_MONO;
        case 16:
        case osxFourCC("L555"):
            return PIXEL_FORMAT_RGB15;
        case osxFourCC("5551"):
        case osxFourCC("B565"):
        case osxFourCC("L565"):
            return PIXEL_FORMAT_RGB16;
        case 24:
        case 32:
        case osxFourCC("24BG"):
        case osxFourCC("BGRA"):
            return PIXEL_FORMAT_RGB24;
        case osxFourCC("ABGR"):
        case osxFourCC("RGBA"):
            return PIXEL_FORMAT_RGB32;
        case osxFourCC("UYVY"):
        case osxFourCC("yuvs"):
        case osxFourCC("yuvu"):
            return PIXEL_FORMAT_YUY2;
        case osxFourCC("2vuy"):
        case osxFourCC("YVYU"):
            return PIXEL_FORMAT_UYVY;
        case osxFourCC("420v"):
        case osxFourCC("420f"):
            return PIXEL_FORMAT_NV12;
        case osxFourCC("dmb1"):
            return PIXEL_FORMAT_MJPG;
        default:
            return 0;
    }
}
