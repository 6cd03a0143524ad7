#pragma once

// CoreAudio's property interface over the audio services: objects addressed
// by id, properties by selector, scope and element, as the interface's
// speaker code reads them. A device's object id is the server's index of the
// device within its direction (DeviceInfo::objectId); the system object has
// an id of its own.
//
//   selector  object  value
//   'dOut'    system  uint32: the default output device's object id
//   'dIn '    system  uint32: the default input device's object id
//   'ssrc'    device  uint32: the active port's data source ('hdpn', 'ispk',
//                     'line', 'spdf'); built-in devices only, element 0
//   'volm'    device  float32 scalar (1 the normal level) of an element:
//                     0 the whole device, 1.. its channels
//   'mute'    device  uint32 of an element, 0 or 1
//   'sfmt'    device  the stream format: its channels per frame
//
// Threads: every call from any thread. A listener runs on the back-end's
// notification thread (or on the thread that fires a fake back-end's
// notice); removeListener returns once no call of it runs, unless called from
// inside that listener.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio {

constexpr uint32_t audioFourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr uint32_t kSystemObject = 0xfffffffeu;

constexpr uint32_t kSelectorDefaultOutput = audioFourCC("dOut");
constexpr uint32_t kSelectorDefaultInput = audioFourCC("dIn ");
constexpr uint32_t kSelectorDataSource = audioFourCC("ssrc");
constexpr uint32_t kSelectorVolume = audioFourCC("volm");
constexpr uint32_t kSelectorMute = audioFourCC("mute");
constexpr uint32_t kSelectorStreamFormat = audioFourCC("sfmt");

constexpr uint32_t kScopeGlobal = audioFourCC("glob");
constexpr uint32_t kScopeOutput = audioFourCC("outp");
constexpr uint32_t kScopeInput = audioFourCC("inpt");

constexpr uint32_t kDataSourceHeadphones = audioFourCC("hdpn");
constexpr uint32_t kDataSourceInternalSpeaker = audioFourCC("ispk");
constexpr uint32_t kDataSourceLineOut = audioFourCC("line");
constexpr uint32_t kDataSourceSpdif = audioFourCC("spdf");

struct AudioObjectAddress {
    uint32_t selector = 0;
    uint32_t scope = kScopeGlobal;
    uint32_t element = 0;
    bool operator==(const AudioObjectAddress&) const = default;
};

// The data source of a port by its name ("analog-output-headphones" 'hdpn',
// "...speaker" 'ispk', "...lineout" 'line', "iec958..." 'spdf'); 0 for any
// other port.
uint32_t dataSourceOfPort(const std::string& port);

// Called with the object and those of its changed addresses the listener was
// added for; the answer is ignored.
using AudioObjectListener = int (*)(uint32_t object, uint32_t count,
                                    const AudioObjectAddress* addresses, void* clientData);

class AudioObjects {
public:
    // Over `backend`, or over getBackend() at each call when null.
    explicit AudioObjects(Backend* backend = nullptr);
    ~AudioObjects();  // removes the listeners still added
    AudioObjects(const AudioObjects&) = delete;
    AudioObjects& operator=(const AudioObjects&) = delete;

    // 'dOut', 'dIn ' (system), 'ssrc' and 'mute' (devices).
    int getUInt32(uint32_t object, const AudioObjectAddress& address, uint32_t* value);
    // 'volm'.
    int getFloat32(uint32_t object, const AudioObjectAddress& address, float* value);
    // 'sfmt': the channels per frame.
    int getStreamChannels(uint32_t object, const AudioObjectAddress& address, uint32_t* channels);
    // 'volm' and 'mute'; kErrorNoDevice for an unknown object.
    int isSettable(uint32_t object, const AudioObjectAddress& address, bool* settable);

    // 'volm', 'mute' and 'ssrc' of a device. Adding the same listener,
    // client data and address twice keeps one registration.
    int addListener(uint32_t object, const AudioObjectAddress& address,
                    AudioObjectListener listener, void* clientData);
    // kErrorFailed when that registration does not exist.
    int removeListener(uint32_t object, const AudioObjectAddress& address,
                       AudioObjectListener listener, void* clientData);

private:
    class Forwarder;
    Backend* backend() const;
    // The device of that object id in the scope's direction.
    int findDevice(uint32_t object, uint32_t scope, DeviceInfo* device);

    Backend* const backend_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

}  // namespace coreaudio
