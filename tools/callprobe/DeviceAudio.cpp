#include "DeviceAudio.h"

#include <cmath>
#include <cstdio>

#include "audio/aec/AECHandlerDURAV.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "base/object/UniRef.h"
#include "devices/audio/CoreAudioCapturer.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "echocanceller/engine/I_DURAV.h"
#include "media/manager/MediaManager.h"

namespace callprobe {

std::vector<std::string> DeviceAudio::describe(MediaManager* manager) {
    std::vector<std::string> lines;
    EngineAudioLine* line = manager != nullptr && manager->getEngineAudio() != nullptr
                                ? manager->getEngineAudio()->getLine(0, false)
                                : nullptr;
    if (line == nullptr) return lines;
    char text[160];
    const UniRef<CapturerAudio> mic = line->getCapturer();
    if (auto* device = dynamic_cast<CoreAudioCapturer*>(mic.get())) {
        std::snprintf(text, sizeof text, "microphone: the default source at %.0f Hz",
                      device->getNominalSampleRate());
        lines.push_back(text);
    }
    const UniRef<RendererAudio> speaker = line->getRenderer();
    if (auto* device = dynamic_cast<CoreAudioRenderer*>(speaker.get())) {
        std::snprintf(text, sizeof text, "loudspeaker: the default sink at %.0f Hz",
                      device->getNominalSampleRate());
        lines.push_back(text);
    }
    return lines;
}

std::string DeviceAudio::statistics(MediaManager* manager) {
    EngineAudio* engine = manager != nullptr ? manager->getEngineAudio() : nullptr;
    EngineAudioLine* line = engine != nullptr ? engine->getLine(0, false) : nullptr;
    const UniRef<AECHandler> handler = line != nullptr ? line->getAECHandler() : nullptr;
    auto* host = dynamic_cast<AECHandlerDURAV*>(handler.get());
    if (host == nullptr)
        return handler != nullptr ? std::string("AEC ") + handler->getName() : std::string();
    char text[256] = "AEC DURAVEZE: no engine at this rate";
    const AECHandlerDURAV::Totals totals = host->getTotals();
    // The echo's measured fall while the far end talks alone, not the
    // engine's figure for its adaptive filter alone.
    const double erle = host->getMeasuredErleDb();
    char erleText[32] = "not measured yet";
    if (!std::isnan(erle)) std::snprintf(erleText, sizeof erleText, "%.1f dB", erle);
    host->withEngine([&](I_DURAV& e) {
        std::snprintf(text, sizeof text,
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

}  // namespace callprobe
