#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "echocanceller/engine/DURAV.h"

// The engine's text commands. Numbers are read with the usual conversions (a
// word that is not a number reads as 0; an integer beyond int's range is held
// at its end, "nan" reads as 0); settings are clamped, never refused.

namespace {

int duravInt(const char* word) {
    const long value = std::strtol(word, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, -2147483647L - 1, 2147483647L));
}

float duravFloat(const char* word) {
    const float value = std::strtof(word, nullptr);
    return std::isnan(value) ? 0.0f : value;
}

DURAV& duravEngine(void* context) {
    return *static_cast<DURAV*>(context);
}

void duravVer(int, char**, void*) {
    PrintMessage("\nProduct: %s\nPlatform: %s\n", DURAV::GetProduct(), DURAV::GetPlatform());
    PrintMessage("Version: %s             Date:    %s\n", DURAV::GetVersion(), DURAV::GetDate());
    PrintMessage("ROZER Tools Ver: %s     Date:    %s\n\n", GetToolsVersion(), GetToolsDate());
}

void duravRestart(int, char**, void* context) {
    duravEngine(context).Restart();
}

void duravEnable(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 2) {
        e.SetEnable(duravInt(argv[0]), duravInt(argv[1]) != 0);
    } else if (argc == 1 && std::strncmp(argv[0], "0x", 2) == 0) {
        const unsigned long mask = std::strtoul(argv[0] + 2, nullptr, 16);
        for (int i = 0; i < kNumEnableFlags; ++i) e.SetEnable(i, ((mask >> i) & 1u) != 0);
    } else if (argc == 1) {
        const int index = duravInt(argv[0]);
        PrintMessage("Enable[%2d] = %d \n", index, e.GetEnable(index) ? 1 : 0);
    } else {
        e.PrintEnable();
    }
}

void duravNmic(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.chain().NumberOfMics = std::clamp(duravInt(argv[0]), 0, NUMBER_OF_MICS);
    PrintMessage("NumberOfMics = %d\n", e.GetNumberOfMics());
}

void duravVolume(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetVolume_dB(duravFloat(argv[0]));
    PrintMessage("Volume = %3.1f dB\n", static_cast<double>(e.GetVolume_dB()));
}

void duravHighpass(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.stages().SetHighPassMode(duravInt(argv[0]));
    PrintMessage("High pass cutoff frequency = %3.0f Hz\n",
                 static_cast<double>(e.stages().GetHighPassCutoff()));
}

int duravPeqType(const char* word) {
    static constexpr const char* kNames[8] = {"ug", "lp", "hp", "bp", "no", "pb", "ls", "hs"};
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(word, kNames[i]) == 0) return i;
    PrintWarning("Invalid PEQ type: unit gain stage is used");
    return 0;
}

void duravPeq(int argc, char** argv, void* context) {
    C_ParamEQ& peq = duravEngine(context).paramEQ();
    if (argc == 0) {
        PrintMessage("\nPEQ parameters:\n");
        for (int i = 0; i < C_ParamEQ::kStages; ++i) peq.PrintStage(i);
        PrintMessage("\n");
        return;
    }
    const int index = duravInt(argv[0]);
    if (argc >= 5) {
        const int type = duravPeqType(argv[1]);
        if (!peq.DesignStage(index, type, duravFloat(argv[2]), duravFloat(argv[3]),
                             duravFloat(argv[4])))
            PrintWarning("peq command ignored\n");
    }
    peq.PrintStage(index);
}

void duravMicgain(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetMicGain_dB(duravFloat(argv[0]));
    PrintMessage("MicGain = %3.1f dB\n", static_cast<double>(e.GetMicGain_dB()));
}

void duravPostgain(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetPostGain_dB(duravFloat(argv[0]));
    PrintMessage("PostGain = %3.1f dB\n", static_cast<double>(e.GetPostGain_dB()));
}

void duravFreeze(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetFreeze(duravInt(argv[0]) != 0);
    PrintMessage("Freeze = %d\n", e.GetFreeze() ? 1 : 0);
}

void duravBandlimit(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) {
        const char* w = argv[0];
        int mode = 0;
        if (std::strcmp(w, "pots") == 0)
            mode = 1;
        else if (std::strcmp(w, "4k") == 0)
            mode = 4;
        else if (std::strcmp(w, "7k") == 0)
            mode = 2;
        else if (std::strcmp(w, "14k") == 0)
            mode = 3;
        e.SetBandLimit(mode);
    }
    switch (e.GetBandLimit()) {
        case 0:
            PrintMessage("Full Bandwidth\n");
            break;
        case 1:
            PrintMessage("Bandwidth = POTS\n");
            break;
        case 2:
            PrintMessage("Bandwidth = 7 kHz\n");
            break;
        case 3:
            PrintMessage("Bandwidth = 14 kHz\n");
            break;
        case 4:
            PrintMessage("Bandwidth = 4 kHz\n");
            break;
        default:
            break;
    }
}

void duravDelay(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    const bool adapt = e.GetEnable(kEnableAdaptDelay);
    if (argc >= 1) e.SetMinDelay(duravInt(argv[0]));
    if (argc >= 2 && adapt) e.SetMaxDelay(duravInt(argv[1]));
    if (argc >= 3) {
        const int init = duravInt(argv[2]);
        if (adapt)
            e.SetInitDelay(init);  // the FIFO: (init - min) / 960 frames
        else
            e.SetMinDelay(init);
    }
    if (adapt) {
        PrintMessage("Audio Delay Min = %d samples = %3.2f ms\n", e.GetMinDelay(),
                     e.GetMinDelay() * 1000.0 / DURAV::kSampleFreq);
        PrintMessage("Audio Delay Max = %d samples = %3.2f ms\n", e.GetMaxDelay(),
                     e.GetMaxDelay() * 1000.0 / DURAV::kSampleFreq);
    }
    PrintMessage("Audio Delay = %d samples = %3.1f ms\n\n", e.GetRefDelay(),
                 e.GetRefDelay() * 1000.0 / DURAV::kSampleFreq);
}

int duravPingFrames(int ms) {
    return std::clamp(ms / 20, 0, 32);
}

void duravPingdelay(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 2) {
        e.SetPingFrequencies(duravInt(argv[0]), duravInt(argv[1]));
        if (e.GetTestMode() == 0) {
            e.generator().SetDualTone(-10.0f, -10.0f, static_cast<float>(e.GetPingFrequency1()),
                                      static_cast<float>(e.GetPingFrequency2()), 20.0f, 980.0f);
            e.SetGenerator(DURAV::kKindDualTone, DURAV::kGenSpk);
        }
        e.SetTestMode(5);
        PrintMessage("Ping Audio Delay Frequencies = %d, %d [Hz]\n", e.GetPingFrequency1(),
                     e.GetPingFrequency2());
    }
    if (argc == 4) {
        C_PingDelayDetector& ping = e.ping();
        const int low = duravPingFrames(duravInt(argv[2]));
        ping.SetRange(low, std::max(low, ping.GetRangeMax()));
        const int high = duravPingFrames(duravInt(argv[3]));
        ping.SetRange(std::min(high, ping.GetRangeMin()), high);
        PrintMessage("Ping Audio Delay Range = [%d .. %d] [ms]\n", ping.GetRangeMin() * 20,
                     ping.GetRangeMax() * 20);
        PrintMessage("Ping Audio Delay = %d [ms]\n", ping.PingAudioDelay * 20);
    }
}

void duravTest(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetTestMode(duravInt(argv[0]));
    PrintMessage("TestMode = %d\n", e.GetTestMode());
}

void duravSteermic(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) {
        // With no microphone the index stays 0: it selects a buffer.
        const int last = std::max(e.GetNumberOfMics() - 1, 0);
        e.chain().SteeredMic = std::min(std::max(duravInt(argv[0]), 0), last);
    }
    PrintMessage("SteeredMic = %d\n", e.chain().SteeredMic);
}

void duravProbe(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    Probe& probe = e.probe();
    if (argc >= 1) {
        const char* w = argv[0];
        static constexpr const char* kFormatTexts[5] = {
            "", "Probe Format = ASCII\n", "Probe Format = BINARY\n",
            "Probe Format = PACKED BINARY\n", "Probe Format = CONSOLE\n"};
        const int format = Probe::FormatFromName(w);
        if (format != Probe::kFormatOff) {
            probe.SetProbeFormat(format);
            PrintMessage("%s", kFormatTexts[format]);
            return;
        }
        if (std::strcmp(w, "pwd") == 0) {
            if (argc >= 2) probe.SetProbeDir(argv[1]);
            if (probe.GetProbeDir()[0] != '\0')
                PrintMessage("Probe working directory pathname (or file name prefix) :%s\n",
                             probe.GetProbeDir());
            return;
        }
        if (!probe.IsConsole()) probe.SetProbeFormat(Probe::kFormatCon);
        e.SetProbeMode(duravInt(w));
    }
    PrintMessage("ProbeMode = %d\n", e.GetProbeMode());
}

// The destination word of the signal commands; records the kind and resets
// the generator for "off".
bool duravSignalDest(DURAV& e, int argc, char** argv, int kind) {
    int dest = DURAV::kGenOff;
    if (argc >= 1) {
        static constexpr const char* kDests[5] = {"off", "tx", "rx", "mic", "spk"};
        dest = -1;
        for (int i = 0; i < 5; ++i)
            if (std::strcmp(argv[0], kDests[i]) == 0) dest = i;
        if (dest < 0) {
            PrintWarning("Invalid argument");
            dest = DURAV::kGenOff;
        }
    }
    e.SetGenerator(kind, dest);
    if (dest == DURAV::kGenOff) e.generator().Reset();
    return dest != DURAV::kGenOff;
}

float duravArg(int argc, char** argv, int index, float fallback) {
    return argc > index ? duravFloat(argv[index]) : fallback;
}

void duravWhite(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (!duravSignalDest(e, argc, argv, DURAV::kKindWhite)) return;
    e.generator().SetWhite(duravArg(argc, argv, 1, -10.0f), duravArg(argc, argv, 2, 100.0f),
                           duravArg(argc, argv, 3, 0.0f));
}

void duravPink(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (!duravSignalDest(e, argc, argv, DURAV::kKindPink)) return;
    e.generator().SetPink(duravArg(argc, argv, 1, -10.0f), duravArg(argc, argv, 2, 100.0f),
                          duravArg(argc, argv, 3, 0.0f));
}

void duravTone(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (!duravSignalDest(e, argc, argv, DURAV::kKindTone)) return;
    e.generator().SetTone(duravArg(argc, argv, 1, 0.0f), duravArg(argc, argv, 2, 1000.0f),
                          duravArg(argc, argv, 3, 100.0f), duravArg(argc, argv, 4, 0.0f));
}

void duravDualtone(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (!duravSignalDest(e, argc, argv, DURAV::kKindDualTone)) return;
    e.generator().SetDualTone(duravArg(argc, argv, 1, -6.0206f), duravArg(argc, argv, 2, -6.0206f),
                              duravArg(argc, argv, 3, 500.0f), duravArg(argc, argv, 4, 2000.0f),
                              duravArg(argc, argv, 5, 100.0f), duravArg(argc, argv, 6, 0.0f));
}

void duravSweep(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (!duravSignalDest(e, argc, argv, DURAV::kKindSweep)) return;
    const bool logarithmic = argc > 5 && std::strcmp(argv[5], "log") == 0;
    e.generator().SetSweep(logarithmic, duravArg(argc, argv, 1, 0.0f),
                           duravArg(argc, argv, 2, 0.0f), duravArg(argc, argv, 3, 24000.0f),
                           duravArg(argc, argv, 4, 10.0f), duravArg(argc, argv, 6, 100.0f),
                           duravArg(argc, argv, 7, 0.0f));
}

void duravPulse(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (!duravSignalDest(e, argc, argv, DURAV::kKindPulse)) return;
    e.generator().SetPulse(duravArg(argc, argv, 1, 0.0f), duravArg(argc, argv, 2, 500.0f));
}

void duravTxagc(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetTxAgcRef_dB(duravFloat(argv[0]));
    PrintMessage("TX AGC Reference Level = %2.1f dB\n", static_cast<double>(e.GetTxAgcRef_dB()));
}

void duravTxagcnoise(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetTxAgcNoiseLimit_dB(duravFloat(argv[0]));
    PrintMessage("TX AGC Noise Upper Limit = %2.1f dB\n",
                 static_cast<double>(e.GetTxAgcNoiseLimit_dB()));
    if (argc == 2) {
        e.stages().SetTxAgcMaxGain_dB(duravFloat(argv[1]));
        PrintMessage("TX AGC Upper Limit for Speech Gain / Noise Gain = %2.1f dB\n",
                     static_cast<double>(e.stages().GetTxAgcMaxGain_dB()));
    }
}

void duravEqgain(int argc, char** argv, void* context) {
    DURAVStages& stages = duravEngine(context).stages();
    constexpr int kBands = DURAVStages::kTxEqBandCount;
    if (argc == 0) {
        float hz[kBands];
        stages.GetTxEqFrequencies(hz);
        const float* gains = stages.GetTxEqGains();
        PrintMessage("\nGraphic Equalizer Gain Table: \n\n");
        for (int i = 0; i < kBands; ++i)
            PrintMessage("Frequency[%d]= %5.0f Hz, EQ Gain = %2.2f dB \n", i,
                         static_cast<double>(hz[i]), static_cast<double>(gains[i]));
        PrintMessage("\n");
        return;
    }
    const int band = duravInt(argv[0]);
    // A negative band is refused like one past the end: it would index before the table.
    if (band < 0 || band >= kBands) {
        PrintMessage("Band index must be in the 0 .. %d range", kBands - 1);
        return;
    }
    if (argc == 2) {
        float gains[kBands];
        std::memcpy(gains, stages.GetTxEqGains(), sizeof gains);
        gains[band] = duravFloat(argv[1]);
        stages.SetTxEqGains(gains);
    }
}

void duravRxloss(int argc, char** argv, void* context) {
    DURAVStages& stages = duravEngine(context).stages();
    if (argc >= 1) stages.SetHowlingMargin_dB(duravFloat(argv[0]));
    PrintMessage("RX loss howling margin = %2.1f dB\n",
                 static_cast<double>(stages.GetHowlingMargin_dB()));
}

void duravRxsad(int argc, char** argv, void* context) {
    DURAVStages& stages = duravEngine(context).stages();
    if (argc >= 1) stages.SetSadHold_ms(duravFloat(argv[0]));
    PrintMessage("RX SAD hold time = %3.0f ms\n", static_cast<double>(stages.GetSadHold_ms()));
}

void duravClockskew(int argc, char** argv, void* context) {
    C_ClockSkewDetector& skew = duravEngine(context).clockSkew();
    auto printBin = [&] {
        PrintMessage("Clock skew frequency = %5.0f Hz\n", skew.GetBin() * 25.0);
    };
    auto printLength = [&] {
        PrintMessage("Clock skew averaging time = %2.1f s\n",
                     skew.GetAveragingLength() * 20 * 0.001);
    };
    auto printRatio = [&] {
        PrintMessage("Clock skew peak ratio threshold = %2.1f dB\n",
                     static_cast<double>(-AmplitudeToDb(skew.GetPeakRatio())));
    };
    if (argc == 0) {
        printBin();
        printLength();
        printRatio();
        return;
    }
    const float f = std::clamp(duravFloat(argv[0]), -1e6f, 1e6f);
    skew.SetBin(std::clamp(static_cast<int>(std::floor(f * 1920.0f / 48000.0f + 0.5f)), 160, 640));
    printBin();
    if (argc >= 2) {
        const float t = std::clamp(duravFloat(argv[1]), -1e6f, 1e6f);
        skew.SetAveragingLength(std::clamp(static_cast<int>(t * 1000.0f / 20.0f), 50, 500));
        printLength();
    }
    if (argc == 3) {
        const float dB = std::max(duravFloat(argv[2]), 20.0f);
        skew.SetPeakRatio(dB > 60.0f ? 1e-3f : std::pow(10.0f, -dB / 20.0f));
        printRatio();
    }
}

void duravErleforget(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) e.SetErleForgetRatio(duravInt(argv[0]));
    PrintMessage("ERLE forgetting ramp decimation ratio = %d \n", e.GetErleForgetRatio());
}

void duravMutethr(int argc, char** argv, void* context) {
    DURAV& e = duravEngine(context);
    if (argc >= 1) {
        const float dB = std::clamp(duravFloat(argv[0]), -1000.0f, 1000.0f);
        e.SetMicMuteThreshold(std::clamp(std::pow(10.0f, dB / 20.0f) * 32768.0f, 0.0f, 3.2768f));
    }
    PrintMessage("Mic MUTE detection threshold = %2.1f dB\n",
                 static_cast<double>(AmplitudeToDb(e.GetMicMuteThreshold() * (1.0f / 32768.0f))));
}

struct DuravCommand {
    const char* name;
    int args;
    const char* help;
    CommandTable::Handler handler;
};

constexpr DuravCommand kDuravCommands[] = {
    {"ver", 0, "Read DURAV Configuration, Version and Date", duravVer},
    {"restart", 0, "DURAV Restart", duravRestart},
    {"enable", 2, "[index flag] read/write the enable flags", duravEnable},
    {"nmic", 1, "[Num. mic] read/write the number of microphones", duravNmic},
    {"volume", 1, "[vol dB] read/write the speaker volume", duravVolume},
    {"highpass", 1, "[index] set the high pass mode, read back cutoff frequency [Hz]",
     duravHighpass},
    {"peq", 5, "[i type f Q Gain] Set the i-th PEQ stage to type = [ug|lp|hp|bp|no|pb,ls|hs]",
     duravPeq},
    {"micgain", 1, "[gain_dB] read/write the mic gain", duravMicgain},
    {"postgain", 1, "[gain_dB] read/write the post gain", duravPostgain},
    {"freeze", 1, "[freeze flag] read/write the freeze flag", duravFreeze},
    {"bandlimit", 1, "[pots|4k|7k|14k|Full] set the band limit mode", duravBandlimit},
    {"delay", 3,
     "[min,max,init] read/write the reference alignment delay range and ini value [samples]",
     duravDelay},
    {"pingdelay", 4, "[f1][f2][min][max] read/write the ping delay frequencies [Hz] and range [ms]",
     duravPingdelay},
    {"test", 1, "[test ID] read/write the test number", duravTest},
    {"steermic", 1, "[Num. mic] read/write the steered mic index", duravSteermic},
    {"probe", 2,
     "[index] | [bin|txt|con|pkb] | [pwd workdir] read/write the probe mode or the probe format or "
     "the working dir pathname",
     duravProbe},
    {"white", 4, "[off|tx|rx|mic|spk] [Level_dB] [T_ON_ms] [T_OFF_ms]", duravWhite},
    {"pink", 4, "[off|tx|rx|mic|spk] [Level_dB] [T_ON_ms] [T_OFF_ms]", duravPink},
    {"tone", 5, "[off|tx|rx|mic|spk] [Level_dB] [Freq_Hz] [T_ON_ms] [T_OFF_ms]", duravTone},
    {"dualtone", 7, "[off|tx|rx|mic|spk] [Lev1_dB][Lev2_dB] [F1_Hz][F2_Hz] [T_ON_ms] [T_OFF_ms]",
     duravDualtone},
    {"sweep", 8, "[off|tx|rx|mic|spk] [Level_dB] [F1_Hz][F2_Hz][T_s][log][T_ON_ms] [T_OFF_ms]",
     duravSweep},
    {"pulse", 3, "[off|tx|rx|mic|spk] [Level_dB] [T_ms]", duravPulse},
    {"txagc", 1, "[ref dB] read/write the TX AGC reference", duravTxagc},
    {"txagcnoise", 2, "[noisemax dB][speech/noise dB] read/write the TX AGC noise upper limit",
     duravTxagcnoise},
    {"eqgain", 2, "[band] [gain_dB] read/write the TX EQ gain for a given band", duravEqgain},
    {"rxloss", 1, "[marg dB] read/write the RX loss howling margin", duravRxloss},
    {"rxsad", 1, "[time ms] read/write the RX SAD hold time [ms]", duravRxsad},
    {"clockskew", 3,
     "[freq][time][peak_thr] read/write the clock skew frequency [Hz] average time [s]",
     duravClockskew},
    {"erleforget", 1, "[dec ratio] read/write the ERLE forgetting ramp decimation ratio",
     duravErleforget},
    {"mutethr", 1, "[thr dB] read/write the mic MUTE detection threshold", duravMutethr},
};

}  // namespace

void DURAV::registerCommands() {
    for (const DuravCommand& c : kDuravCommands)
        commands_.AddCommand(c.name, c.args, c.help, c.handler);
}
