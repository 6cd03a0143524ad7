#pragma once

// Scripted stand-in of the audio services for unit tests: devices with rate
// ranges, volume and mute elements, notices fired on demand, input pushed and
// output pulled by the test itself (so the test's thread plays the audio
// thread), and failures injected per operation.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio {

class FakeBackend : public Backend {
public:
    struct Element {
        bool settable = true;
        float volume = 1.0f;
        uint32_t muted = 0;
        bool failWrite = false;
    };
    struct Direction {
        int channels = 0;
        std::vector<RateRange> ranges;
        double nominalRate = 48000;
        uint32_t bufferFrames = 512;
        std::map<uint32_t, Element> volume;  // element -> state
        std::map<uint32_t, Element> mute;
    };
    struct Device {
        std::string uid;
        std::string name;
        std::string manufacturer = "Fake Audio";
        Direction in;
        Direction out;
        // As DeviceInfo reports them; change them through device() and
        // announce a port change with notify(..., {{Property::DataSource, 0}}).
        uint32_t objectId = kUnknownObject;
        std::string activePort;
        std::string bus;
        bool builtIn = false;
        bool isMonitor = false;
    };

    FakeBackend() = default;
    ~FakeBackend() override;

    // Script.
    void addDevice(const Device& device);  // appended; raises the device-list notice
    void removeDevice(const std::string& uid);
    void setDefault(bool isInput, const std::string& uid);  // raises the device-list notice
    Device* device(const std::string& uid);
    // Fires the property notices for listeners of that device and direction.
    void notify(const std::string& uid, bool isInput,
                const std::vector<PropertyAddress>& addresses);
    // Changes the nominal rate and announces it.
    void changeRate(const std::string& uid, bool isInput, double rate);
    // Input: calls every started input stream of the device with the samples.
    int pushInput(const std::string& uid, const int16_t* samples, int frames);
    // Output: hands the oldest queued buffer of the device's started queue
    // back to its owner (recording its bytes first); false when none waits.
    bool pullOutput(const std::string& uid);
    // What the device played so far (the bytes of the buffers pulled).
    std::vector<int16_t> played(const std::string& uid);
    double openRate(const std::string& uid,
                    bool isInput);  // rate of the last stream opened, 0 none
    uint32_t openFrames(const std::string& uid, bool isInput);
    int queuedBuffers(const std::string& uid);
    int listenerCount(const std::string& uid, bool isInput);
    int outputQueuesOpened() const { return outputQueuesOpened_; }

    // Failures: the next call of the named operation answers kErrorFailed.
    bool failListDevices = false;
    bool failRates = false;
    bool failInputStart = false;
    bool failOutputStart = false;
    bool failOutputStop = false;
    bool failOpenOutput = false;
    // Off: pulled buffers are not kept (the pull then allocates nothing).
    bool recordPlayed = true;
    static constexpr int kMaxStreams = 8;

    // Backend
    int listDevices(bool isInput, std::vector<DeviceInfo>* devices) override;
    int availableRates(const std::string& uid, bool isInput,
                       std::vector<RateRange>* ranges) override;
    int getNominalRate(const std::string& uid, bool isInput, double* rate) override;
    int setNominalRate(const std::string& uid, bool isInput, double rate) override;
    int getBufferFrameSize(const std::string& uid, bool isInput, uint32_t* frames) override;
    int setBufferFrameSize(const std::string& uid, bool isInput, uint32_t frames) override;
    int getChannelCount(const std::string& uid, bool isInput, uint32_t* channels) override;
    int getManufacturer(const std::string& uid, bool isInput, std::string* text) override;
    int addPropertyListener(const std::string& uid, bool isInput, Property selector,
                            uint32_t element, PropertyListener* listener) override;
    int removePropertyListener(const std::string& uid, bool isInput, Property selector,
                               uint32_t element, PropertyListener* listener) override;
    int addDeviceListListener(DeviceListListener* listener) override;
    int removeDeviceListListener(DeviceListListener* listener) override;
    bool isVolumeSettable(const std::string& uid, bool isInput, uint32_t element) override;
    int getVolume(const std::string& uid, bool isInput, uint32_t element, float* scalar) override;
    int setVolume(const std::string& uid, bool isInput, uint32_t element, float scalar) override;
    bool isMuteSettable(const std::string& uid, bool isInput, uint32_t element) override;
    int getMute(const std::string& uid, bool isInput, uint32_t element, uint32_t* muted) override;
    int setMute(const std::string& uid, bool isInput, uint32_t element, uint32_t muted) override;
    int openInput(const std::string& uid, double rate, uint32_t framesPerCallback,
                  InputCallback* callback, InputStream** stream) override;
    int openOutput(const std::string& uid, double rate, uint32_t framesPerBuffer,
                   OutputCallback* callback, OutputQueue** queue) override;

    class FakeInput;
    class FakeQueue;

private:
    friend class FakeInput;
    friend class FakeQueue;
    using Registration = PropertyRegistration;
    std::string resolve(const std::string& uid, bool isInput);
    Direction* direction(const std::string& uid, bool isInput);
    void fireDeviceList();

    std::recursive_mutex mutex_;
    std::vector<Device> devices_;
    std::string defaultInput_;
    std::string defaultOutput_;
    std::vector<Registration> registrations_;
    std::vector<DeviceListListener*> listListeners_;
    std::set<FakeInput*> inputs_;
    std::set<FakeQueue*> queues_;
    std::map<std::string, std::vector<int16_t>> played_;
    std::map<std::string, double> openRates_[2];
    std::map<std::string, uint32_t> openFrames_[2];
    int outputQueuesOpened_ = 0;
};

// The other applications' playback of the ducking tests: scripted streams,
// the levels set on each in order, the states remembered for ended streams,
// and failures injected.
class FakeOtherPlayback : public OtherPlayback {
public:
    struct Remembered {
        std::vector<uint32_t> volumes;
        bool muted = false;
    };

    int listStreams(std::vector<PlaybackStream>* streams) override;
    int setStreamVolumes(uint32_t id, const std::vector<uint32_t>& volumes) override;
    int setStreamMute(uint32_t id, bool muted) override;
    int setRememberedState(const std::string& restoreKey, const std::vector<uint32_t>& volumes,
                           bool muted) override;

    // Script. A stream with every channel at `level` volume units, or with
    // the given channel volumes; its id.
    uint32_t addStream(int level, bool muted = false, const std::string& restoreKey = "");
    uint32_t addStreamVolumes(const std::vector<uint32_t>& volumes, bool muted = false,
                              const std::string& restoreKey = "");
    void endStream(uint32_t id);
    void clear();  // no stream, nothing logged or remembered
    // The stream's user: changes not logged as the ducking's.
    void userSetLevel(uint32_t id, int level);
    void userSetMute(uint32_t id, bool muted);
    // Off: the server keeps no state for ended streams (kErrorNotSettable).
    void setKeepsRememberedState(bool keeps);
    // On: setting a stream's volumes or mute answers kErrorFailed.
    void setFailSets(bool fail);

    // State: -1 and empty for a stream that ended.
    int level(uint32_t id);
    std::vector<uint32_t> volumes(uint32_t id);
    bool muted(uint32_t id);
    std::vector<int> levelsSet(uint32_t id);  // the level of every volume set, in order
    int muteSets(uint32_t id);                // mute and unmute calls that went through
    std::map<std::string, Remembered> remembered();

private:
    struct Stream {
        std::vector<uint32_t> volumes;
        bool muted = false;
        std::string restoreKey;
        std::vector<int> levelsSet;
        int muteSets = 0;
    };

    std::mutex mutex_;
    std::map<uint32_t, Stream> streams_;
    std::map<uint32_t, Stream> ended_;
    std::map<std::string, Remembered> remembered_;
    uint32_t nextId_ = 1;
    bool keepsRemembered_ = true;
    bool failSets_ = false;
};

}  // namespace coreaudio
