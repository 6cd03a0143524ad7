#pragma once

// Static helpers of the audio devices: the device list of one direction with
// names and UIDs, channel counts, conversions between the system's audio
// format and the stream description, the pixel-format bit of a FourCC code,
// and small text conversions. On Linux the device list comes from the sound
// server behind platform/coreaudio (PulseAudio: the device name is the UID,
// the description the display name).

#include <cstdint>
#include <vector>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "devicemodel/AudioFormat.h"

class UniLogger;
struct AudioDeviceSource;

// The stream description the device classes exchange with the back-end.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};

class OSXMMUtils {
public:
    static constexpr uint32_t kFormatLinearPCM = 0x6c70636d;  // 'lpcm'
    static constexpr uint32_t kFlagsSignedPacked = 12;

    OSXMMUtils() = default;
    virtual ~OSXMMUtils() = default;

    // Empties the lists, then lists the devices with a channel in the
    // direction, source by source (AudioDeviceSources): names[i] and uids[i]
    // describe one device and (*sources)[i], when asked for, is the source it
    // came from. A source whose list cannot be read is left out. False when
    // no source listed a device or a device has no name (listed with an
    // empty one).
    static bool enumerateDevices(bool isInput, UniLogger* logger, UniStrList& names,
                                 UniStrList& uids,
                                 std::vector<AudioDeviceSource>* sources = nullptr);
    // Channels of the device in the direction; 0 when unknown.
    static int getDeviceChannelCount(const char* uid, bool isInput);
    static const char* componentErrorText(int32_t code);
    static UniStr pascalToUniStr(const unsigned char* p);
    static void uniStrToPascal(const UniStr& s, unsigned char* out);
    static bool audioFormatToStreamDescription(const AudioFormat& f,
                                               AudioStreamBasicDescription* out);
    static bool streamDescriptionToAudioFormat(const AudioStreamBasicDescription& d,
                                               AudioFormat* out);
    // The pixel-format bit of a video FourCC code, 0 for codes not known.
    static int pixelFormatFromFourCC(uint32_t code);
};
