// One audio call on 127.0.0.1, ours against baresip's, with Opus and G.722
// at 20 ms a packet: how long a click takes from one end to the other, and
// the CPU a second of the call costs.
//
// The click: a file of silence with a short burst (5 ms of 1.5 kHz under a
// Hann window) every second plays at the caller's microphone; each burst's
// onset is found again at the far end and matched to the one sent within
// the second before it. Our pair: two of our endpoints in this process,
// each a media manager on file devices with the audio handler on its call's
// medium (core/media/tests/support/AudioCallEnds.h); baresip's: two baresip
// 1.0.0 processes, one calling the other, the caller's `aufile` module
// playing the same file, each one's `sndfile` module dumping what it
// encodes and decodes.
//
// The latency compared, the same span for both pairs: from the moment the
// click's samples are complete at the caller's encoder input to the moment
// the callee plays them out. baresip 1.0.0 has no file player, so its callee
// plays into an `aubridge` device whose source is its own microphone: what
// it played comes back through its encoder, and its encoder dump grows with
// it (one bridge hop, some 20 ms, after the playout; counted against
// baresip). The dumps are watched every millisecond; `sndfile` sits right
// before the encoder and right after the decoder. Ours: the send path's
// hand-over to the encoder (the media manager's send hook) and the
// loudspeaker file's clock (read off the frames the file device moved).
// Beside it: encoder input to the far decoder's output (baresip's jitter
// buffer sits before its decoder, ours after it, in the engine line), and
// for ours the whole way from the microphone file to the loudspeaker file.
//
// CPU: the call runs for its whole length; ours is read per thread from
// /proc/self/task (both handlers' threads, as the goal counts them, and the
// whole process of both ends beside), baresip's per process from
// /proc/PID/stat. Figures are per second of the call; the goal compares both
// handlers' threads with one baresip process (the mean of the two).
//
// Opus settings: by default each side runs its own (ours in-band FEC for 20 %
// loss, VBR, 48 kbit/s, VoIP; baresip its module's defaults, FEC off).
// --opus_fec=on or --opus_fec=off gives both sides the same settings but for
// the one compared: in-band FEC with 20 % expected loss, or neither, at
// 48 kbit/s for VoIP (ours through an "audio.ini" in a resources folder of
// the run's own, baresip through its opus_* keys).
//
// Needs baresip with its aufile, aubridge and sndfile modules; without them
// its runs report an error and ours still run.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "base/file/UniPath.h"
#include "base/file/WavFile.h"
#include "capability/CapabilityAudioG711.h"
#include "devices/audio/CoreAudioRenderer.h"
#include "media/tests/support/AudioCallEnds.h"
#include "platform/coreaudio/FileBackend.h"
#include "testbed/FreePorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using audio_call_ends::CallEnd;
using audio_call_ends::CallEnds;
using audio_call_ends::Clock;

constexpr double kPi = 3.14159265358979323846;

// --opus_fec: each side's own settings, or both the same with FEC on or off.
enum class OpusFec { kOwnDefaults, kOn, kOff };
OpusFec gOpusFec = OpusFec::kOwnDefaults;
constexpr int kOpusLossPercentWithFec = 20;
constexpr int kOpusBitrate = 48000;

const char* opusFecName() {
    switch (gOpusFec) {
        case OpusFec::kOn:
            return "FEC on both";
        case OpusFec::kOff:
            return "FEC off both";
        case OpusFec::kOwnDefaults:
            break;
    }
    return "each side's own settings";
}

// Our encoder's settings for the mode, through the resources folder's
// "audio.ini", for as long as the object lives; nothing in the own mode.
class OurOpusSettings {
public:
    OurOpusSettings() {
        if (gOpusFec == OpusFec::kOwnDefaults) return;
        const bool fec = gOpusFec == OpusFec::kOn;
        folder_.write(
            "audio.ini",
            std::string("opus.enableFEC=") + (fec ? "true" : "false") +
                "\nopus.packetLossPerc=" + std::to_string(fec ? kOpusLossPercentWithFec : 0) +
                "\nopus.maxBitrate=" + std::to_string(kOpusBitrate) + "\nopus.application=2048\n");
        if (const char* old = std::getenv(UniPath::RESOURCE_DIR_ENV)) saved_ = old;
        hadOld_ = std::getenv(UniPath::RESOURCE_DIR_ENV) != nullptr;
        setenv(UniPath::RESOURCE_DIR_ENV, (folder_.path() + "/").c_str(), 1);
        set_ = true;
    }
    ~OurOpusSettings() {
        if (!set_) return;
        if (hadOld_) {
            setenv(UniPath::RESOURCE_DIR_ENV, saved_.c_str(), 1);
        } else {
            unsetenv(UniPath::RESOURCE_DIR_ENV);
        }
    }
    OurOpusSettings(const OurOpusSettings&) = delete;
    OurOpusSettings& operator=(const OurOpusSettings&) = delete;

private:
    ScratchFolder folder_;
    std::string saved_;
    bool hadOld_ = false;
    bool set_ = false;
};

// baresip's opus_* keys for the mode; none in the own mode.
std::string baresipOpusConfig() {
    if (gOpusFec == OpusFec::kOwnDefaults) return "";
    const bool fec = gOpusFec == OpusFec::kOn;
    return std::string("opus_inbandfec\t\t") + (fec ? "yes" : "no") + "\nopus_packet_loss\t" +
           std::to_string(fec ? kOpusLossPercentWithFec : 0) + "\nopus_bitrate\t\t" +
           std::to_string(kOpusBitrate) + "\nopus_application\tvoip\n";
}
constexpr int kFileRate = 48000;
constexpr int kClicks = 10;
constexpr double kLeadSeconds = 1.0;
// Farther apart than the slowest path is long, so that each click heard is
// matched to the one sent before it.
constexpr double kClickEverySeconds = 1.0;
// After the last click, the far end still has to hear it.
constexpr double kTailSeconds = 1.2;
constexpr int kPtOpus = 98;
// The loudspeaker's queued buffers, ahead of the device.
constexpr int kRendererQueueMs = CoreAudioRenderer::kQueueBuffers * CoreAudioRenderer::kBufferMs;

// ---- the click --------------------------------------------------------------------------------

std::vector<int16_t> clickFile() {
    std::vector<int16_t> samples(
        size_t((kLeadSeconds + kClicks * kClickEverySeconds + kTailSeconds) * kFileRate), 0);
    const int burst = kFileRate / 200;
    for (int k = 0; k < kClicks; ++k) {
        const size_t at = size_t((kLeadSeconds + k * kClickEverySeconds) * kFileRate);
        for (int i = 0; i < burst; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * kPi * i / burst);
            samples[at + size_t(i)] =
                int16_t(std::lround(20000 * window * std::sin(2 * kPi * 1500.0 * i / kFileRate)));
        }
    }
    return samples;
}

// The onsets of the bursts in a signal: the first sample above a threshold
// after a stretch of near silence of at least a quarter of the spacing.
std::vector<size_t> onsets(const std::vector<int16_t>& samples, int rate, int threshold = 2500) {
    std::vector<size_t> found;
    const size_t quiet = size_t(rate * kClickEverySeconds / 4);
    size_t silentRun = quiet;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) >= threshold) {
            if (silentRun >= quiet) found.push_back(i);
            silentRun = 0;
        } else {
            ++silentRun;
        }
    }
    return found;
}

// When sample `index` of a stream was there: the first moment the stream
// held more than index samples, from (count, time) marks in time order.
bool timeOf(const std::vector<std::pair<size_t, Clock::time_point>>& marks, size_t index,
            Clock::time_point* at) {
    for (const auto& mark : marks) {
        if (mark.first > index) {
            *at = mark.second;
            return true;
        }
    }
    return false;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The moments of a stream's onsets, from its (count, time) marks.
std::vector<Clock::time_point> onsetTimes(
    const std::vector<size_t>& found,
    const std::vector<std::pair<size_t, Clock::time_point>>& marks) {
    std::vector<Clock::time_point> times;
    for (size_t index : found) {
        Clock::time_point at;
        if (timeOf(marks, index, &at)) times.push_back(at);
    }
    return times;
}

// For each click sent, the first one heard within the spacing after it: the
// time between, in ms.
std::vector<double> delays(const std::vector<Clock::time_point>& sent,
                           const std::vector<Clock::time_point>& heard) {
    std::vector<double> out;
    const auto window = std::chrono::duration<double>(kClickEverySeconds);
    for (const Clock::time_point& s : sent) {
        for (const Clock::time_point& h : heard) {
            if (h >= s && h - s < window) {
                out.push_back(ms(h - s));
                break;
            }
        }
    }
    return out;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- CPU ----------------------------------------------------------------------------------------

double ticksToMs(long ticks) {
    return 1000.0 * double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// utime + stime of a /proc stat line, and the name between the brackets.
bool readStat(const std::string& path, std::string* name, long* ticks) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    if (name != nullptr) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    *ticks = utime + stime;
    return true;
}

// CPU ticks of this process's threads by thread id, with their names.
std::map<long, std::pair<std::string, long>> threadTicks() {
    std::map<long, std::pair<std::string, long>> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        long ticks = 0;
        if (readStat(std::string("/proc/self/task/") + entry->d_name + "/stat", &name, &ticks))
            threads[std::stol(entry->d_name)] = {name, ticks};
    }
    closedir(dir);
    return threads;
}

struct CpuFigures {
    double handlersMsPerS = 0;             // both ends' handler threads
    double processMsPerS = 0;              // everything of both ends (the whole process)
    std::map<std::string, double> byName;  // per thread name, summed
};

CpuFigures cpuBetween(const std::map<long, std::pair<std::string, long>>& before,
                      const std::map<long, std::pair<std::string, long>>& after, double seconds) {
    CpuFigures figures;
    long handlers = 0, all = 0;
    for (const auto& [tid, thread] : after) {
        const auto was = before.find(tid);
        const long used = thread.second - (was != before.end() ? was->second.second : 0);
        all += used;
        // "MediumHandlerA" (the send thread) and "MediumHandlerAR..." (the
        // renderer's), cut to 15 bytes by the system.
        if (thread.first.rfind("MediumHandlerA", 0) == 0) handlers += used;
        figures.byName[thread.first] += ticksToMs(used) / seconds;
    }
    figures.handlersMsPerS = ticksToMs(handlers) / seconds;
    figures.processMsPerS = ticksToMs(all) / seconds;
    return figures;
}

// ---- the results, printed together at the end -------------------------------------------------

struct PairResult {
    bool ran = false;
    double encToEarMs = -1;    // median over the clicks: encoder input to the far playout
    double encToDecMs = -1;    // encoder input to the far decoder's output
    double mouthToEarMs = -1;  // ours only
    double cpuMsPerS = -1;     // ours: both handlers' threads; baresip: one process
    double wholeMsPerS = -1;   // ours: the process of both ends; baresip: both processes
    int clicksHeard = 0;
};
std::map<std::string, PairResult>& results() {
    static std::map<std::string, PairResult> all;
    return all;
}

UniRef<Capability> codecOf(bool opus) {
    UniRef<Capability> capability = UniRef<Capability>::adopt(
        Capability::createByType(opus ? Capability::TYPE_OPUS : Capability::TYPE_G722));
    capability->setPayloadType(opus ? kPtOpus : 9);
    if (auto* g722 = dynamic_cast<CapabilityAudioG722*>(capability.get()))
        g722->setFramesPerPacket(20);
    return capability;
}

// ---- ours ---------------------------------------------------------------------------------------

// The file devices' clock starts, as the tests read them off the frames moved.
struct DeviceStart {
    bool known = false;
    Clock::time_point at{};
    void note(Clock::time_point now, int64_t frames) {
        if (frames <= 0) return;
        const Clock::time_point start =
            now - std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(double(frames) / kFileRate));
        if (!known || start < at) at = start;
        known = true;
    }
};

void BM_ClickOurEndpoints(benchmark::State& state) {
    const bool opus = state.range(0) != 0;
    const std::string key = std::string("ours ") + (opus ? "Opus" : "G.722");
    const std::vector<int16_t> click = clickFile();
    const double seconds = double(click.size()) / kFileRate;
    for (auto _ : state) {
        const OurOpusSettings opusSettings;
        ScratchFolder folder;
        CallEnds ends(folder.path());
        std::string why;
        CallEnd* a = ends.add("a", click, kFileRate, &why);
        CallEnd* b = a != nullptr
                         ? ends.add("b", std::vector<int16_t>(click.size(), 0), kFileRate, &why)
                         : nullptr;
        if (b == nullptr || !ends.open(&why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        a->tap()->keepSent(true);
        UniRef<Capability> codec = codecOf(opus);
        const auto before = threadTicks();
        const Clock::time_point start = Clock::now();
        b->startCall(codec.get(), a->rtpPort());
        a->startCall(codec.get(), b->rtpPort());
        DeviceStart mic, speaker;
        while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
            const Clock::time_point now = Clock::now();
            mic.note(now, a->devices()->framesRead());
            speaker.note(now, b->devices()->framesWritten());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto after = threadTicks();
        const double ran = std::chrono::duration<double>(Clock::now() - start).count();
        a->endCall();
        b->endCall();
        int speakerRate = 0;
        const std::vector<int16_t> heard = b->speakerSamples(&speakerRate);

        // The clicks' moments: at A's encoder input, at B's decoder output,
        // in A's microphone file and B's loudspeaker file (their clocks).
        int sentRate = 0, lineRate = 0;
        std::vector<std::pair<size_t, Clock::time_point>> sentMarks;
        const std::vector<int16_t> sent = a->tap()->sent(&sentRate, &sentMarks);
        const std::vector<int16_t> line = b->tap()->received(&lineRate);
        std::vector<std::pair<size_t, Clock::time_point>> lineMarks;
        size_t count = 0;
        for (const auto& fed : b->tap()->fed()) {
            count += size_t(fed.samples);
            lineMarks.push_back({count, fed.at});
        }
        const auto fileTimes = [](const std::vector<int16_t>& samples, int rate,
                                  const DeviceStart& start) {
            std::vector<Clock::time_point> times;
            if (!start.known || rate <= 0) return times;
            for (size_t index : onsets(samples, rate)) {
                times.push_back(start.at +
                                std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(double(index) / rate)));
            }
            return times;
        };
        const std::vector<Clock::time_point> encoded =
            onsetTimes(onsets(sent, sentRate), sentMarks);
        const std::vector<Clock::time_point> decoded =
            onsetTimes(onsets(line, lineRate), lineMarks);
        const std::vector<Clock::time_point> spoken = fileTimes(click, kFileRate, mic);
        const std::vector<Clock::time_point> played = fileTimes(heard, speakerRate, speaker);
        const std::vector<double> encToEar = delays(encoded, played);
        const std::vector<double> encToDec = delays(encoded, decoded);
        const std::vector<double> mouthToEar = delays(spoken, played);
        PairResult& result = results()[key];
        result.ran = true;
        result.encToEarMs = median(encToEar);
        result.encToDecMs = median(encToDec);
        result.mouthToEarMs = median(mouthToEar);
        result.clicksHeard = int(std::min(encToEar.size(), mouthToEar.size()));
        const CpuFigures cpu = cpuBetween(before, after, ran);
        result.cpuMsPerS = cpu.handlersMsPerS;
        result.wholeMsPerS = cpu.processMsPerS;
        state.SetIterationTime(result.encToEarMs / 1000.0);
        state.counters["enc_to_speaker_ms"] = result.encToEarMs;
        state.counters["enc_to_dec_ms"] = result.encToDecMs;
        state.counters["mic_to_speaker_ms"] = result.mouthToEarMs;
        state.counters["clicks"] = result.clicksHeard;
        state.counters["handlers_cpu_ms_per_s"] = cpu.handlersMsPerS;
        state.counters["process_cpu_ms_per_s"] = cpu.processMsPerS;
        // Where the process's time went, by thread name (both ends).
        std::string threads;
        for (const auto& [name, msPerS] : cpu.byName) {
            if (msPerS >= 1.0) threads += " " + name + "=" + std::to_string(int(msPerS + 0.5));
        }
        std::printf("%s threads, ms/s:%s\n", key.c_str(), threads.c_str());
        if (result.clicksHeard < kClicks / 2) state.SkipWithError("the clicks were not heard");
    }
}
BENCHMARK(BM_ClickOurEndpoints)
    ->ArgName("opus")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- baresip ------------------------------------------------------------------------------------

bool baresipAvailable() {
    struct stat info {};
    return stat("/usr/bin/baresip", &info) == 0 &&
           stat("/usr/lib/baresip/modules/aufile.so", &info) == 0 &&
           stat("/usr/lib/baresip/modules/aubridge.so", &info) == 0 &&
           stat("/usr/lib/baresip/modules/sndfile.so", &info) == 0;
}

// One baresip with the file as its source and its dumps in its own folder.
class FileBaresip {
public:
    // sourceWav empty: the source is what its own player plays (the bridge).
    FileBaresip(std::string user, const std::string& sourceWav, const std::string& codec)
        : user_(std::move(user)) {
        port_ = loopback_test::freeLoopbackPort();
        std::string config;
        config += "poll_method\t\tepoll\n";
        config += "sip_listen\t\t127.0.0.1:" + std::to_string(port_) + "\n";
        config += "call_local_timeout\t120\n";
        config += "audio_player\t\taubridge," + user_ + "\n";
        config += "audio_source\t\t" +
                  (sourceWav.empty() ? "aubridge," + user_ : "aufile," + sourceWav) + "\n";
        config += "ausrc_srate\t\t48000\nausrc_channels\t\t1\n";
        config += "auplay_srate\t\t48000\nauplay_channels\t\t1\n";
        config += "audio_level\t\tno\n";
        config += baresipOpusConfig();
        config += "snd_path\t\t" + folder_.path() + "\n";
        config += "module_path\t\t/usr/lib/baresip/modules\n";
        for (const char* module : {"stdio", "g722", "opus", "aubridge", "aufile", "sndfile"})
            config += std::string("module\t\t\t") + module + ".so\n";
        config += "module_tmp\t\tuuid.so\nmodule_tmp\t\taccount.so\nmodule_app\t\tmenu.so\n";
        folder_.write("config", config);
        folder_.write("accounts", "<sip:" + user_ + "@127.0.0.1:" + std::to_string(port_) +
                                      ">;regint=0;answermode=auto;ptime=20;audio_codecs=" + codec +
                                      "\n");
    }
    bool start() {
        if (!process_.start(
                {"stdbuf", "-oL", "-eL", "baresip", "-f", folder_.path(), "-n", "127.0.0.1"},
                folder_ / "baresip.log"))
            return false;
        return test_wait::waitFor(
                   [this] {
                       return process_.output().find("baresip is ready.") != std::string::npos ||
                              !process_.running();
                   },
                   10000) &&
               process_.running();
    }
    std::string uri() const { return "sip:" + user_ + "@127.0.0.1:" + std::to_string(port_); }
    bool dial(const std::string& target) { return process_.send("/dial " + target + "\n"); }
    bool hangup() { return process_.send("/hangup\n"); }
    bool established() const {
        return process_.output().find("Call established:") != std::string::npos;
    }
    // The process's id: the baresip whose command line names this folder.
    pid_t pid() const {
        DIR* dir = opendir("/proc");
        pid_t found = -1;
        while (dir != nullptr && found < 0) {
            dirent* entry = readdir(dir);
            if (entry == nullptr) break;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline");
            std::string cmdline((std::istreambuf_iterator<char>(in)), {});
            if (cmdline.rfind("baresip", 0) == 0 &&
                cmdline.find(folder_.path()) != std::string::npos)
                found = pid_t(std::stol(entry->d_name));
        }
        if (dir != nullptr) closedir(dir);
        return found;
    }
    long cpuTicks() const {
        long ticks = -1;
        const pid_t p = pid();
        if (p > 0) readStat("/proc/" + std::to_string(p) + "/stat", nullptr, &ticks);
        return ticks;
    }
    // The dump whose name ends so ("-enc.wav", "-dec.wav"), or "".
    std::string dump(const std::string& ending) const {
        for (const std::string& name : folder_.names()) {
            if (name.size() > ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                return folder_ / name;
        }
        return "";
    }
    void stop() { process_.stop(); }

private:
    std::string user_;
    ScratchFolder folder_;
    int port_ = 0;
    PeerProcess process_;
};

// Watches a growing file: its size at each change, with the time.
class GrowthLog {
public:
    void poll(const std::string& path) {
        if (path.empty()) return;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) return;
        if (marks_.empty() || size_t(info.st_size) != marks_.back().first)
            marks_.push_back({size_t(info.st_size), Clock::now()});
    }
    // In samples of a file whose data start at `offset` with `frameBytes`
    // bytes a frame.
    std::vector<std::pair<size_t, Clock::time_point>> samples(size_t offset,
                                                              size_t frameBytes) const {
        std::vector<std::pair<size_t, Clock::time_point>> out;
        for (const auto& mark : marks_) {
            if (mark.first > offset)
                out.push_back({(mark.first - offset) / frameBytes, mark.second});
        }
        return out;
    }

private:
    std::vector<std::pair<size_t, Clock::time_point>> marks_;
};

// A dump's samples (channels mixed down), rate, data offset and frame size.
struct Dump {
    coreaudio::WavSound sound;
    size_t dataOffset = 0;
    size_t frameBytes = 2;
};

bool readDump(const std::string& path, Dump* dump) {
    std::string error;
    if (!coreaudio::readWavFile(path, &dump->sound, &error)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    size_t at = 12;
    int channels = 1;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 |
                              uint8_t(bytes[at + 6]) << 16 | uint32_t(uint8_t(bytes[at + 7])) << 24;
        if (id == "fmt " && at + 12 <= bytes.size()) channels = uint8_t(bytes[at + 10]);
        if (id == "data") {
            dump->dataOffset = at + 8;
            dump->frameBytes = size_t(2 * channels);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

void BM_ClickBaresip(benchmark::State& state) {
    const bool opus = state.range(0) != 0;
    const std::string key = std::string("baresip ") + (opus ? "Opus" : "G.722");
    if (!baresipAvailable()) {
        state.SkipWithError("baresip with aufile and sndfile is not installed");
        return;
    }
    const std::vector<int16_t> click = clickFile();
    const double seconds = double(click.size()) / kFileRate;
    for (auto _ : state) {
        ScratchFolder files;
        const std::string clickWav = files / "click.wav";
        wav_file::write(clickWav, click, kFileRate);
        const std::string codec = opus ? "opus/48000/2" : "g722";
        FileBaresip alice("alice", clickWav, codec);
        FileBaresip bob("bob", "", codec);
        if (!alice.start() || !bob.start()) {
            state.SkipWithError("baresip did not start");
            return;
        }
        const long aliceBefore = alice.cpuTicks(), bobBefore = bob.cpuTicks();
        const Clock::time_point start = Clock::now();
        alice.dial(bob.uri());
        GrowthLog encoded, decoded, replayed;
        while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
            encoded.poll(alice.dump("-enc.wav"));
            decoded.poll(bob.dump("-dec.wav"));
            replayed.poll(bob.dump("-enc.wav"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double ran = std::chrono::duration<double>(Clock::now() - start).count();
        const long aliceTicks = alice.cpuTicks() - aliceBefore;
        const long bobTicks = bob.cpuTicks() - bobBefore;
        const bool connected = alice.established();
        alice.hangup();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Dump sent, heard, played;
        const bool dumps = readDump(alice.dump("-enc.wav"), &sent) &&
                           readDump(bob.dump("-dec.wav"), &heard) &&
                           readDump(bob.dump("-enc.wav"), &played);
        alice.stop();
        bob.stop();
        if (!connected || !dumps) {
            state.SkipWithError(connected ? "no dumps" : "the call did not connect");
            return;
        }
        const auto times = [](const Dump& dump, const GrowthLog& log) {
            return onsetTimes(onsets(dump.sound.samples, dump.sound.rate),
                              log.samples(dump.dataOffset, dump.frameBytes));
        };
        const std::vector<Clock::time_point> atEncoder = times(sent, encoded);
        const std::vector<double> encToEar = delays(atEncoder, times(played, replayed));
        const std::vector<double> encToDec = delays(atEncoder, times(heard, decoded));
        PairResult& result = results()[key];
        result.ran = true;
        result.encToEarMs = median(encToEar);
        result.encToDecMs = median(encToDec);
        result.clicksHeard = int(encToEar.size());
        // One process carries one end of the call: the mean of the two.
        result.cpuMsPerS = ticksToMs(aliceTicks + bobTicks) / 2 / ran;
        result.wholeMsPerS = ticksToMs(aliceTicks + bobTicks) / ran;
        state.SetIterationTime(result.encToEarMs / 1000.0);
        state.counters["enc_to_speaker_ms"] = result.encToEarMs;
        state.counters["enc_to_dec_ms"] = result.encToDecMs;
        state.counters["clicks"] = result.clicksHeard;
        state.counters["process_cpu_ms_per_s"] = result.cpuMsPerS;
        if (result.clicksHeard < kClicks / 2) state.SkipWithError("the clicks were not heard");
    }
}
BENCHMARK(BM_ClickBaresip)
    ->ArgName("opus")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void printSummary() {
    std::printf("\nsummary (medians over %d clicks; CPU per second of the call; Opus: %s)\n",
                kClicks, opusFecName());
    for (const char* codec : {"Opus", "G.722"}) {
        const PairResult& ours = results()[std::string("ours ") + codec];
        const PairResult& theirs = results()[std::string("baresip ") + codec];
        if (!ours.ran) continue;
        std::printf(
            "%-5s ours: encoder input to far playout %.1f ms (to the far decoder %.1f ms; "
            "microphone file to loudspeaker file %.1f ms); both handlers' threads %.2f "
            "ms/s, the process of both ends %.2f ms/s\n",
            codec, ours.encToEarMs, ours.encToDecMs, ours.mouthToEarMs, ours.cpuMsPerS,
            ours.wholeMsPerS);
        if (!theirs.ran) continue;
        std::printf(
            "%-5s baresip: encoder input to far playout %.1f ms (to the far decoder %.1f "
            "ms); one process %.2f ms/s, both %.2f ms/s\n",
            codec, theirs.encToEarMs, theirs.encToDecMs, theirs.cpuMsPerS, theirs.wholeMsPerS);
        std::printf(
            "%-5s ratios: latency %.2f (goal 1.2), CPU %.2f (goal 1.5); the process of "
            "both ends over both baresip processes %.2f\n",
            codec, ours.encToEarMs / theirs.encToEarMs, ours.cpuMsPerS / theirs.cpuMsPerS,
            ours.wholeMsPerS / theirs.wholeMsPerS);
        // The delay that is ours: the loudspeaker's queue is specified, the
        // rest is held to 1.2 times baresip's whole path, measured in this run.
        const double bar = kRendererQueueMs + 1.2 * theirs.encToEarMs;
        std::printf(
            "%-5s delay bar: encoder input to far playout %.1f ms against the renderer's "
            "queue %d ms + 1.2 x baresip's %.1f ms = %.1f ms: %s (ours beyond the queue %.1f "
            "ms)\n",
            codec, ours.encToEarMs, kRendererQueueMs, theirs.encToEarMs, bar,
            ours.encToEarMs <= bar ? "held" : "MISSED", ours.encToEarMs - kRendererQueueMs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(argc, argv,
                                    {{"--opus_fec=",
                                      [](const char* value) {
                                          if (std::string(value) == "on") gOpusFec = OpusFec::kOn;
                                          if (std::string(value) == "off") gOpusFec = OpusFec::kOff;
                                      }}},
                                    printSummary);
}
