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

// The object id of no device.
constexpr uint32_t kUnknownObject = 0xffffffffu;

struct DeviceInfo {
    std::string uid;
    std::string name;  // empty when the device has none
    int inputChannels = 0;
    int outputChannels = 0;
    // The server's index of the device within its direction (a sink's or a
    // source's): the object id the device is addressed by in AudioObjects.
    uint32_t objectId = kUnknownObject;
    // The name of the active port; empty where the device has no ports.
    std::string activePort;
    // The bus the device sits on ("pci", "usb", "bluetooth"); empty for the
    // server's own devices (null sinks, pipes).
    std::string bus;
    // Part of the machine's own sound card (on the PCI or platform bus).
    bool builtIn = false;
    // An input that only repeats what an output plays (a sink's monitor).
    bool isMonitor = false;
    // The server's default device of the direction.
    bool isDefault = false;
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
    DataSource = 0x73737263,         // 'ssrc': the active port changed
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
inline bool eraseRegistration(std::vector<PropertyRegistration>& registrations,
                              const PropertyRegistration& wanted) {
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
    virtual int availableRates(const std::string& uid, bool isInput,
                               std::vector<RateRange>* ranges) = 0;
    virtual int getNominalRate(const std::string& uid, bool isInput, double* rate) = 0;
    virtual int setNominalRate(const std::string& uid, bool isInput, double rate) = 0;
    virtual int getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) = 0;
    virtual int setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) = 0;
    virtual int getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) = 0;
    virtual int getManufacturer(const std::string& uid, bool isInput, std::string* text) = 0;

    virtual int addPropertyListener(const std::string& uid, bool isInput, Property selector,
                                    uint32_t element, PropertyListener* listener) = 0;
    virtual int removePropertyListener(const std::string& uid, bool isInput, Property selector,
                                       uint32_t element, PropertyListener* listener) = 0;
    virtual int addDeviceListListener(DeviceListListener* listener) = 0;
    virtual int removeDeviceListListener(DeviceListListener* listener) = 0;

    // Volume as a scalar (1.0 the normal level) and mute, per element (0 the
    // master element, 1.. the channels).
    virtual bool isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) = 0;
    virtual int getVolume(const std::string& uid, bool isInput, uint32_t element,
                          float* scalar) = 0;
    virtual int setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) = 0;
    virtual bool isMuteSettable(const std::string& uid, bool isInput, uint32_t element) = 0;
    virtual int getMute(const std::string& uid, bool isInput, uint32_t element,
                        uint32_t* muted) = 0;
    virtual int setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) = 0;

    // Streams at the given rate (mono 16-bit), framesPerCallback frames per
    // input callback or per output buffer.
    virtual int openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                          InputCallback* callback, InputStream** stream) = 0;
    virtual int openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                           OutputCallback* callback, OutputQueue** queue) = 0;
};

// The server's unit of a stream's channel volume: kVolumeNorm is the
// stream's normal level (100 volume units), 0 silence.
constexpr uint32_t kVolumeNorm = 0x10000;

// One playback stream of another application: its volume per channel and
// mute as the server holds them, and the key under which the server keeps
// the state that the next stream of the same group (an application, a media
// role) starts with; empty where the server keeps none.
struct PlaybackStream {
    uint32_t id = 0;
    std::vector<uint32_t> volumes;
    bool muted = false;
    std::string restoreKey;
};

// The volume units (0 to 100 for the normal level) of channel volumes: their
// mean, rounded.
inline int volumeLevel(const std::vector<uint32_t>& volumes) {
    if (volumes.empty()) return 0;
    uint64_t sum = 0;
    for (uint32_t v : volumes) sum += v;
    const uint64_t scaled = sum * 100 + volumes.size() * kVolumeNorm / 2;
    return static_cast<int>(scaled / (volumes.size() * uint64_t{kVolumeNorm}));
}

// The channel volumes of `volumes` brought to `level` volume units with their
// balance kept; every channel at the level where `volumes` is silent.
inline std::vector<uint32_t> volumesAtLevel(const std::vector<uint32_t>& volumes, int level) {
    const uint64_t wanted = static_cast<uint64_t>(level < 0 ? 0 : level);
    const int from = volumeLevel(volumes);
    std::vector<uint32_t> scaled(volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        const uint64_t v = from > 0 ? (volumes[i] * wanted * 2 + static_cast<uint64_t>(from)) /
                                          (2 * static_cast<uint64_t>(from))
                                    : (wanted * kVolumeNorm + 50) / 100;
        scaled[i] = static_cast<uint32_t>(v > 0xffffffffu ? 0xffffffffu : v);
    }
    return scaled;
}

// The other applications' playback streams on the server, which ducking turns
// down during a call and gives back afterwards, each its own volume.
class OtherPlayback {
public:
    virtual ~OtherPlayback() = default;
    // The streams now playing or paused, in the server's order.
    virtual int listStreams(std::vector<PlaybackStream>* streams) = 0;
    // kErrorNoDevice when the stream has ended.
    virtual int setStreamVolumes(uint32_t id, const std::vector<uint32_t>& volumes) = 0;
    virtual int setStreamMute(uint32_t id, bool muted) = 0;
    // Sets the state the server keeps under restoreKey, which the next stream
    // of that group starts with: a stream that ended while turned down would
    // otherwise leave its group turned down for good. kErrorNotSettable where
    // the server keeps no such state.
    virtual int setRememberedState(const std::string& restoreKey,
                                   const std::vector<uint32_t>& volumes, bool muted) = 0;
};

// The process-wide back-end and other applications' playback: the ones
// installed with setBackend and setOtherPlayback, else PulseAudio's, created
// on first use. The caller keeps ownership of an installed object and removes
// it (nullptr) before destroying it.
Backend* getBackend();
void setBackend(Backend* backend);
OtherPlayback* getOtherPlayback();
void setOtherPlayback(OtherPlayback* playback);

// Closes what getBackend and getOtherPlayback created: the connections' threads
// end and their main loops are freed, here and not in an exit handler while
// other threads still use them. Called before the process exits, once no
// stream is open and nothing uses the other applications' playback any more
// (the ducking has ended); a later use connects afresh.
void closeServices();

}  // namespace coreaudio
