#pragma once

// The audio services the CoreAudio device classes are written against: the
// device list of each direction, nominal rates and buffer sizes with their
// change notices, an input stream that calls back with mono 16-bit samples at
// the device rate, a queue of output buffers, volume and mute per element with
// change notices, and the other applications' playback for ducking.
//
// Two back-ends serve it: PulseBackend (PulseAudio's asynchronous API; the
// device name is the UID and the description the display name) and
// FakeBackend (scripted devices for the unit tests). Every operation answers a
// status: 0 for success, any other value is an error code of the back-end.

#include <cstdint>
#include <string>
#include <vector>

namespace coreaudio {

constexpr int kOk = 0;
constexpr int kErrorNoDevice = -50;     // no device with that UID
constexpr int kErrorNotSettable = -51;  // the element or property cannot be written
constexpr int kErrorNoServer = -52;     // the sound server cannot be reached
constexpr int kErrorFailed = -53;       // the server refused the request

// UIDs that name whatever device the server currently uses by default; a
// stream opened on them follows a change of the default.
constexpr const char* kDefaultInputUid = "@DEFAULT_SOURCE@";
constexpr const char* kDefaultOutputUid = "@DEFAULT_SINK@";

struct DeviceInfo {
    std::string uid;
    std::string name;  // empty when the device has none
    int inputChannels = 0;
    int outputChannels = 0;
};

struct RateRange {
    double minimum = 0;
    double maximum = 0;
};

// Device properties whose change is announced, by the four-character codes of
// the selectors the device classes dispatch on.
enum class Property : uint32_t {
    BufferFrameSize = 0x6673697a,    // 'fsiz'
    NominalSampleRate = 0x6e737274,  // 'nsrt'
    ProcessorOverload = 0x6f766572,  // 'over'
    Volume = 0x766f6c6d,             // 'volm'
    Mute = 0x6d757465,               // 'mute'
};

struct PropertyAddress {
    Property selector;
    uint32_t element = 0;
};

// Called on the back-end's notification thread with the addresses that
// changed, in order.
class PropertyListener {
public:
    virtual ~PropertyListener() = default;
    virtual void onPropertiesChanged(const PropertyAddress* addresses, int count) = 0;
};

// One listener's registration for a property of one device, as the
// back-ends keep them.
struct PropertyRegistration {
    std::string uid;
    bool isInput;
    Property selector;
    uint32_t element;
    PropertyListener* listener;

    bool operator==(const PropertyRegistration&) const = default;
};

// Removes the registration equal to `wanted`; false when there is none.
inline bool eraseRegistration(std::vector<PropertyRegistration>& registrations, const PropertyRegistration& wanted) {
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (*it == wanted) {
            registrations.erase(it);
            return true;
        }
    }
    return false;
}

// Called when a device appears or goes, or the default device changes.
class DeviceListListener {
public:
    virtual ~DeviceListListener() = default;
    virtual void onDeviceListChanged() = 0;
};

// Input callback: frames mono samples at the stream's rate, valid during the
// call only. Runs on the back-end's audio thread; must not block.
class InputCallback {
public:
    virtual ~InputCallback() = default;
    virtual void onInput(const int16_t* samples, int frames) = 0;
};

class InputStream {
public:
    virtual ~InputStream() = default;  // stops the stream first
    virtual int start() = 0;
    virtual int stop() = 0;
};

// One buffer of an output queue: capacity bytes of storage, byteSize of them
// to play.
struct OutputBuffer {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t byteSize = 0;
};

// Called with each buffer the queue has consumed, so that the owner fills it
// and enqueues it again. Runs on the back-end's audio thread.
class OutputCallback {
public:
    virtual ~OutputCallback() = default;
    virtual void onBufferDone(OutputBuffer* buffer) = 0;
};

// A queue of output buffers for one device at one rate, mono 16-bit.
// stop() returns once no callback runs any more.
class OutputQueue {
public:
    virtual ~OutputQueue() = default;  // stops the queue and frees its buffers
    virtual int allocateBuffer(uint32_t bytes, OutputBuffer** buffer) = 0;
    virtual int enqueue(OutputBuffer* buffer) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // The devices with at least one channel in the direction, in the server's
    // order.
    virtual int listDevices(bool isInput, std::vector<DeviceInfo>* devices) = 0;
    virtual int availableRates(const std::string& uid, bool isInput, std::vector<RateRange>* ranges) = 0;
    virtual int getNominalRate(const std::string& uid, bool isInput, double* rate) = 0;
    virtual int setNominalRate(const std::string& uid, bool isInput, double rate) = 0;
    virtual int getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) = 0;
    virtual int setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) = 0;
    virtual int getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) = 0;
    virtual int getManufacturer(const std::string& uid, bool isInput, std::string* text) = 0;

    virtual int addPropertyListener(const std::string& uid, bool isInput, Property selector, uint32_t element,
                                    PropertyListener* listener) = 0;
    virtual int removePropertyListener(const std::string& uid, bool isInput, Property selector, uint32_t element,
                                       PropertyListener* listener) = 0;
    virtual int addDeviceListListener(DeviceListListener* listener) = 0;
    virtual int removeDeviceListListener(DeviceListListener* listener) = 0;

    // Volume as a scalar (1.0 the normal level) and mute, per element (0 the
    // master element, 1.. the channels).
    virtual bool isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) = 0;
    virtual int getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) = 0;
    virtual int setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) = 0;
    virtual bool isMuteSettable(const std::string& uid, bool isInput, uint32_t element) = 0;
    virtual int getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) = 0;
    virtual int setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) = 0;

    // Streams at the given rate (mono 16-bit), framesPerCallback frames per
    // input callback or per output buffer.
    virtual int openInput(const std::string& uid, double rate, uint32_t framesPerCallback, InputCallback* callback,
                          InputStream** stream) = 0;
    virtual int openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer, OutputCallback* callback,
                           OutputQueue** queue) = 0;
};

// The other applications' playback, seen as one music player: running when
// any such stream exists, playing unless paused (muted) by us, one volume
// 0 to 100 for all of them.
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    virtual bool isRunning() = 0;
    virtual bool isPlaying() = 0;
    virtual bool isPaused() = 0;
    virtual int getVolume() = 0;
    virtual void setVolume(int volume) = 0;
    virtual void playPause() = 0;
    virtual void play() = 0;
};

// The process-wide back-end: the one installed with setBackend, else a
// PulseAudio back-end created on first use. The caller keeps ownership of an
// installed back-end and removes it (nullptr) before destroying it.
Backend* getBackend();
void setBackend(Backend* backend);
MusicPlayer* getMusicPlayer();
void setMusicPlayer(MusicPlayer* player);

}  // namespace coreaudio
