/*
 * Brings up the devices and one media host per side, tears them down again, and turns what they
 * played and recorded into report lines and a verdict on the ringing. start() opens the devices
 * before it makes any host, because each host's record is built from its side's devices; stop()
 * undoes this in the opposite order. endReport() and rang() combine the hosts' own sound reports
 * with the WAV files of the devices, measured by the sample helpers at the top. Both walk or look
 * up hosts_, which stop() empties, so they have to be called before it.
 */
#include "ProbeMediaSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DeviceAudio.h"
#include "ProbeVideo.h"
#include "ToneAnalysis.h"
#include "base/file/UniPath.h"
#include "base/file/WavFile.h"
#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaManager.h"
#include "platform/avfoundation/V4l2Backend.h"
#include "platform/coregraphics/CoreGraphicsBackend.h"
#include "services/host/CoreResult.h"

namespace callprobe {

namespace {

// A file device's sound is where its samples stand out of silence.
constexpr int kSoundLevel = 1000;
// The tone is fitted afresh in every 100 ms, as on the played audio.
constexpr double kWindowSeconds = 0.1;
// A pause between two sounds of a device.
constexpr double kPauseSeconds = 0.05;

// stat follows symbolic links, so a link to a regular file counts; a directory or a path that
// cannot be read does not.
bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The range is half-open and may hold quiet samples between loud ones, so loud can be far smaller
// than end - first. All three stay 0 when nothing is loud.
struct SoundSpan {
    size_t first = 0;
    size_t end = 0;   // one past the last loud sample
    size_t loud = 0;  // samples above the level
    double seconds(int rate) const {
        return rate > 0 ? static_cast<double>(end - first) / rate : 0;
    }
};

SoundSpan soundSpan(const std::vector<int16_t>& samples) {
    SoundSpan span;
    for (size_t i = 0; i < samples.size(); ++i) {
        // A sample of exactly 1000 counts as loud. The magnitude is taken as an int because that
        // of -32768 does not fit in 16 bits.
        if (std::abs(static_cast<int>(samples[i])) < kSoundLevel) continue;
        if (span.loud++ == 0) span.first = i;
        span.end = i + 1;
    }
    return span;
}

// Where the last sound starts: the first loud sample after the last pause of
// at least pauseSamples (the end when nothing is loud).
size_t lastOnset(const std::vector<int16_t>& samples, size_t pauseSamples) {
    // With nothing loud this stays one past the last sample, so a caller that copies from here
    // gets an empty range.
    size_t onset = samples.size();
    // Starts as if a full pause came before the recording, so a sound that begins at sample 0 is
    // an onset too.
    size_t quiet = pauseSamples;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) < kSoundLevel) {
            ++quiet;
            continue;
        }
        // With a pause of 800 samples, loud samples at 0 to 999, quiet up to 1999 and loud again
        // from 2000, quiet is 1000 at sample 2000 and the onset moves from 0 to 2000. The few
        // quiet samples around a tone's zero crossings stay below the pause and move nothing.
        if (quiet >= pauseSamples) onset = i;
        quiet = 0;
    }
    return onset;
}

// The pitch of the loud part, from its upward zero crossings.
double pitchHz(const std::vector<int16_t>& samples, const SoundSpan& span, int rate) {
    int crossings = 0;
    size_t firstCrossing = 0, lastCrossing = 0;
    // Starting one past first keeps samples[i - 1] inside the span; an empty span never enters the
    // loop.
    for (size_t i = span.first + 1; i < span.end; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings++ == 0) firstCrossing = i;
            lastCrossing = i;
        }
    }
    // One crossing bounds no whole cycle, so the pitch is then reported as 0.
    if (crossings < 2 || lastCrossing <= firstCrossing) return 0;
    // n crossings enclose n - 1 cycles: 426 crossings whose first and last lie 16000 samples apart
    // at 16000 Hz give 425 Hz.
    return (crossings - 1) * static_cast<double>(rate) /
           static_cast<double>(lastCrossing - firstCrossing);
}

// The format must take exactly one double; a text longer than 63 characters is cut.
std::string figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string probeResourceFolder() {
    // A variable that is set but empty counts as not set.
    if (const char* folder = std::getenv("UNI_RESOURCE_DIR"); folder != nullptr && *folder != '\0')
        return folder;
    const std::string installed =
        UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false).c_str();
    // The ring's sound file stands for the whole folder: the installed one is taken only when that
    // file is in it.
    if (isFile(installed + "/" + ProbeMediaHost::kRingResource)) return installed;
#ifdef UNI_PROBE_RESOURCE_DIR
    return UNI_PROBE_RESOURCE_DIR;
#else
    // With no build folder compiled in, the installed path is returned even though the ring was
    // not found there.
    return installed;
#endif
}

ProbeMediaSession::~ProbeMediaSession() {
    // Needed although the members clean up after themselves: watch_ is declared after hosts_ and
    // would be destroyed first, while the hosts were given a raw pointer to it. After an earlier
    // stop() this does nothing more.
    stop();
}

// *option is set before each check, so an early return already names the option at fault; it means
// something only when the result is false. Hosts are appended to hosts_, so a session that is
// already up needs stop() before another start.
bool ProbeMediaSession::start(const Options& options, std::string* why, std::string* option) {
    options_ = options;
    option->clear();
    ProbeMediaDevices::Options devices;
    devices.folder = options.folder;
    devices.sides = options.sides;
    devices.localSide = options.localSide;
    devices.soundServer = options.soundServer;
    devices.video = options.video;
    devices.patternWidth = options.patternWidth;
    devices.patternHeight = options.patternHeight;
    devices.stillPattern = options.stillPattern;
    std::string watched;
    if (!options.cameraNode.empty()) {
        // The node is checked before anything runs: a missing camera is said.
        *option = "--camera";
        avfoundation::DeviceInfo camera;
        if (!avfoundation::identifyCameraNode(options.cameraNode, &camera, why)) return false;
        devices.cameraUniqueId = camera.uniqueId;
        devices.cameraName = camera.localizedName;
        watched = "camera " + options.cameraNode + " (" + camera.localizedName + ")";
    }
    // --present shares the same X screen on the presentation stream: without
    // the display there is no screen to present, as for --screen.
    if ((options.screen && options.cameraNode.empty()) || options.present) {
        *option = options.screen && options.cameraNode.empty() ? "--screen" : "--present";
        // The failure is charged to --screen when the screen is the video source, and to --present
        // when a camera is the source or only --present asked for the display.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            *why = "no X display: DISPLAY is not set";
            return false;
        }
        // The grabber opens its own connection on its thread and only logs a
        // failure there: the display is tried here first, so that a dead one
        // is said.
        if (!coregraphics::getBackend()->openScreen(why)) return false;
        // --present alone leaves watched empty, so no source watch is made for it.
        if (options.screen && options.cameraNode.empty())
            watched = std::string("screen ") + display;
    }
    *option = options.soundServer ? "--devices" : "";
    if (!devices_.open(devices, why)) return false;
    // Set only once the devices are open, since stop() closes them on this flag alone.
    started_ = true;
    ProbeMediaHost::Choices choices;
    choices.video = options.video;
    const std::string resources = probeResourceFolder();
    for (const std::string& side : options.sides) {
        const bool local = side == options.localSide;
        // Each side gets its own copy: video is common to all, while echo cancelling, screen and
        // presenting go to the local side only.
        ProbeMediaHost::Choices own = choices;
        own.aec = local && options.aec;
        own.screen = local && options.screen;
        own.present = local && options.present;
        CfgParams record = ProbeMediaHost::makeRecord(devices_.side(side), own, options.settings);
        hosts_.push_back(std::make_unique<ProbeMediaHost>(side, record, own, resources));
    }
    bool whole = true;
    for (auto& host : hosts_) {
        const bool local = host->side() == options.localSide;
        if (local && !watched.empty()) {
            // The session owns the watch and the host gets a plain pointer, handed over before the
            // host starts.
            watch_ = std::make_unique<ProbeSourceWatch>(watched);
            host->setSourceWatch(watch_.get());
        }
        const uint64_t result = host->start();
        // A result of 0 means everything applied. After a failure the loop still starts the
        // remaining hosts, but only the first failure is put into words.
        if (result == 0 || !whole) continue;
        whole = false;
        const bool camera =
            local && !options.cameraNode.empty() && (result & CORE_RESULT_ERR_MM_VIDEO_DEVICE) != 0;
        *option = camera ? "--camera" : "";
        *why = camera ? options.cameraNode + ": the camera could not be opened"
                      : "the media settings of " + host->side() +
                            " did not apply: " + CoreResult::describe(result).c_str();
    }
    return whole;
}

void ProbeMediaSession::stop() {
    // Every host is stopped before any is destroyed, then the devices close, and the watch goes
    // last because the hosts may point to it.
    for (auto& host : hosts_) host->stop();
    hosts_.clear();
    if (started_) devices_.close();
    started_ = false;
    watch_.reset();
}

// The session keeps ownership; the pointer dies with stop(). Null for a side that has no host.
ProbeMediaHost* ProbeMediaSession::host(const std::string& side) {
    for (auto& host : hosts_) {
        if (host->side() == side) return host.get();
    }
    return nullptr;
}

MediaManager* ProbeMediaSession::localManager() {
    ProbeMediaHost* local = host(options_.localSide);
    return local != nullptr ? local->manager() : nullptr;
}

std::vector<std::pair<std::string, std::string>> ProbeMediaSession::startReport() {
    std::vector<std::pair<std::string, std::string>> lines;
    for (auto& host : hosts_) {
        for (const std::string& line : host->describe()) lines.emplace_back(host->side(), line);
    }
    if (options_.soundServer) {
        for (const std::string& line : DeviceAudio::describe(localManager()))
            lines.emplace_back("device", line);
        for (const std::string& line : devices_.serverDeviceLines())
            lines.emplace_back("device", line);
        lines.emplace_back("device", "used by " + options_.localSide);
    }
    if (watch_) lines.emplace_back("device", "video source: " + watch_->report().description);
    if (started_) lines.emplace_back("media", "device files in " + devices_.folder());
    return lines;
}

std::vector<std::pair<std::string, std::string>> ProbeMediaSession::endReport() {
    std::vector<std::pair<std::string, std::string>> lines;
    for (auto& host : hosts_) {
        const std::string side = host->side();
        // Each sound on each device once, however many calls played it.
        struct Played {
            std::string resource, device;
            int times = 0;
            int playing = 0;
            double seconds = 0;
        };
        std::vector<Played> played;
        for (const ProbeSoundReport& sound : host->sounds()) {
            auto it = std::find_if(played.begin(), played.end(), [&](const Played& p) {
                return p.resource == sound.resource && p.device == sound.device;
            });
            if (it == played.end())
                it = played.insert(played.end(), {sound.resource, sound.device});
            ++it->times;
            // A report without a positive length is a sound that has not ended. Reports of 2.0 s
            // and 0 s for one sound and device print as "2 times for 2.00 s in all (1 still
            // playing)".
            it->playing += sound.seconds > 0 ? 0 : 1;
            it->seconds += sound.seconds;
        }
        for (const Played& p : played) {
            std::string text = "sound " + p.resource + " on \"" + p.device + "\" ";
            text += p.times == 1
                        ? figure("for %.2f s", p.seconds)
                        : std::to_string(p.times) + figure(" times for %.2f s in all", p.seconds);
            if (p.playing > 0) text += " (" + std::to_string(p.playing) + " still playing)";
            lines.emplace_back(side, text);
        }
        const ProbeSideDevices devices = devices_.side(side);
        std::vector<int16_t> samples;
        int rate = 0;
        if (!devices.loudspeakerWav.empty() &&
            wav_file::read(devices.loudspeakerWav, samples, rate)) {
            // The far end's tone from where it starts: after the last pause
            // (the remote ringing may come first).
            const size_t window = static_cast<size_t>(rate * kWindowSeconds);
            // At 16000 Hz the pause is 800 samples and the fitting window above 1600.
            const size_t from = lastOnset(samples, static_cast<size_t>(rate * kPauseSeconds));
            const std::vector<int16_t> heard(samples.begin() + static_cast<long>(from),
                                             samples.end());
            // An empty stretch has no tone to fit, so a fixed very low figure stands in for it.
            const double snr =
                heard.empty() ? -100.0
                              : toneSnrDbWindowed(heard, ProbeMediaDevices::kToneHz, rate, window);
            // The first duration is the whole recording; the second runs from the last onset to
            // the end of the file, trailing silence included.
            lines.emplace_back(
                side,
                "loudspeaker \"" + devices.loudspeaker + "\" wrote " +
                    figure("%.2f s", rate > 0 ? static_cast<double>(samples.size()) / rate : 0) +
                    " to " + devices.loudspeakerWav + "; the tone heard for " +
                    figure("%.2f s", rate > 0 ? static_cast<double>(heard.size()) / rate : 0) +
                    figure(" at %.1f dB SNR", snr));
        }
        samples.clear();
        // A ringer that rang: how long and at what pitch it was heard.
        if (!devices.ringerWav.empty() && wav_file::read(devices.ringerWav, samples, rate)) {
            const SoundSpan span = soundSpan(samples);
            // A ringer file without a loud sample gets no line at all.
            if (span.loud > 0) {
                lines.emplace_back(side, "ringer \"" + devices.ringer + "\" wrote " +
                                             figure("%.2f s of sound", span.seconds(rate)) +
                                             figure(" at %.0f Hz", pitchHz(samples, span, rate)) +
                                             " to " + devices.ringerWav);
            }
        }
    }
    return lines;
}

// True means that nothing contradicts the ringing, so an unknown side and a side without a ringer
// pass as well. *why is written only on false.
bool ProbeMediaSession::rang(const std::string& side, std::string* why) {
    ProbeMediaHost* callee = host(side);
    if (callee == nullptr) return true;
    if (callee->ringer().empty()) return true;  // no ringing wanted
    bool started = false;
    for (const ProbeSoundReport& sound : callee->sounds())
        started = started || sound.resource == ProbeMediaHost::kRingResource;
    if (!started) {
        *why = "the ringing of " + side + " did not start";
        return false;
    }
    const ProbeSideDevices devices = devices_.side(side);
    std::vector<int16_t> samples;
    int rate = 0;
    // Without a readable recording the manager's report that the ring started is all the evidence
    // there is, and it is enough.
    if (devices.ringerWav.empty() || !wav_file::read(devices.ringerWav, samples, rate)) return true;
    const SoundSpan span = soundSpan(samples);
    const double pitch = pitchHz(samples, span, rate);
    // Pitches from 400 to 450 Hz pass: 440 is 15 away from 425 and holds, 480 is 55 away and
    // fails. Silence is tested apart so that the reason reads "no sound" and not "0 Hz".
    if (span.loud == 0 || std::fabs(pitch - kRingHz) > 25.0) {
        *why = "the ringer of " + side + " did not play the ring (" +
               (span.loud == 0 ? std::string("no sound") : figure("%.0f Hz", pitch)) + ")";
        return false;
    }
    return true;
}

}  // namespace callprobe
