// The main job's endpoints on media managers: callprobe brings each one up
// by applySettings on its file-driven devices and prints the result bits by
// name, the devices and the camera format; the call's tone and pattern go
// through them both ways (the far end's tone written by the loudspeaker),
// the callee's notification device (its ringer) plays the ring and the
// caller's speaker the remote ringing. The keys a settings file holds take
// the place of the probe's own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/file/WavFile.h"
#include "base/math/ToneFit.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

constexpr double kRingHz = 425.0;
constexpr double kToneHz = 1000.0;

struct ProbeRun {
    std::string output;
    int status = -1;
};

// callprobe with its data (and so its device files) in `data`.
ProbeRun runProbe(const std::string& data, const std::string& args) {
    ProbeRun run;
#ifdef UNI_CALLPROBE_PATH
    int status = -1;
    run.output = loopback_test::runCommand(callprobe_test::shellDataHome() + UNI_CALLPROBE_PATH +
                                               " --quiet --data " + data + " " + args + " 2>&1",
                                           &status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    (void)data, (void)args;
#endif
    return run;
}

// The first number a pattern's group catches in the output; -1 when none.
double number(const std::string& output, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(output, match, std::regex(pattern)) ? std::stod(match[1]) : -1.0;
}

// The tone's SNR over the loud part of a device's file (its samples above a
// tenth of full scale, from the first to the last); -100 for a silent file.
double loudToneSnr(const std::vector<int16_t>& samples, double hz, int rate, double* seconds) {
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) < 3276) continue;
        first = std::min(first, i);
        last = i;
    }
    *seconds = first < last ? static_cast<double>(last - first) / rate : 0.0;
    if (first >= last) return -100.0;
    double signal = 0, noise = 0;
    // Fitted in 100 ms windows, as the probe fits a played tone.
    const size_t window = static_cast<size_t>(rate / 10);
    for (size_t at = first; at + window <= last; at += window) {
        double s = 0, e = 0;
        if (!fitTone(samples.data() + at, window, hz, rate, &s, &e)) continue;
        signal += s;
        noise += e;
    }
    return powerRatioDb(signal, noise);
}

TEST(CallprobeMediaManager, EachEndpointRunsOnItsFileDevicesAndTheCalleeRings) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#else
    ScratchFolder data;
    const ProbeRun run = runProbe(data.path(), "--seconds 2");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 5), "PASS\n");
    for (const std::string side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        const std::string prefix = side + std::string(6 - side.size() + 1, ' ');
        for (const std::string& line :
             {prefix + "media settings applied: CORE_RESULT_OK\n",
              prefix + "devices: microphone \"" + side + " file microphone\", loudspeaker \"" +
                  side + " file loudspeaker\", ringing on \"" + side + " file ringer\", camera \"" +
                  side + " file camera\"\n",
              prefix + "camera format: 640x360 NV12 at 15.0 frames a second\n"}) {
            EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
        }
        // The figures of the call stand: the tone and the pattern both ways.
        EXPECT_GE(number(run.output, side + " +codec [^\n]* SNR ([0-9.]+) dB"), 20.0) << run.output;
        EXPECT_GE(number(run.output, side + " +video H264 [^\n]* mean PSNR ([0-9.]+) dB"), 30.0)
            << run.output;
    }
    // The callee rang on its ringer until it answered, the caller heard the
    // remote ringing on its loudspeaker.
    EXPECT_GE(
        number(run.output, "bob    sound wav/tone.wav on \"bob file ringer\" for ([0-9.]+) s"), 0.8)
        << run.output;
    EXPECT_GE(number(run.output,
                     "alice  sound wav/tone.wav on \"alice file loudspeaker\" for ([0-9.]+) s"),
              0.8)
        << run.output;
    EXPECT_EQ(run.output.find("sound wav/tone.wav on \"alice file ringer\""), std::string::npos)
        << run.output;

    // What the devices wrote, read here: the ring at its pitch on bob's
    // ringer, nothing on alice's, the far end's tone on each loudspeaker.
    const std::string devices = data / "devices";
    std::vector<int16_t> samples;
    int rate = 0;
    double seconds = 0;
    ASSERT_TRUE(wav_file::read(devices + "/bob-ringer.wav", samples, rate));
    EXPECT_GT(loudToneSnr(samples, kRingHz, rate, &seconds), 20.0);
    EXPECT_GT(seconds, 0.5);
    ASSERT_TRUE(wav_file::read(devices + "/alice-ringer.wav", samples, rate));
    EXPECT_LT(loudToneSnr(samples, kRingHz, rate, &seconds), -99.0) << "the caller does not ring";
    for (const char* side : {"alice", "bob"}) {
        SCOPED_TRACE(side);
        ASSERT_TRUE(wav_file::read(devices + "/" + side + "-loudspeaker.wav", samples, rate));
        ASSERT_EQ(rate, 48000);
        // The call's last second.
        const std::vector<int16_t> call(samples.end() - std::min<long>(48000, samples.size()),
                                        samples.end());
        EXPECT_GT(loudToneSnr(call, kToneHz, rate, &seconds), 20.0);
        EXPECT_GT(seconds, 0.5);
    }
#endif
}

struct SettingsCase {
    const char* what;
    const char* keys;
    const char* args;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(CallprobeMediaManager, TheKeysOfASettingsFileTakeThePlaceOfTheProbesOwn) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#else
    // Calls of two seconds: the verdict also holds the tone to its bar, which
    // the first second of a call can miss on a loaded machine.
    const SettingsCase cases[] = {
        {"a microphone that is not there",
         "micDevice = Nowhere\n",
         "--video-kbps 0",
         1,
         {"alice  media settings applied: CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE\n",
          "alice  devices: microphone -, loudspeaker \"alice file loudspeaker\"",
          "FAIL: the media settings of alice did not apply: "
          "CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE\n"},
         {" codec "}},
        {"no ringing",
         "ringNotifications = []\n",
         "--video-kbps 0 --seconds 2",
         0,
         {"bob    media settings applied: CORE_RESULT_OK\n",
          "bob    devices: microphone \"bob file microphone\", loudspeaker \"bob file "
          "loudspeaker\", ringing on -, camera -\n",
          "bob    camera format: - (no camera)\n", "PASS\n"},
         {"sound wav/tone.wav on \"bob file ringer\""}},
        {"the other side's camera",
         "cameraDevice = bob file camera\n",
         "--seconds 2",
         0,
         {"alice  devices: microphone \"alice file microphone\", loudspeaker \"alice file "
          "loudspeaker\", ringing on \"alice file ringer\", camera \"bob file camera\"\n",
          "alice  camera format: 640x360 NV12 at 15.0 frames a second\n", "PASS\n"},
         {}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string file = folder.write("Tavesh.ini", std::string("[QUENBIT]\n") + c.keys);
        const ProbeRun run = runProbe(folder / "data", "--settings " + file + " " + c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& text : c.present)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
        for (const std::string& text : c.absent)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
    }
#endif
}

}  // namespace
