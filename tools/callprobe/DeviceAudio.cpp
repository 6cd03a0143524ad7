#include "DeviceAudio.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <cstdio>

#include "audio/aec/AECHandlerDURAV.h"
#include "base/object/UniRef.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/EngineAudioLine.h"
#include "base/file/UniPath.h"
#include "echocanceller/engine/I_DURAV.h"
#include "audio/engine/EngineAudio.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "devices/audio/CoreAudioServices.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "platform/coreaudio/PulseBackend.h"

namespace callprobe {

namespace {

constexpr int kCallRate = 8000;

// Line 1's renderer: the call pulls what the engine sends to the far end.
class CallSender : public RendererAudio {
public:
    CallSender() : RendererAudio(UniStr("callprobe call"), 3) {}
    const char* getClassName() override { return "CallSender"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return enabled_; }
    bool setEnabled(bool enabled) override {
        enabled_ = enabled;
        if (enabled) notifyRendererEnabled();
        return true;
    }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(kCallRate); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool) override { return false; }
    bool isMuted() override { return false; }
    void pull(int16_t* out, int n) {
        std::fill(out, out + n, 0);
        notifyRenderedSamples(out, n * 2, 0);
    }

private:
    std::atomic<bool> enabled_{false};
};

class DeviceAudioImpl : public DeviceAudio {
public:
    bool open(std::string* why, bool echoCanceller) {
        if (!coreaudio::pulseServerReachable(2000)) {
            *why = "no sound server is reachable (PulseAudio)";
            return false;
        }
        MMEnumeratorCapturerAudioCA capture;
        MMEnumeratorRendererAudioCA playback;
        mic_ = static_cast<CoreAudioCapturer*>(capture.createDeviceAt(-1));
        speaker_ = static_cast<CoreAudioRenderer*>(playback.createDeviceAt(-1));
        if (mic_ == nullptr || !mic_->isOpen()) {
            *why = "the default source does not open";
            return false;
        }
        if (speaker_ == nullptr || !speaker_->isOpen()) {
            *why = "the default sink does not open";
            return false;
        }
        engine_ = new EngineAudio(nullptr);
        if (echoCanceller) {
            const UniPath preferences = UniPath::getSpecialFolder(UniPath::FOLDER_PREFERENCES, true);
            engine_->setAECConfigFile(UniStr(preferences.c_str()), UniStr("aec.ini"));
        }
        received_ = new CapturerEngineAudioLine(UniStr("callprobe received"), kCallRate);
        sender_ = new CallSender();
        engine_->setCapturer(0, mic_);
        engine_->setRenderer(0, speaker_);
        engine_->setCapturer(1, received_);
        engine_->setRenderer(1, sender_);
        sender_->setEnabled(true);
        if (!mic_->start() || !speaker_->setEnabled(true)) {
            *why = "the default devices do not start";
            return false;
        }
        char line[160];
        std::snprintf(line, sizeof line, "microphone: the default source at %.0f Hz", mic_->getNominalSampleRate());
        lines.push_back(line);
        std::snprintf(line, sizeof line, "loudspeaker: the default sink at %.0f Hz", speaker_->getNominalSampleRate());
        lines.push_back(line);
        lines.push_back("capture devices: " + listed(capture));
        lines.push_back("playback devices: " + listed(playback));
        if (echoCanceller && !engine_->setAEC(0, true, UniStr("durav"))) {
            *why = "the echo canceller does not start on line 0";
            return false;
        }
        return true;
    }

    std::string statistics() {
        EngineAudioLine* line = engine_ != nullptr ? engine_->getLine(0, false) : nullptr;
        // getAECHandler hands out a reference of its own.
        const UniRef<AECHandler> handler = UniRef<AECHandler>::adopt(line != nullptr ? line->getAECHandler() : nullptr);
        auto* host = dynamic_cast<AECHandlerDURAV*>(handler.get());
        if (host == nullptr) return handler != nullptr ? std::string("AEC ") + handler->getName() : std::string();
        char text[256] = "AEC DURAVEZE: no engine at this rate";
        const AECHandlerDURAV::Totals totals = host->getTotals();
        // The echo's measured fall while the far end talks alone, not the
        // engine's figure for its adaptive filter alone.
        const double erle = host->getMeasuredErleDb();
        char erleText[32] = "not measured yet";
        if (!std::isnan(erle)) std::snprintf(erleText, sizeof erleText, "%.1f dB", erle);
        host->withEngine([&](I_DURAV& e) {
            std::snprintf(
                text, sizeof text,
                "AEC ERL %.1f dB ERLE %s reference delay %d ms (min %d max %d) restarts %u "
                "silence frames %u engine restarts %d",
                static_cast<double>(e.GetERL_dB()), erleText,
                e.GetRefDelay() * 1000 / e.GetSampleFreq(),
                e.GetMinDelay() * 1000 / e.GetSampleFreq(),
                e.GetMaxDelay() * 1000 / e.GetSampleFreq(), totals.fullRestarts,
                totals.silenceFrames, totals.inconsistencies);
        });
        return text;
    }

    ~DeviceAudioImpl() override {
        if (speaker_ != nullptr) speaker_->setEnabled(false);
        if (mic_ != nullptr) mic_->stop();
        if (engine_ != nullptr) {
            for (int i = 0; i < 2; ++i) {
                engine_->setCapturer(i, nullptr);
                engine_->setRenderer(i, nullptr);
            }
            engine_->release();
        }
        for (ReferencedObject* o : std::initializer_list<ReferencedObject*>{mic_, speaker_, received_, sender_}) {
            if (o != nullptr) o->release();
        }
    }

    void pullMicrophone(int16_t* out, int n) override { sender_->pull(out, n); }

    void feedReceived(int16_t* pcm, int n, int payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc) override {
        const uint8_t header[12] = {0x80,
                                    static_cast<uint8_t>(payloadType),
                                    static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence),
                                    static_cast<uint8_t>(timestamp >> 24),
                                    static_cast<uint8_t>(timestamp >> 16),
                                    static_cast<uint8_t>(timestamp >> 8),
                                    static_cast<uint8_t>(timestamp),
                                    static_cast<uint8_t>(ssrc >> 24),
                                    static_cast<uint8_t>(ssrc >> 16),
                                    static_cast<uint8_t>(ssrc >> 8),
                                    static_cast<uint8_t>(ssrc)};
        received_->feed(pcm, n, header, 12, payloadType, 0);
    }

    std::mutex claimMutex;
    std::string owner;
    std::vector<std::string> lines;

private:
    template <typename Enumerator>
    static std::string listed(Enumerator& enumerator) {
        std::unique_ptr<UniStrList> names(enumerator.enumerate());
        std::string text;
        for (int i = 0; names != nullptr && i < names->size(); ++i) {
            if (!text.empty()) text += ", ";
            text += std::string(names->get(i).c_str()) + " [" + enumerator.getUid(i).c_str() + "]";
        }
        return text.empty() ? "none" : text;
    }

    EngineAudio* engine_ = nullptr;
    CoreAudioCapturer* mic_ = nullptr;
    CoreAudioRenderer* speaker_ = nullptr;
    CapturerEngineAudioLine* received_ = nullptr;
    CallSender* sender_ = nullptr;
};

DeviceAudioImpl* enabledDevices = nullptr;

// The devices go first, then the ducking and the sound server's connections,
// while main still runs: their threads must not outlive them into the exit
// handlers.
void closeDevices(DeviceAudioImpl* devices) {
    delete devices;
    CoreAudioServices::shutdown();
}

}  // namespace

bool DeviceAudio::enable(std::string* why, bool echoCanceller) {
    auto* devices = new DeviceAudioImpl();
    if (!devices->open(why, echoCanceller)) {
        closeDevices(devices);
        return false;
    }
    enabledDevices = devices;
    return true;
}

std::string DeviceAudio::statistics() { return enabledDevices != nullptr ? enabledDevices->statistics() : std::string(); }

void DeviceAudio::disable() {
    if (enabledDevices == nullptr) return;
    closeDevices(enabledDevices);
    enabledDevices = nullptr;
}

std::vector<std::string> DeviceAudio::describe() {
    return enabledDevices != nullptr ? enabledDevices->lines : std::vector<std::string>{};
}

DeviceAudio* DeviceAudio::claim(const std::string& side) {
    DeviceAudioImpl* devices = enabledDevices;
    if (devices == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(devices->claimMutex);
    if (devices->owner.empty()) devices->owner = side;
    return devices->owner == side ? devices : nullptr;
}

}  // namespace callprobe
