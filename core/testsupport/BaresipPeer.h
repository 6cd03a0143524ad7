#pragma once

// baresip as a real SIP user agent for the call tests: one instance per
// peer, configured from its own scratch folder (SIP and RTP on free loopback
// ports, an account for 127.0.0.1 that registers nowhere unless a registrar is
// given, the audio codecs and media encryption the test chooses, a sine tone
// as its microphone and a speaker that plays nothing). The test types
// into its console (dial, DTMF digits, accept, hang up) and reads what it
// printed: calls set up and closed with their status, DTMF events received,
// the SRTP suite, RTP packet counts and SRTP failures, and with the SIP
// trace every message it sent and received. It may play a WAV file as its
// microphone instead (the aufile module) and write what each call decoded
// into a WAV file (the sndfile module), for tests that measure the audio,
// also while the call lasts.
// With video codecs set it also loads the avcodec, fakevideo and snapshot
// modules for video calls.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

class BaresipPeer {
public:
    struct Settings {
        std::string user = "bob";
        // 0: a free port is taken.
        int port = 0;
        // Answers every call by itself; when false the test accepts or
        // rejects.
        bool autoAnswer = true;
        // baresip codec names in order of preference: "pcmu", "pcma",
        // "g722", "opus/48000/2" (baresip 1.0.0 looks a name without rate
        // up at 8000 Hz, and has Opus at 48000 Hz only).
        std::string audioCodecs = "pcmu";
        // "" (plain RTP), "srtp-mand" (RFC 4568 keys, required),
        // "dtls_srtp".
        std::string mediaEncryption;
        int toneHz = 1000;
        // When set ("127.0.0.1:5060"), the account's domain: baresip
        // registers there with the password.
        std::string registrar;
        std::string password;
        // Prints every SIP message it sends and receives (-s).
        bool sipTrace = true;
        // A PEM file with its certificate and key: it then also listens on
        // TLS, on port + 1 (its rule), and calls out over TLS as well.
        std::string tlsCertificate;
        // Offers and accepts RTP/RTCP multiplexing (its rtcp_mux setting).
        bool rtcpMux = false;
        // Its jitter buffer's least and most delay in frames ("0-0" turns
        // it off; received packets, telephone events too, pass through it);
        // "": its default (5-10).
        std::string jitterBufferDelay;
        // Its microphone (the sine tone) and speaker: an audio bridge whose
        // other end is never opened, so it takes nothing from the decoded
        // audio's buffer. ALSA's null device took every write at once, so
        // its player thread spun a whole core for as long as a call lasted.
        // What the call decoded still reaches the sndfile dump, which sits
        // before that buffer.
        // Without them baresip loads neither module and starts no audio
        // source or player in a call: its audio stream still opens its
        // sockets and negotiates, but sends no RTP.
        bool audioDevices = true;
        // With the audio devices: a WAV file (16-bit PCM, 48000 Hz, mono)
        // its microphone plays in place of the sine tone. baresip 1.0.0 plays
        // it once and ends the call at its end, so it must outlast the call.
        std::string sourceWav;
        // A folder where the sndfile module writes each call's audio: what it
        // decoded ("dump-<time>-dec.wav", at the decoder's rate and channels)
        // and what it encoded ("-enc.wav"), written as packets come.
        std::string dumpFolder;
        // Video: the avcodec module's codecs (baresip-ffmpeg) in this order
        // of preference ("H264", "H263", as baresip names them), the
        // fakevideo module as camera (a moving test picture) and display,
        // and the snapshot module, which saves a picture sent or received
        // as a PNG. Empty: no video modules, so no video stream either.
        std::string videoCodecs;
        int videoWidth = 352;
        int videoHeight = 288;
        int videoBitrate = 512000;
        int videoFps = 25;
        // The camera instead of fakevideo's picture: a video file its avformat
        // module (baresip-ffmpeg) plays at the file's own frame times, scaled
        // to the video size.
        std::string videoFile;
        // Video sent back as it was decoded: the vidbridge module is both its
        // display and its camera, so each picture its decoder hands out is
        // encoded and sent at once, and the pictures a caller receives count
        // what baresip decoded of its stream. Every H.264 variant is offered
        // (an account's "video_codecs=H264" keeps only the first, packetization
        // mode 0). Takes the place of videoCodecs.
        bool videoEcho = false;
    };

    struct RtpCounts {
        long sent = -1;
        long received = -1;
        long sendErrors = -1;
        long receiveErrors = -1;
    };

    // What the RTCP reports of the last call told it (printed at its end
    // only when reports came): the packet counts the reports carried, and
    // the loss of its stream that we reported and of ours that it measured.
    struct RtcpFigures {
        bool reported = false;
        long reportedSent = -1;
        long reportedReceived = -1;
        long lostTransmit = -1;
        long lostReceive = -1;
    };

    static constexpr int kStartTimeoutMs = 10000;

    explicit BaresipPeer(Settings settings) : settings_(std::move(settings)) {}
    ~BaresipPeer() { stop(); }
    BaresipPeer(const BaresipPeer&) = delete;
    BaresipPeer& operator=(const BaresipPeer&) = delete;

    static bool available() {
        struct stat info {};
        return stat("/usr/bin/baresip", &info) == 0 &&
               stat("/usr/lib/baresip/modules/srtp.so", &info) == 0;
    }

    // The module a peer with a video file plays it with.
    static bool videoFileAvailable() {
        struct stat info {};
        return stat("/usr/lib/baresip/modules/avformat.so", &info) == 0;
    }

    // The modules a video peer loads besides the audio ones.
    static bool videoAvailable() {
        struct stat info {};
        for (const char* module : {"avcodec", "fakevideo", "snapshot"}) {
            const std::string path = std::string("/usr/lib/baresip/modules/") + module + ".so";
            if (stat(path.c_str(), &info) != 0) return false;
        }
        return true;
    }

    // The module a video echo peer loads besides avcodec.
    static bool videoEchoAvailable() {
        struct stat info {};
        return stat("/usr/lib/baresip/modules/avcodec.so", &info) == 0 &&
               stat("/usr/lib/baresip/modules/vidbridge.so", &info) == 0;
    }

    bool start() {
        if (!folder_.valid()) return false;
        // Its RTP ports too: on its own, baresip would take them at random
        // between 1024 and 49152, among ports other test processes were
        // handed for their peers.
        if (!rtpPorts_.found()) rtpPorts_ = loopback_test::freeLoopbackRange(kRtpPorts);
        if (!rtpPorts_.found()) return false;
        const bool portChosenHere = settings_.port == 0;
        // A port found free can be taken by another test before baresip binds
        // it: then start again on a new one.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (portChosenHere) settings_.port = freeLoopbackPort();
            if (startOnce()) return true;
            if (!portChosenHere || output().find("Address already in use") == std::string::npos) {
                return false;
            }
            process_.stop();
        }
        return false;
    }

    void stop() { process_.stop(); }
    // Killed outright: no BYE for its calls, its sockets gone.
    void vanish() { process_.vanish(); }

    int port() const { return settings_.port; }
    // Where a call for this peer goes without a registrar.
    std::string uri() const {
        return "sip:" + settings_.user + "@127.0.0.1:" + std::to_string(settings_.port);
    }
    // The same over TLS (with a certificate only).
    std::string sipsUri() const {
        return "sips:" + settings_.user + "@127.0.0.1:" + std::to_string(settings_.port + 1);
    }

    // Console commands.
    bool dial(const std::string& target) { return process_.send("/dial " + target + "\n"); }
    bool accept() { return process_.send("/accept\n"); }
    // Hangs up the current call, or rejects the incoming one (486).
    bool hangup() { return process_.send("/hangup\n"); }
    // The snapshot module saves the next picture it sends and the next it
    // receives, each as a PNG in its folder (snapshotFiles).
    bool snapshot() { return process_.send("/snapshot\n"); }
    // The PNGs the snapshot module wrote of what it sent ("snapshot-send")
    // or received ("snapshot-recv"), oldest first.
    std::vector<std::string> snapshotFiles(const std::string& prefix) const {
        std::vector<std::string> names;
        if (DIR* folder = opendir(folder_.path().c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name.rfind(prefix + "-", 0) == 0 && name.size() > 4 &&
                    name.compare(name.size() - 4, 4, ".png") == 0) {
                    names.push_back(folder_ / name);
                }
            }
            closedir(folder);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Sends one DTMF digit (RFC 4733 events) in the established call.
    bool sendDigit(char digit) { return process_.send(std::string(1, digit)); }

    // The file of what the last call decoded (its sndfile dump), or "".
    std::string decodedDump() const {
        if (settings_.dumpFolder.empty()) return "";
        std::vector<std::string> names;
        if (DIR* folder = opendir(settings_.dumpFolder.c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                const std::string suffix = "-dec.wav";
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    names.push_back(name);
                }
            }
            closedir(folder);
        }
        // The names carry the call's start time, so the last is the latest.
        std::sort(names.begin(), names.end());
        return names.empty() ? "" : settings_.dumpFolder + "/" + names.back();
    }

    // What the last call decoded so far as 16-bit mono samples, and their
    // rate: its dump read as it stands. baresip fills in the file's sizes
    // only when the call ends, so the samples run to the file's end. Empty
    // without a dump, or for one of another format.
    std::vector<int16_t> decodedSoFar(int* rate) const {
        std::vector<int16_t> samples;
        std::string bytes;
        if (FILE* file = std::fopen(decodedDump().c_str(), "rb")) {
            char chunk[65536];
            size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
            std::fclose(file);
        }
        const auto le = [&](size_t at, int size) {
            uint32_t value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
            return value;
        };
        // RIFF, WAVE, then chunks of an id and a size each.
        if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 ||
            bytes.compare(8, 4, "WAVE") != 0)
            return samples;
        bool pcm = false;
        for (size_t at = 12; at + 8 <= bytes.size();) {
            const uint32_t size = le(at + 4, 4);
            if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size()) {
                // PCM (1), one channel, 16 bits.
                pcm = le(at + 8, 2) == 1 && le(at + 10, 2) == 1 && le(at + 22, 2) == 16;
                *rate = static_cast<int>(le(at + 12, 4));
            } else if (bytes.compare(at, 4, "data") == 0) {
                if (!pcm) return samples;
                samples.resize((bytes.size() - at - 8) / 2);
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<int16_t>(le(at + 8 + 2 * i, 2));
                return samples;
            }
            at += 8 + size + (size & 1);
        }
        return samples;
    }

    // Its working folder, where the snapshots go.
    const std::string& folder() const { return folder_.path(); }

    // Everything baresip printed so far.
    std::string output() const { return process_.output(); }

    int established() const { return count("Call established:"); }
    int incomingCalls() const { return count("Incoming call from:"); }
    // Calls that ended: closed by the far end (or refused) and hung up here.
    // (The RTP statistics are printed only for calls that carried media.)
    int ended() const { return count("session closed:") + count("call: terminate call"); }
    // The texts after "session closed: " ("486 Busy Here", "Connection
    // reset by peer" when the far end sent BYE or CANCEL).
    std::vector<std::string> closedStatuses() const { return valuesAfter("session closed: "); }

    // The DTMF digits received, one per event (its start).
    std::string receivedDigits() const {
        std::string digits;
        const std::string marker = "received event: '";
        for (const std::string& value : valuesAfter(marker)) {
            if (value.size() >= 9 && value.compare(1, 8, "' (end=0") == 0) digits += value[0];
        }
        return digits;
    }

    // The SRTP suite set up for audio ("AES_CM_128_HMAC_SHA1_80"), by SDES
    // or DTLS-SRTP; "" before.
    std::string srtpSuite() const {
        for (const std::string& value : valuesAfter("SRTP is Enabled (cryptosuite=")) {
            return value.substr(0, value.find(')'));
        }
        for (const std::string& value : valuesAfter("DTLS-SRTP complete (audio/RTP) Profile=")) {
            return value;
        }
        return "";
    }

    // What its modules registered of a kind, as it printed them at start:
    // "vidcodec" (codec names, one per packetization), "vidsrc", "vidisp",
    // "vidfilt", "aucodec", "ausrc", "auplay".
    std::vector<std::string> registered(const std::string& kind) const {
        return valuesAfter("\n" + kind + ": ");
    }

    // RTP packets it could not decrypt or authenticate.
    int srtpFailures() const { return count("failed to decrypt RTP packet"); }

    // The RTP counts printed when the last call ended.
    RtpCounts lastCallRtp() const {
        RtpCounts counts;
        const std::vector<std::string> packets = valuesAfter("packets:");
        const std::vector<std::string> errors = valuesAfter("errors:");
        if (!packets.empty())
            sscanf(packets.back().c_str(), "%ld %ld", &counts.sent, &counts.received);
        if (!errors.empty()) {
            sscanf(errors.back().c_str(), "%ld %ld", &counts.sendErrors, &counts.receiveErrors);
        }
        return counts;
    }

    RtcpFigures lastCallRtcp() const {
        RtcpFigures figures;
        const std::vector<std::string> reports = valuesAfter("pkt.report:");
        const std::vector<std::string> lost = valuesAfter("lost:");
        if (reports.empty() || lost.empty()) return figures;
        figures.reported = sscanf(reports.back().c_str(), "%ld %ld", &figures.reportedSent,
                                  &figures.reportedReceived) == 2 &&
                           sscanf(lost.back().c_str(), "%ld %ld", &figures.lostTransmit,
                                  &figures.lostReceive) == 2;
        return figures;
    }
    // DTLS-SRTP handshakes it completed on the audio RTCP port (a second
    // association, without multiplexing).
    int dtlsCompletedOnRtcp() const { return count("DTLS-SRTP complete (audio/RTCP)"); }
    // Calls in which it multiplexed RTP and RTCP.
    int rtcpMuxed() const { return count("RTP/RTCP multiplexing enabled"); }

    // Waits until text appears at least times in the output.
    bool waitFor(const std::string& text, int times = 1, int timeoutMs = 10000) const {
        return test_wait::waitFor([&] { return count(text) >= times; }, timeoutMs);
    }

private:
    bool startOnce() {
        folder_.write("config", configText());
        folder_.write("accounts", accountText());
        // Line-buffered output so that each event can be read as it
        // happens; -s prints the SIP trace.
        std::vector<std::string> args = {"stdbuf", "-oL", "-eL", "baresip"};
        // The snapshot module writes its pictures into the working folder.
        if (!settings_.videoCodecs.empty())
            args.insert(args.begin(), {"env", "-C", folder_.path()});
        args.insert(args.end(), {"-f", folder_.path(), "-n", "127.0.0.1"});
        if (settings_.sipTrace) args.push_back("-s");
        if (!process_.start(args, folder_ / "baresip.log")) return false;
        return test_wait::waitFor(
                   [this] {
                       return output().find("baresip is ready.") != std::string::npos ||
                              !process_.running();
                   },
                   kStartTimeoutMs) &&
               process_.running();
    }

    std::string configText() const {
        std::string text;
        text += "poll_method\t\tepoll\n";
        text += "sip_listen\t\t127.0.0.1:" + std::to_string(settings_.port) + "\n";
        text += "rtp_ports\t\t" + std::to_string(rtpPorts_.first) + "-" +
                std::to_string(rtpPorts_.last) + "\n";
        if (!settings_.tlsCertificate.empty()) {
            text += "sip_certificate\t\t" + settings_.tlsCertificate + "\n";
        }
        text += "call_local_timeout\t120\ncall_max_calls\t\t4\n";
        if (settings_.audioDevices) {
            text += "audio_player\t\taubridge,nowhere\naudio_alert\t\taubridge,nowhere\n";
            text += settings_.sourceWav.empty()
                        ? "audio_source\t\tausine," + std::to_string(settings_.toneHz) + "\n"
                        : "audio_source\t\taufile," + settings_.sourceWav + "\n";
        }
        if (!settings_.dumpFolder.empty()) text += "snd_path\t\t" + settings_.dumpFolder + "\n";
        if (!settings_.videoCodecs.empty()) {
            text += settings_.videoFile.empty()
                        ? "video_source\t\tfakevideo,nil\n"
                        : "video_source\t\tavformat," + settings_.videoFile + "\n";
            text += "video_display\t\tfakevideo,nil\n";
            text += "video_size\t\t" + std::to_string(settings_.videoWidth) + "x" +
                    std::to_string(settings_.videoHeight) + "\n";
            text += "video_bitrate\t\t" + std::to_string(settings_.videoBitrate) + "\n";
            text += "video_fps\t\t" + std::to_string(settings_.videoFps) + ".00\n";
        } else if (settings_.videoEcho) {
            text += "video_source\t\tvidbridge,echo\nvideo_display\t\tvidbridge,echo\n";
            text += "video_bitrate\t\t" + std::to_string(settings_.videoBitrate) + "\n";
        }
        // The tone generator makes 48 kHz stereo, the file source plays the
        // file's mono; baresip resamples for the codec.
        text += "ausrc_srate\t\t48000\nausrc_channels\t\t";
        text += settings_.sourceWav.empty() ? "2\n" : "1\n";
        text += "audio_level\t\tno\nrtp_stats\t\tyes\n";
        text += std::string("rtcp_mux\t\t") + (settings_.rtcpMux ? "yes" : "no") + "\n";
        if (!settings_.jitterBufferDelay.empty())
            text += "jitter_buffer_delay\t" + settings_.jitterBufferDelay + "\n";
        text += "module_path\t\t/usr/lib/baresip/modules\n";
        for (const char* module : {"stdio", "g711", "g722", "opus", "aubridge", "ausine", "aufile",
                                   "sndfile", "srtp", "dtls_srtp"}) {
            const std::string name = module;
            const bool device = name == "aubridge" || name == "ausine" || name == "aufile";
            if (device && !settings_.audioDevices) continue;
            if (name == "aufile" && settings_.sourceWav.empty()) continue;
            if (name == "sndfile" && settings_.dumpFolder.empty()) continue;
            text += "module\t\t\t" + name + ".so\n";
        }
        if (!settings_.videoCodecs.empty()) {
            text += "module\t\t\tavcodec.so\nmodule\t\t\tfakevideo.so\nmodule\t\t\tsnapshot.so\n";
            if (!settings_.videoFile.empty()) text += "module\t\t\tavformat.so\n";
        } else if (settings_.videoEcho) {
            text += "module\t\t\tavcodec.so\nmodule\t\t\tvidbridge.so\n";
        }
        text += "module_tmp\t\tuuid.so\nmodule_tmp\t\taccount.so\nmodule_app\t\tmenu.so\n";
        return text;
    }

    std::string accountText() const {
        const bool registers = !settings_.registrar.empty();
        std::string text =
            "<sip:" + settings_.user + "@" +
            (registers ? settings_.registrar : "127.0.0.1:" + std::to_string(settings_.port)) + ">";
        text += registers ? ";regint=60" : ";regint=0";
        if (registers && !settings_.password.empty()) text += ";auth_pass=" + settings_.password;
        text += std::string(";answermode=") + (settings_.autoAnswer ? "auto" : "manual");
        text += ";audio_codecs=" + settings_.audioCodecs;
        if (!settings_.videoCodecs.empty()) text += ";video_codecs=" + settings_.videoCodecs;
        if (!settings_.mediaEncryption.empty()) text += ";mediaenc=" + settings_.mediaEncryption;
        return text + "\n";
    }

    int count(const std::string& text) const {
        const std::string all = output();
        int found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++found;
        }
        return found;
    }

    // For each occurrence of marker, the rest of its line (lines end at
    // '\n' or '\r', colour codes cut off).
    std::vector<std::string> valuesAfter(const std::string& marker) const {
        std::vector<std::string> values;
        const std::string all = output();
        for (size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at + 1)) {
            const size_t start = at + marker.size();
            const size_t end = all.find_first_of("\r\n\x1b", start);
            std::string value = all.substr(start, end == std::string::npos ? end : end - start);
            const size_t first = value.find_first_not_of(' ');
            values.push_back(first == std::string::npos ? "" : value.substr(first));
        }
        return values;
    }

    // Four calls of audio and video, RTP and RTCP each, with room to spare.
    static constexpr int kRtpPorts = 40;

    Settings settings_;
    loopback_test::LoopbackPortRange rtpPorts_;
    ScratchFolder folder_;
    PeerProcess process_;
};
