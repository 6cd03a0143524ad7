#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "audio/aec/AECDuravSettings.h"
#include "log/config/UniConfigSections.h"
#include "support/DuravHostRig.h"
#include "testsupport/LogCapture.h"

namespace duravhost {

constexpr int kFrame = 960;

std::vector<int16_t> noiseBlock(unsigned& seed, int count, int amplitude) {
    std::vector<int16_t> x(static_cast<size_t>(count));
    for (int16_t& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int>(seed >> 16) % (2 * amplitude + 1) - amplitude);
    }
    return x;
}

bool allZero(const std::vector<int16_t>& x) {
    for (int16_t v : x)
        if (v != 0) return false;
    return true;
}

unsigned modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
}

std::string today() {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// A host at 44.1 kHz has no engine: 20 ms frames of 1764 bytes, and what the
// devices hand it comes back as it was.
TEST(DuravHost, NoEngineAt44kPassesAudioUnchanged) {
    DuravHostRig rig(44100);
    EXPECT_FALSE(rig.host->hasEngine());
    EXPECT_EQ(rig.host->getFrameSizeBytes(), 1764);
    unsigned seed = 3;
    for (int i = 0; i < 5; ++i) {
        const std::vector<int16_t> far = noiseBlock(seed, 882, 8000),
                                   near = noiseBlock(seed, 882, 8000);
        std::vector<int16_t> played = far, mic = near;
        rig.step(played, mic);
        EXPECT_EQ(played, far);
        EXPECT_EQ(mic, near);
    }
    EXPECT_EQ(rig.host->getTotals().spkrIn, 0u);
}

// Idle: microphone frames go out silent until the speaker starts; the first
// microphone frame after that restarts the engine and is silent too; from
// then on frames flow through the engine (10 ms device blocks, speaker first).
TEST(DuravHost, FrameFlowIdlePrimingRunning) {
    DuravHostRig rig;
    ASSERT_TRUE(rig.host->hasEngine());
    EXPECT_EQ(rig.host->getFrameSizeBytes(), 1920);
    unsigned seed = 5;
    std::vector<int16_t> mic = noiseBlock(seed, 480, 3000);
    rig.mic->capture(mic.data(), 480);
    rig.mic->capture(mic.data(), 480);  // one whole frame, no speaker yet
    EXPECT_TRUE(allZero(mic));
    EXPECT_FALSE(rig.host->isSpeakerStarted());
    const uint32_t restartsBefore = rig.host->getTotals().fullRestarts;
    std::vector<int16_t> out;
    for (int block = 0; block < 8; ++block) {
        std::vector<int16_t> played = noiseBlock(seed, 480, 3000);
        mic = noiseBlock(seed, 480, 3000);
        rig.step(played, mic);
        if (block == 1) {
            // The first whole microphone frame after the first speaker frame.
            EXPECT_TRUE(allZero(mic));
            EXPECT_TRUE(rig.host->isMicStarted());
            EXPECT_EQ(rig.host->getTotals().fullRestarts, restartsBefore + 1);
        }
        if (block >= 4) out.insert(out.end(), mic.begin(), mic.end());
    }
    const AECHandlerDURAV::Totals t = rig.host->getTotals();
    EXPECT_EQ(t.silenceFrames, 2u);
    EXPECT_EQ(t.spkrIn, 3u);  // the speaker frame before the restart is not counted
    EXPECT_EQ(t.micIn, 3u);
    EXPECT_FALSE(allZero(out));
}

// The speaker delay line overruns at its bound (20 frames by default), not
// one frame earlier; the overrun frame plays silent.
TEST(DuravHost, SpeakerOverrunAtTwentyNotNineteen) {
    DuravHostRig rig;
    unsigned seed = 7;
    for (int i = 0; i < 20; ++i) {
        std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000);
        rig.speaker->renderInto(played);
    }
    EXPECT_EQ(rig.spkrDepth(), 20);
    EXPECT_EQ(rig.host->getTotals().spkrOverruns, 0u);
    std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000);
    rig.speaker->renderInto(played);
    EXPECT_EQ(rig.host->getTotals().spkrOverruns, 1u);
    EXPECT_TRUE(allZero(played));
    EXPECT_EQ(rig.spkrDepth(), 0);
}

// Without speaker frames the microphone frames queue (sent out silent) until
// the microphone line reaches micDelayLineMax, which restarts; the bound
// comes from aec.ini, clamped to 1..31.
TEST(DuravHost, MicrophoneQueueAndOverrunAtItsBound) {
    const std::pair<const char*, int> cases[] = {
        {"micDelayLineMax = 5\n", 5},   {"micDelayLineMax = 0\n", 31},
        {"micDelayLineMax = -3\n", 31}, {"micDelayLineMax = 32\n", 31},
        {"micDelayLineMax = 31\n", 31}, {"", 20}};
    for (const auto& [line, bound] : cases) {
        DuravHostRig rig(48000, duravIni(line));
        EXPECT_EQ(rig.host->getSettings().micDelayLineMax, bound) << line;
        if (bound != 5) continue;
        unsigned seed = 9;
        std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000),
                             mic = noiseBlock(seed, kFrame, 3000);
        rig.step(played, mic);  // priming
        rig.host->withEngine([](I_DURAV& e) { e.DropSpkrFrame(); });
        for (int i = 0; i < 5; ++i) {
            mic = noiseBlock(seed, kFrame, 3000);
            rig.mic->capture(mic.data(), kFrame);
            EXPECT_TRUE(allZero(mic));
        }
        EXPECT_EQ(rig.micDepth(), 5);
        EXPECT_EQ(rig.host->getTotals().micOverruns, 0u);
        rig.mic->capture(mic.data(), kFrame);
        EXPECT_EQ(rig.host->getTotals().micOverruns, 1u);
        EXPECT_EQ(rig.micDepth(), 0);
        // The file keeps what the user wrote; only memory holds the bound.
        EXPECT_NE(rig.iniContent().find("micDelayLineMax = 5"), std::string::npos);
    }
}

// Stall control: a delay line holding 3 frames or more for 500 frames in a
// row is tolerated (drops need a placed delay, which silence never gives);
// the 501st such frame restarts. Both sides, as a table.
TEST(DuravHost, StallRestartAtFrameFiveHundredAndOne) {
    for (const bool speakerSide : {true, false}) {
        DuravHostRig rig;
        std::vector<int16_t> played(kFrame, 0), mic(kFrame, 0);
        rig.step(played, mic);  // priming
        for (int i = 0; i < 3; ++i) {
            if (speakerSide) {
                rig.speaker->renderInto(played);
            } else {
                rig.mic->capture(mic.data(), kFrame);
            }
        }
        for (int frame = 1; frame <= 501; ++frame) {
            rig.step(played, mic);
            const AECHandlerDURAV::Totals t = rig.host->getTotals();
            const uint32_t stalls = speakerSide ? t.spkrStalls : t.micStalls;
            if (frame == 500) {
                EXPECT_EQ(stalls, 0u) << speakerSide;
                EXPECT_EQ(speakerSide ? rig.spkrDepth() : rig.micDepth(), 3);
            }
            if (frame == 501) {
                EXPECT_EQ(stalls, 1u) << speakerSide;
            }
            EXPECT_EQ(t.micInDrops + t.spkrDelayDrops, 0) << frame;
        }
    }
}

// Stall drops: with a delay line at 3 frames and the estimator's delay
// placed, nothing is dropped through the 100th stalled frame; from the 101st
// the microphone side drops one queued frame (the room above the minimum
// delay allows it), the speaker side two at once once its room is known.
// The far end is noise; the microphone hears it 12 frames later.
TEST(DuravHost, StallDropsStartAfterTheHundredthFrame) {
    for (const bool speakerSide : {false, true}) {
        DuravHostRig rig;
        unsigned seed = 1;
        std::vector<std::vector<int16_t>> history;
        std::vector<int16_t> played = noiseBlock(seed, kFrame, 6000), mic(kFrame, 0);
        rig.step(played, mic);  // priming
        for (int i = 0; i < 3; ++i) {
            std::vector<int16_t> extra =
                speakerSide ? noiseBlock(seed, kFrame, 6000) : std::vector<int16_t>(kFrame, 0);
            if (speakerSide) {
                rig.speaker->renderInto(extra);
                history.push_back(extra);
            } else {
                rig.mic->capture(extra.data(), kFrame);
            }
        }
        int firstDropAt = 0;
        for (int frame = 1; frame <= 200 && firstDropAt == 0; ++frame) {
            played = noiseBlock(seed, kFrame, 6000);
            rig.speaker->renderInto(played);
            history.push_back(played);
            std::vector<int16_t> heard(kFrame, 0);
            if (history.size() > 12) {
                heard = history[history.size() - 13];
                for (int16_t& v : heard) v = static_cast<int16_t>(v / 3);
            }
            rig.mic->capture(heard.data(), kFrame);
            const AECHandlerDURAV::Totals t = rig.host->getTotals();
            if (t.micInDrops + t.spkrDelayDrops > 0) {
                firstDropAt = frame;
                EXPECT_EQ(speakerSide ? t.spkrDelayDrops : t.micInDrops, speakerSide ? 2 : 1);
                EXPECT_EQ(speakerSide ? t.micInDrops : t.spkrDelayDrops, 0);
                EXPECT_GE(t.echoPathChanges, 1u);
                EXPECT_LT(speakerSide ? rig.spkrDepth() : rig.micDepth(), 3);
            }
        }
        if (speakerSide) {
            EXPECT_GT(firstDropAt, 100);
        } else {
            EXPECT_EQ(firstDropAt, 101);
        }
    }
}

// Band limit by codec: Opus (class 17) runs full band, every other codec
// 14 kHz; applying the settings again restores the file's mode.
TEST(DuravHost, BandLimitByCodecClass) {
    DuravHostRig rig(48000, duravIni("bandLimitMode = 1\n"));
    auto band = [&] {
        int mode = -1;
        rig.host->withEngine([&](I_DURAV& e) { mode = e.GetBandLimit(); });
        return mode;
    };
    EXPECT_EQ(band(), 1);
    const std::pair<int, int> codecs[] = {{17, 0}, {0, 3}, {16, 3}, {18, 3}, {17, 0}};
    for (const auto& [codecClass, mode] : codecs) {
        rig.host->setAudioCodec(codecClass);
        EXPECT_EQ(band(), mode) << codecClass;
    }
    rig.host->setEnabled(true);
    EXPECT_EQ(band(), 1);
}

// Disabling clears every flag the host sets but the receive equaliser's.
TEST(DuravHost, DisableKeepsTheReceiveEqualiserFlag) {
    DuravHostRig rig;
    bool before[16], after[16];
    rig.host->withEngine([&](I_DURAV& e) {
        for (int i = 0; i < 16; ++i) before[i] = e.GetEnable(i);
    });
    rig.host->setEnabled(false);
    rig.host->withEngine([&](I_DURAV& e) {
        for (int i = 0; i < 16; ++i) after[i] = e.GetEnable(i);
    });
    EXPECT_TRUE(before[kEnableEchoCanceller]);
    for (int i = 0; i < 16; ++i) {
        if (i == kEnableRxParamEQ || i == kEnableBuzzDetector || i == kEnableUserTest) {
            EXPECT_EQ(after[i], before[i]) << i;
        } else {
            EXPECT_FALSE(after[i]) << i;
        }
    }
}

// The statistics every 25 saver cycles: counters with their increase since
// the last report, depths, delays and totals.
// The saver cycles come from the test alone: the host's own saver thread
// ticks every 200 ms of wall time, which a slow run would add to the count.
class ReportingDuravHost : public AECHandlerDURAV {
public:
    using AECHandlerDURAV::AECHandlerDURAV;
    bool onSaverTick() override { return true; }
    bool tick() { return AECHandlerDURAV::onSaverTick(); }
};

TEST(DuravHost, StatisticsEveryTwentyFiveSaverCycles) {
    LogCapture log("DURAV_AEC", UniLogger::LEVEL_DEBUG);
    FakeAECListener listener;
    auto host = UniRef<ReportingDuravHost>::adopt(new ReportingDuravHost(&listener, 48000));
    auto mic = UniRef<FakeCapturerAudio>::adopt(new FakeCapturerAudio("mic", 48000));
    auto speaker = UniRef<FakeRendererAudio>::adopt(new FakeRendererAudio("speaker", 48000));
    host->setCapturerAudio(mic.get());
    host->setRendererAudio(speaker.get());
    mic->start();
    speaker->setEnabled(true);
    host->setEnabled(true);
    unsigned seed = 19;
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000),
                                 m = noiseBlock(seed, kFrame, 3000);
            speaker->renderInto(played);
            mic->capture(m.data(), kFrame);
        }
    };
    frames(4);  // priming, then 3 frames through
    for (int i = 0; i < 24; ++i) host->tick();
    EXPECT_EQ(log.count("spkrIn "), 0);
    host->tick();
    EXPECT_EQ(log.count("spkrIn 3 (+0) micIn 3 (+0) micInQueued 0 (+0) micInDrops 0 (+0) "
                        "spkrDelayDrops 0 (+0) Diff 0"),
              1)
        << log.text();
    EXPECT_EQ(log.count("Spkr Delay Line Depth 0 [0.000000 0.000000 0.000000] Overruns 0 Stalls 0"),
              1)
        << log.text();
    EXPECT_EQ(log.count("Total Full Restarts 1 Echo Path Changes 0 Silence Frames 1"), 1)
        << log.text();
    EXPECT_EQ(log.count("Delay 0 min 0 max 320 msec updated"), 1) << log.text();
    frames(2);
    for (int i = 0; i < 25; ++i) host->tick();
    EXPECT_EQ(log.count("spkrIn 5 (+2) micIn 5 (+2)"), 1) << log.text();
    host->releaseDevices();
}

// A drop asked for on either side takes exactly one frame.
TEST(DuravHost, RequestedDropsTakeOneFrameEach) {
    DuravHostRig rig;
    unsigned seed = 11;
    std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000),
                         mic = noiseBlock(seed, kFrame, 3000);
    rig.step(played, mic);  // priming
    for (int i = 0; i < 2; ++i) {
        played = noiseBlock(seed, kFrame, 3000);
        rig.speaker->renderInto(played);
    }
    ASSERT_EQ(rig.spkrDepth(), 2);
    rig.host->requestSpkrDrop();
    played = noiseBlock(seed, kFrame, 3000);
    rig.speaker->renderInto(played);
    EXPECT_EQ(rig.spkrDepth(), 2);
    EXPECT_EQ(rig.host->getTotals().spkrDelayDrops, 1);
    rig.host->withEngine([](I_DURAV& e) {
        float f[kFrame] = {};
        float* frames[1] = {f};
        e.PutMicFrames(frames);
    });
    rig.host->requestMicDrop();
    const uint32_t micInBefore = rig.host->getTotals().micIn;
    mic = noiseBlock(seed, kFrame, 3000);
    rig.mic->capture(mic.data(), kFrame);
    EXPECT_EQ(rig.host->getTotals().micInDrops, 1);
    EXPECT_EQ(rig.host->getTotals().micIn, micInBefore);
    EXPECT_EQ(rig.micDepth(), 0);
}

// aec.ini: a missing file (and folder) gets the defaults in the host's order,
// in a private folder and file; a second host reads back the same settings.
TEST(DuravHostConfig, DefaultsWrittenPrivatelyAndReadBack) {
    ScratchFolder folder;
    const std::string dir = folder / "conf/aec";
    const std::string path = dir + "/aec.ini";
    FakeAECListener listener;
    auto host = UniRef<AECHandlerDURAV>::adopt(new AECHandlerDURAV(&listener, 48000));
    host->configure(UniStr(path.c_str()));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t revision = text.find("cfgRevision = 0.29"), highpass = text.find("highpass = -1"),
                 local = text.find("localGainControlEnable = 1"),
                 mute = text.find("txMuteEnable_ = 0"), eq = text.find("txEqGains = 0 0.0;1 0.0"),
                 post = text.find("postGainDB = 9.000000");
    ASSERT_NE(revision, std::string::npos);
    EXPECT_LT(revision, mute);
    EXPECT_LT(highpass, local);
    EXPECT_NE(eq, std::string::npos);
    EXPECT_NE(post, std::string::npos);
    EXPECT_EQ(text.find("txMuteEnable ="), std::string::npos);
    host.reset();
    { std::ofstream(path, std::ios::app) << ""; }
    auto again = UniRef<AECHandlerDURAV>::adopt(new AECHandlerDURAV(&listener, 48000));
    again->configure(UniStr(path.c_str()));
    EXPECT_EQ(again->getSettings().txEqGains, AECDuravSettings().txEqGains);
    EXPECT_FLOAT_EQ(again->getSettings().volumeDB, 10.0f);
    EXPECT_EQ(again->getSettings().initialMicLvl, 37);
}

// An outdated revision is copied to a dated backup and rewritten with the
// defaults; other sections and unknown keys of the file stay.
TEST(DuravHostConfig, OutdatedRevisionBackedUpAndRewritten) {
    const std::string old =
        "[Other]\nkeep = 1\n\n[AEC_DURAV]\ncfgRevision = 0.28\nmicGainDB = 5.0\nmine = x\n";
    DuravHostRig rig(48000, old);
    const std::string backup = rig.ini + "." + today();
    std::ifstream in(backup);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, old);
    const std::string now = rig.iniContent();
    EXPECT_NE(now.find("cfgRevision = 0.29"), std::string::npos);
    EXPECT_NE(now.find("micGainDB = 0.000000"), std::string::npos);
    EXPECT_NE(now.find("keep = 1"), std::string::npos);
    EXPECT_NE(now.find("mine = x"), std::string::npos);
    EXPECT_FLOAT_EQ(rig.host->getSettings().micGainDB, 0.0f);
    EXPECT_EQ(modeOf(rig.ini), 0600u);
}

// What the host finds in place of aec.ini, and what it may write there.
TEST(DuravHostConfig, PermissionsAndLinksTable) {
    struct Case {
        const char* name;
        void (*prepare)(const ScratchFolder&, const std::string& ini);
        bool rewritten;   // the host's normalised text ends up at ini's target
        float micGainDB;  // what the host runs with
    };
    const Case cases[] = {
        {"loose regular file is tightened",
         [](const ScratchFolder&, const std::string& ini) {
             std::ofstream(ini) << duravIni("micGainDB = 3.0\n");
             chmod(ini.c_str(), 0644);
         },
         true, 3.0f},
        {"link to a file elsewhere is read, never written through",
         [](const ScratchFolder& f, const std::string& ini) {
             std::ofstream(f / "elsewhere.txt") << duravIni("micGainDB = 4.0\n");
             chmod((f / "elsewhere.txt").c_str(), 0644);
             symlink((f / "elsewhere.txt").c_str(), ini.c_str());
         },
         false, 4.0f},
        {"link to an outdated file is not replaced by defaults",
         [](const ScratchFolder& f, const std::string& ini) {
             std::ofstream(f / "elsewhere.txt") << "[AEC_DURAV]\ncfgRevision = 0.1\n";
             symlink((f / "elsewhere.txt").c_str(), ini.c_str());
         },
         false, 0.0f},
        {"dangling link is left alone",
         [](const ScratchFolder& f, const std::string& ini) {
             symlink((f / "nowhere").c_str(), ini.c_str());
         },
         false, 0.0f},
        {"folder in place of the file",
         [](const ScratchFolder&, const std::string& ini) { mkdir(ini.c_str(), 0700); }, false,
         0.0f},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        const std::string ini = folder / "aec.ini";
        c.prepare(folder, ini);
        const std::string elsewhere = folder / "elsewhere.txt";
        std::ifstream before(elsewhere);
        const std::string elsewhereBefore((std::istreambuf_iterator<char>(before)),
                                          std::istreambuf_iterator<char>());
        FakeAECListener listener;
        auto host = UniRef<AECHandlerDURAV>::adopt(new AECHandlerDURAV(&listener, 48000));
        host->configure(UniStr(ini.c_str()));
        EXPECT_FLOAT_EQ(host->getSettings().micGainDB, c.micGainDB) << c.name;
        struct stat st;
        const bool isLink = lstat(ini.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (c.rewritten) {
            EXPECT_EQ(modeOf(ini), 0600u) << c.name;
            std::ifstream in(ini);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("micGainDB = 3.0"), std::string::npos) << c.name;
        } else {
            std::ifstream after(elsewhere);
            const std::string elsewhereAfter((std::istreambuf_iterator<char>(after)),
                                             std::istreambuf_iterator<char>());
            EXPECT_EQ(elsewhereAfter, elsewhereBefore) << c.name;
            if (std::string(c.name).find("link") != std::string::npos) {
                EXPECT_TRUE(isLink) << c.name;
            }
        }
    }
}

// The level reached goes back into aec.ini on reset; the file is read again
// first, so a user's edit made while the host ran survives.
TEST(DuravHostConfig, LevelWriteBackKeepsAConcurrentEdit) {
    DuravHostRig rig(48000, duravIni("volumeDB = 10.0\n"));
    unsigned seed = 13;
    std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000),
                         mic = noiseBlock(seed, kFrame, 3000);
    rig.step(played, mic);       // priming: both lines started
    rig.host->onEvent(nullptr);  // first decision: the initial level
    EXPECT_EQ(rig.listener.mic.load(), 37);
    rig.listener.mic = 42;  // the user moves the slider
    rig.host->onEvent(nullptr);
    EXPECT_EQ(rig.host->getCurrentMicLevel(), 42);
    {
        std::string edited = rig.iniContent();
        const size_t at = edited.find("volumeDB = 10.0");
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, 15, "volumeDB = 4.5\r\nuserKey = 7");
        std::ofstream(rig.ini) << edited;
    }
    rig.host->reset();
    const std::string text = rig.iniContent();
    EXPECT_NE(text.find("initialMicLvl = 42"), std::string::npos) << text;
    EXPECT_NE(text.find("volumeDB = 4.5"), std::string::npos) << text;
    EXPECT_NE(text.find("userKey = 7"), std::string::npos) << text;
    EXPECT_EQ(modeOf(rig.ini), 0600u);
}

std::string changedTextOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every key through a file and back: what the host writes it reads again,
// but for the transmit mute, written under "txMuteEnable_" so that a saved
// mute never comes back at start-up.
TEST(DuravHostConfig, EveryKeyRoundTrips) {
    AECDuravSettings changed;
    changed.aecEnable = changed.rescueEnable = changed.postFilterEnable = changed.nrEnable = false;
    changed.txEqEnable = changed.speechDetEnable = changed.txAgcEnable = changed.rxLimiterEnable =
        false;
    changed.rxLossEnable = changed.rxMuteEnable = changed.txMuteEnable = true;
    changed.rxPeqEnable = changed.dualtoneEnable = changed.adaptDelayEnable = false;
    changed.localGainControlEnable = changed.initializeMicGainLevel = changed.enforceMicBoostLevel =
        false;
    changed.aecDelayMin = 4800;
    changed.aecDelayMax = 14400;
    changed.micGainDB = -3.5f;
    changed.postGainDB = 12.25f;
    changed.volumeDB = 4.0f;
    changed.txAgcRefLvlDB = -21.0f;
    changed.txAgcNoiseLimitDB = -55.0f;
    changed.txAgcSpeechToNoiseGapDB = 15.0f;
    changed.forgetDecRatio = 9;
    changed.bandLimitMode = 1;
    changed.txEqGains = "0 1.5;3 -2.0";
    changed.rxPeq = "0 pk 1000 1.0 2.0;1 ls 200 0.7 -1.0";
    changed.highpass = 120;
    changed.initialMicLvl = 44;
    changed.desiredMicBoost = 2;
    changed.minMicLvl = 10;
    changed.maxMicLvl = 70;
    changed.micLvlRatio = 3.0f;
    changed.micAgcGainHiThrDB = 5.0f;
    changed.micAgcGainLoThrDB = 2.0f;
    changed.micAgcPeakHiThrDB = -3.0f;
    changed.micAgcPeakLoThrDB = -70.0f;
    changed.micAgcPeakMuteThrDB = -90.0f;
    changed.txAgcGapDB = 5.0f;
    changed.txAgcMaxDB = 10.0f;
    changed.erlHiDB = 11.0f;
    changed.erlLoDB = 90.0f;
    changed.initialErlDB = 12.0f;
    changed.micLvlHighCountThresh = 5;
    changed.micLvlLowCountThresh = 6;
    changed.speechLvlHighCountThresh = 8;
    changed.speechLvlLowCountThresh = 3;
    changed.micDelayLineMax = 12;
    changed.spkrDelayLineMax = 14;
    ScratchFolder folder;
    const std::string path = folder / "aec.ini";
    {
        UniConfigSections file(false, UniStr(path.c_str()), nullptr, true, 1);
        changed.writeTo(file);
        ASSERT_TRUE(file.save());
    }
    UniConfigSections file(false, UniStr(path.c_str()), nullptr, true, 1);
    EXPECT_EQ(file.getSectionKeyCountC(kDuravSection), 52);  // cfgRevision and 51 settings
    AECDuravSettings back;
    back.readFrom(file);
    AECDuravSettings expected = changed;
    expected.txMuteEnable = false;
    // Compared through their written texts, every field at once.
    UniConfigSections backText(false, nullptr, true, 1), expectedText(false, nullptr, true, 1);
    back.writeTo(backText);
    expected.writeTo(expectedText);
    EXPECT_STREQ(backText.toString().c_str(), expectedText.toString().c_str());
    // The keys name the right fields.
    const std::string written = changedTextOf(path);
    for (const char* line : {"aecDelayMin = 4800", "aecDelayMax = 14400", "micLvlRatio = 3.000000",
                             "txMuteEnable_ = 1", "rxMuteEnable = 1",
                             "speechLvlHighCountThresh = 8", "speechLvlLowCountThresh = 3",
                             "micAgcPeakMuteThrDB = -90.000000", "txAgcRefLvlDB = -21.000000",
                             "forgetDecRatio = 9", "rxPeq = 0 pk 1000 1.0 2.0;1 ls 200 0.7 -1.0",
                             "spkrDelayLineMax = 14", "erlLoDB = 90.000000"}) {
        EXPECT_NE(written.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(back.txEqGains, expected.txEqGains);
    EXPECT_EQ(back.rxPeq, expected.rxPeq);
    EXPECT_EQ(back.highpass, 120);
    EXPECT_EQ(back.spkrDelayLineMax, 14);
    EXPECT_FLOAT_EQ(back.micAgcPeakMuteThrDB, -90.0f);
    EXPECT_FLOAT_EQ(back.initialErlDB, 12.0f);
    EXPECT_EQ(back.speechLvlLowCountThresh, 3);
}

// The hardware rule for post gain and volume.
TEST(DuravHostConfig, HardwareDefaultsTable) {
    const struct {
        const char* model;
        int rule;
        float post, volume;
    } cases[] = {{"MacBookAir6,2", 1, 13.0f, 6.0f},  {"MacBookPro9,1", 2, 9.0f, 10.0f},
                 {"MacBookPro10,1", 3, 13.0f, 6.0f}, {"MacBookPro", 2, 9.0f, 10.0f},
                 {"20XW004QGE", 0, 9.0f, 10.0f},     {"", 0, 9.0f, 10.0f}};
    for (const auto& c : cases) {
        float post = 9.0f, volume = 10.0f;
        EXPECT_EQ(duravHardwareDefaults(c.model, post, volume), c.rule) << c.model;
        EXPECT_FLOAT_EQ(post, c.post) << c.model;
        EXPECT_FLOAT_EQ(volume, c.volume) << c.model;
    }
}

// The level control's decisions from its vote windows (the listener is a
// fake mixer; the volume timer may decide first, with the same result).
TEST(DuravHostLevels, VotesStepTheMicrophoneLevel) {
    struct Case {
        const char* name;
        std::string ini;
        int peakHigh, peakLow, peakFine;
        int speechHigh, speechLow, speechFine;
        int start;
        int expected;
        int boost;
    };
    const Case cases[] = {
        {"24 votes are not counted", "", 24, 0, 0, 0, 0, 0, 40, 40, 0},
        {"too high wins over too low", "", 7, 10, 8, 0, 0, 0, 40, 38, 0},
        {"speech decides when the peak is undecided", "", 0, 0, 25, 0, 4, 21, 40, 42, 0},
        {"ratio 2.7 steps by 2", "micLvlRatio = 2.7\n", 0, 10, 15, 0, 0, 0, 40, 42, 0},
        {"ratio 0.5 never steps", "micLvlRatio = 0.5\n", 0, 10, 15, 0, 0, 0, 40, 40, 0},
        {"below the minimum is pulled in", "", 0, 0, 0, 0, 0, 0, 10, 24, 0},
        {"local control off: no step, boost still forced",
         "localGainControlEnable = 0\ndesiredMicBoost = 3\n", 25, 0, 0, 0, 0, 0, 40, 40, 3},
    };
    for (const Case& c : cases) {
        DuravHostRig rig(48000, duravIni(c.ini));
        unsigned seed = 17;
        std::vector<int16_t> played = noiseBlock(seed, kFrame, 3000),
                             mic = noiseBlock(seed, kFrame, 3000);
        rig.step(played, mic);
        rig.host->onEvent(nullptr);
        EXPECT_EQ(rig.listener.mic.load(), 37) << c.name;  // the initial level, no votes
        EXPECT_EQ(rig.listener.boost.load(), c.boost) << c.name;
        rig.listener.mic = c.start;
        rig.host->onEvent(nullptr);  // takes the new device level, no votes yet
        const int settled = rig.listener.mic.load();
        for (int i = 0; i < c.peakHigh; ++i) rig.host->peakVotes().push(-1);
        for (int i = 0; i < c.peakLow; ++i) rig.host->peakVotes().push(1);
        for (int i = 0; i < c.peakFine; ++i) rig.host->peakVotes().push(0);
        for (int i = 0; i < c.speechHigh; ++i) rig.host->speechVotes().push(-1);
        for (int i = 0; i < c.speechLow; ++i) rig.host->speechVotes().push(1);
        for (int i = 0; i < c.speechFine; ++i) rig.host->speechVotes().push(0);
        rig.host->onEvent(nullptr);
        EXPECT_EQ(rig.listener.mic.load(), c.expected)
            << c.name << " (settled at " << settled << ")";
    }
}

TEST(DuravHostLevels, VoteWindowCountsOnlyWhenFull) {
    LevelVoteWindow window(25);
    int high = -1, low = -1;
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(window.push(i % 3 - 1));
    EXPECT_FALSE(window.countVotes(high, low));
    EXPECT_EQ(window.getCount(), 24);
    EXPECT_TRUE(window.push(1));
    EXPECT_FALSE(window.push(1));
    int newest = 0;
    EXPECT_TRUE(window.pop(newest));
    EXPECT_EQ(newest, 1);
    EXPECT_TRUE(window.push(-1));
    EXPECT_TRUE(window.countVotes(high, low));
    EXPECT_EQ(high, 9);
    EXPECT_EQ(low, 8);
    EXPECT_EQ(window.getCount(), 0);
}

}  // namespace duravhost
