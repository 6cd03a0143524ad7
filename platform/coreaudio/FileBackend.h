#pragma once

// Audio devices made of files, for runs without a sound server (the main job,
// the tests): a microphone that reads a WAV file and a loudspeaker that writes
// one, both paced by the monotonic clock as a sound card would be. The
// microphone hands framesPerCallback frames to its stream every
// framesPerCallback / rate seconds, the file over and over (or silence after
// its end); the loudspeaker takes one queued buffer per buffer length, writes
// its samples and hands it back, and writes silence for a buffer that was not
// queued in time, so the file keeps the timeline of what a listener heard.
//
// Installed with setBackend in place of the sound server's back-end, so only
// the runs that install it list its devices. Volume and mute are kept per
// element (the mixers read and set them); the loudspeaker's mute writes
// silence. Device-list and property notices are never raised: the devices
// never change.
//
// Threads: one pacing thread per started stream or queue; the callbacks run
// on it. Every operation may be called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioBackend.h"

namespace coreaudio {

// A PCM WAV file read whole: mono 16-bit samples (the channels of a
// multi-channel file mixed down) and their rate. The parser checks every
// chunk length against the file before it reads.
struct WavSound {
    int rate = 0;
    std::vector<int16_t> samples;
};

// False, with the reason, for a file that is not a 16-bit PCM WAV of 1 to 8
// channels at 1000 to 192000 Hz, or larger than maxBytes.
bool readWavFile(const std::string& path, WavSound* sound, std::string* error,
                 int64_t maxBytes = int64_t{256} << 20);

class FileBackend : public Backend {
public:
    static constexpr const char* kInputUid = "file-microphone";
    static constexpr const char* kOutputUid = "file-loudspeaker";

    struct Options {
        std::string inputWav;    // empty: no microphone
        std::string outputWav;   // empty: no loudspeaker
        int outputRate = 48000;  // the loudspeaker's nominal rate
        bool loopInput = true;   // false: silence after the file's end
        std::string inputName = "File microphone";
        std::string outputName = "File loudspeaker";
    };

    explicit FileBackend(const Options& options);
    ~FileBackend() override;

    // False, with the reason, when the input file could not be read or the
    // output file could not be created.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Frames written to the output file so far, and frames the microphone
    // delivered.
    int64_t framesWritten();
    int64_t framesRead();
    // Buffers the loudspeaker found missing at their time (silence written).
    int64_t outputUnderruns();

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

    class FileInput;
    class FileQueue;

private:
    struct Direction {
        bool present = false;
        std::string uid;
        std::string name;
        double rate = 48000;
        uint32_t bufferFrames = 960;
        float volume = 1.0f;
        uint32_t muted = 0;
    };
    Direction* direction(const std::string& uid, bool isInput);
    // The output file: (re)started at the rate of the queue that opens it.
    bool beginOutput(int rate);
    void writeOutput(const int16_t* samples, int frames);
    void fillInput(int16_t* out, int frames);

    std::mutex mutex_;
    std::string error_;
    Options options_;
    WavSound input_;
    size_t inputPosition_ = 0;
    Direction in_;
    Direction out_;
    int outputFd_ = -1;
    int outputRate_ = 0;
    int64_t written_ = 0;
    int64_t read_ = 0;
    int64_t underruns_ = 0;
};

}  // namespace coreaudio
