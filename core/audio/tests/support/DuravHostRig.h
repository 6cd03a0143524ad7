#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/aec/AECHandlerDURAV.h"
#include "base/object/UniRef.h"
#include "echocanceller/engine/I_DURAV.h"
#include "support/FakeAudioDevices.h"
#include "support/TestAECHandler.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"

// The engine host between a fake microphone and a fake loudspeaker, driven
// the way the devices call it: each step renders one block, then captures one.
struct DuravHostRig {
    ScratchFolder folder;
    ManualClock clock;
    FakeAECListener listener;
    UniRef<AECHandlerDURAV> host;
    UniRef<FakeCapturerAudio> mic;
    UniRef<FakeRendererAudio> speaker;
    std::string ini;

    // iniText: written to aec.ini first unless empty; configure runs when asked.
    explicit DuravHostRig(int rate = 48000, const std::string& iniText = "", bool configure = true)
        : host(UniRef<AECHandlerDURAV>::adopt(new AECHandlerDURAV(&listener, rate, &clock))),
          mic(UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", rate))),
          speaker(UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", rate))),
          ini(folder / "aec.ini") {
        if (!iniText.empty()) std::ofstream(ini) << iniText;
        if (configure) host->configure(UniStr(ini.c_str()));
        host->setCapturerAudio(mic.get());
        host->setRendererAudio(speaker.get());
        mic->start();
        speaker->setEnabled(true);
        host->setEnabled(true);
    }
    ~DuravHostRig() { host->releaseDevices(); }
    // One rendered block (far in, played out) and one captured block (in place).
    void step(std::vector<int16_t>& played, std::vector<int16_t>& micBlock) {
        speaker->renderInto(played);
        mic->capture(micBlock.data(), static_cast<int>(micBlock.size()));
    }
    int spkrDepth() {
        int d = -1;
        host->withEngine([&](I_DURAV& e) { d = e.GetSpkrDelayLineDepth(); });
        return d;
    }
    int micDepth() {
        int d = -1;
        host->withEngine([&](I_DURAV& e) { d = e.GetMicDelayLineDepth(); });
        return d;
    }
    std::string iniContent() const {
        std::ifstream in(ini);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A valid aec.ini holding the given extra lines of the section.
inline std::string duravIni(const std::string& lines) {
    return "[AEC_DURAV]\ncfgRevision = 0.29\n" + lines;
}
