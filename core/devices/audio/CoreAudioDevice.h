#pragma once

// Binds one audio capturer or renderer to one device of the sound server
// (PulseAudio behind platform/coreaudio): finds it by its UID (the server's
// device name), chooses a rate not above 48000 Hz from the offered list and a
// 20-ms buffer, and turns the device's buffer-size, rate and overload notices
// into three hooks. Every operation goes to the back-end the device was
// listed from (AudioDeviceSources), the process-wide one when none is given.

#include <cstdint>
#include <mutex>
#include <string>

#include "base/text/UniStr.h"
#include "platform/coreaudio/CoreAudioBackend.h"

class UniLogger;

class CoreAudioDevice : public coreaudio::PropertyListener {
public:
    // backend: the device's own back-end; null for the process-wide one.
    CoreAudioDevice(const char* loggerCategory, bool isInput,
                    coreaudio::Backend* backend = nullptr);
    ~CoreAudioDevice() override;
    CoreAudioDevice(const CoreAudioDevice&) = delete;
    CoreAudioDevice& operator=(const CoreAudioDevice&) = delete;

    bool setup(const UniStr& name, const char* uid);
    bool teardown();

    double getNominalSampleRate();
    bool setNominalSampleRate(double rate);
    unsigned getBufferFrameSize();
    bool setBufferFrameSize(unsigned frames);
    unsigned getStreamChannelCount();
    double findBestSampleRate();

    virtual void onProcessorOverload() {}
    virtual void onNominalSampleRateChanged(double rate) { (void)rate; }
    virtual void onBufferFrameSizeChanged(unsigned frames) { (void)frames; }
    virtual UniStr getDescription();

    void onPropertiesChanged(const coreaudio::PropertyAddress* addresses, int count) override;

    bool isInputDevice() const { return isInput_; }
    const std::string& getUid() const { return uid_; }
    const UniStr& getBoundName() const { return name_; }
    bool isBound() const { return bound_; }
    bool areListenersInstalled() const { return listenersInstalled_; }

protected:
    UniLogger* deviceLogger() const { return logger_; }
    coreaudio::Backend* backend() const {
        return backend_ != nullptr ? backend_ : coreaudio::getBackend();
    }
    std::recursive_mutex& deviceMutex() { return mutex_; }

protected:
    const char* deviceText();

private:
    bool findDeviceId(const UniStr& name, const char* uid);
    bool addPropertyListeners();
    void removePropertyListeners();

    UniLogger* logger_;
    coreaudio::Backend* const backend_;
    std::recursive_mutex mutex_;
    bool isInput_;
    UniStr name_;
    std::string uid_;
    std::string lookupUid_;  // the UID the listeners were installed on
    bool bound_ = false;     // the device was found (the stand-in of a device id)
    bool listenersInstalled_ = false;
};
