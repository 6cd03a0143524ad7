// corehostcall: a real call between two corehost processes, each driven
// only by its JSON script (tools/corehost/scripts alice.txt and bob.txt),
// then measured.
//
//   corehostcall [--seconds S] [--kamailio] [--corehost PATH] [--scripts DIR]
//                [--keep DIR]
//
// Each side runs in scratch XDG and runtime folders of its own on the file
// devices, SIP on a free port of 127.0.0.1, SRTP required. Bob starts first;
// once his core has completed its start ("initCompleted" comes when his SIP
// endpoint listens) alice starts and calls him. Every
// response and event of either side is printed as it comes with the side's
// name in front ("alice  ...", "bob    ..."), the host's own lines after
// "# ". Alice talks for S seconds (5 unless told), sends four keys, holds and
// resumes the call, talks S seconds more and hangs up.
//
// Then the bars, each printed with its figure:
// - each host met every await of its script and its core uninitialised;
// - each loudspeaker's far tone: SNR at least 25 dB over the connected time
//   (from a second after the call connected to the first key, and from a
//   second after the resume to the hang-up: the keys take the sound's place
//   while they play and the hold stops it), gaps counted as noise;
// - each side's decoded far pattern over the same spans: PSNR at least 30 dB,
//   at no less than half the camera's frame rate;
// - bob's call received the four keys in order (the calls layer logs each
//   key it receives; no channel event carries them).
// Then alice calls baresip (alice-baresip.txt: audio, DTLS-SRTP, the keys),
// and baresip calls a fresh bob (bob-baresip.txt), whose core answers
// through the channel: the tone each way over the connected time.
// The last line is PASS when every bar held, else "FAIL: " and the first
// bar that did not; the exit status is 0 or 1 (2 for a bad command line).
// --kamailio runs the two-client call through a loopback kamailio instead
// (alice-kamailio.txt, bob-kamailio.txt): both register there with the
// password the registrar asks for through the channel (one made for the
// run), the call goes through it, and two more bars: both registered, and
// no binding left once both quit; the runs with baresip are left out.
// --report ends alice's script with a problem report (startCoroner): her
// "coronerEvent" events and the report's listing (xz --format=lzma | tar)
// are printed, with the bars that the report was made and lists its
// members under "osx_coroner/".
// --keep DIR leaves the scratch folders (transcripts, WAVs, pictures, logs)
// in DIR instead of removing them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BaresipSide.h"
#include "CallMeasure.h"
#include "PresentRecord.h"
#include "ReportRun.h"
#include "devices/files/FileMediaDevices.h"
#include "testbed/FreePorts.h"
#include "testbed/KamailioProcess.h"

namespace {

constexpr double kSnrFloorDb = 25.0;
constexpr double kPsnrFloorDb = 30.0;
constexpr const char* kKeys = "159#";
// Audio and pictures settle for this long after the call connects or resumes.
constexpr long long kSettleMs = 1000;
// Bob's pictures of alice's shared screen measured against her camera's
// pattern: far below the pattern's own floor (the screen is not the pattern).
constexpr double kScreenCeilingDb = 20.0;
constexpr int kStartWaitMs = 90000;

using Clock = std::chrono::steady_clock;

struct Side {
    std::string name;   // "alice", "bob"
    std::string label;  // the name padded to the printed width
    std::string folder;
    int port = 0;
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string outBuffer;
    std::string errBuffer;
    std::vector<std::string> lines;
    int status = -1;
    bool exited = false;
};

bool makeFolders(const std::string& folder) {
    for (const char* kind : {"", "/data", "/config", "/state", "/cache", "/runtime", "/devices"}) {
        if (mkdir((folder + kind).c_str(), 0700) != 0) return false;
    }
    return true;
}

bool start(Side& side, const std::string& corehost, const std::string& script,
           const std::vector<std::pair<std::string, std::string>>& environment) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const std::string& f = side.folder;
    const std::vector<std::string> args = {corehost,
                                           "--script",
                                           script,
                                           "--file-devices",
                                           f + "/devices",
                                           "--marks",
                                           f + "/marks.txt",
                                           "--decoded-video",
                                           f + "/pictures.y4m",
                                           "--quit-wait",
                                           "20"};
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("XDG_DATA_HOME", (f + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (f + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (f + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (f + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (f + "/runtime").c_str(), 1);
        // No system bus: the sleep and wake registration says so in the log.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + f + "/no-bus").c_str(), 1);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(corehost.c_str(), argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", corehost.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    side.pid = pid;
    side.out = out[0];
    side.err = err[0];
    return true;
}

// Prints the whole lines that arrived; false at the end of the stream.
bool pump(Side& side, int& fd, std::string& buffer, bool isOut) {
    char chunk[65536];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) buffer.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        std::printf("%s%s%s\n", side.label.c_str(), isOut ? "" : "# ", line.c_str());
        if (isOut) side.lines.push_back(line);
    }
    if (got > 0 || (got < 0 && errno == EINTR)) return true;
    close(fd);
    fd = -1;
    return false;
}

// Reads both sides' output for up to ms (until the condition holds, when
// given); reaps the sides that ended.
template <typename Done>
bool follow(std::vector<Side*> sides, int ms, Done done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done()) return true;
        std::vector<pollfd> fds;
        std::vector<std::pair<Side*, bool>> owners;
        for (Side* side : sides) {
            if (side->out >= 0) {
                fds.push_back({side->out, POLLIN, 0});
                owners.emplace_back(side, true);
            }
            if (side->err >= 0) {
                fds.push_back({side->err, POLLIN, 0});
                owners.emplace_back(side, false);
            }
        }
        for (Side* side : sides) {
            if (!side->exited && side->pid > 0 && side->out < 0 && side->err < 0) {
                int status = 0;
                if (waitpid(side->pid, &status, 0) == side->pid) {
                    side->exited = true;
                    side->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                }
            }
        }
        if (fds.empty()) return done();
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return done();
        if (poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 200))) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            Side& side = *owners[i].first;
            if (owners[i].second)
                pump(side, side.out, side.outBuffer, true);
            else
                pump(side, side.err, side.errBuffer, false);
        }
    }
}

bool holds(const Side& side, const std::string& part) {
    for (const std::string& line : side.lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

void stopSide(Side& side) {
    if (side.pid > 0 && !side.exited) {
        kill(side.pid, SIGTERM);
        int status = 0;
        waitpid(side.pid, &status, 0);
        side.exited = true;
        side.status = 128;
    }
}

struct Bar {
    std::string name;
    bool held;
    std::string figure;
};

std::string fixed(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A run with baresip set up: the side named name (its folder
// root/name-baresip and a SIP port), and baresip started in
// root/baresipFolder on a port of its own. Null, with the bar that failed
// ("<run> ports and folders" among them), when one is missing.
std::unique_ptr<BaresipSide> startBaresipRun(Side& side, const std::string& name,
                                             const std::string& root,
                                             const std::string& baresipFolder,
                                             const std::string& run, std::vector<Bar>& bars) {
    side.name = name;
    side.label = name + std::string(name.size() < 7 ? 7 - name.size() : 0, ' ');
    if (!BaresipSide::available()) {
        bars.push_back({"baresip is installed", false, "not found"});
        return nullptr;
    }
    side.folder = root + "/" + name + "-baresip";
    side.port = loopback_test::freeSignalingPort();
    const int baresipPort = loopback_test::freeSignalingPort();
    if (side.port <= 0 || baresipPort <= 0 || !makeFolders(side.folder) ||
        mkdir((root + "/" + baresipFolder).c_str(), 0700) != 0) {
        bars.push_back({run + " ports and folders", false, "none"});
        return nullptr;
    }
    auto baresip = std::make_unique<BaresipSide>(root + "/" + baresipFolder, baresipPort);
    std::string why;
    if (!baresip->start(&why)) {
        bars.push_back({"baresip starts", false, why});
        return nullptr;
    }
    return baresip;
}

// Alice's audio call to baresip (alice-baresip.txt): her awaits, the tone
// each way (baresip's decoded dump for what it heard) and the keys baresip
// received.
void runBaresip(const std::string& root, const std::string& corehost, const std::string& scripts,
                int talkSeconds, std::vector<Bar>& bars) {
    Side alice;
    const std::unique_ptr<BaresipSide> started =
        startBaresipRun(alice, "alice", root, "baresip", "the baresip run's", bars);
    if (!started) return;
    BaresipSide& carol = *started;
    if (!start(alice, corehost, scripts + "/alice-baresip.txt",
               {{"COREHOST_SIP_PORT", std::to_string(alice.port)},
                {"COREHOST_PEER", carol.uri()},
                {"COREHOST_TALK_SECONDS", std::to_string(talkSeconds)}})) {
        bars.push_back({"alice's corehost starts", false, ""});
        return;
    }
    follow({&alice}, (2 * talkSeconds + 300) * 1000, [&] { return alice.exited; });
    stopSide(alice);
    follow({&alice}, 2000, [] { return false; });
    bars.push_back({"alice's awaits met against baresip and core uninitialised", alice.status == 0,
                    "exit status " + std::to_string(alice.status)});
    const std::vector<corehostcall::Mark> marks =
        corehostcall::readMarks(alice.folder + "/marks.txt");
    const long long connectedMs =
        corehostcall::eventTime(marks, "callNotification", "type", "STATE_CONNECTED");
    const long long keysMs = corehostcall::responseTime(marks, "sendDTMF", 0);
    const long long resumeMs = corehostcall::responseTime(marks, "setCallOnHold", 1);
    const long long dropMs = corehostcall::responseTime(marks, "dropCall", 0);
    std::vector<corehostcall::Span> spans;
    if (connectedMs >= 0 && keysMs >= 0 && resumeMs >= 0 && dropMs >= 0) {
        spans.push_back({connectedMs + kSettleMs, keysMs});
        spans.push_back({resumeMs + kSettleMs, dropMs});
    }
    const std::string hearsBar =
        "alice hears baresip's tone at SNR >= " + fixed(kSnrFloorDb, 0) + " dB";
    const std::string heardBar =
        "baresip hears alice's tone at SNR >= " + fixed(kSnrFloorDb, 0) + " dB";
    if (spans.empty()) {
        for (const std::string& name : {hearsBar, heardBar})
            bars.push_back({name, false, "the call's events are missing"});
    } else {
        const corehostcall::ToneFigures tone = corehostcall::measureTone(
            alice.folder + "/devices/loudspeaker.wav", marks, spans, FileMediaDevices::kToneHz);
        bars.push_back({hearsBar, tone.measured && tone.snrDb >= kSnrFloorDb,
                        tone.measured
                            ? fixed(tone.snrDb) + " dB over " + fixed(tone.seconds) + " s, " +
                                  std::to_string(tone.gaps) + " blocks of 20 ms lost"
                            : tone.problem});
        // baresip's dump begins with the call's first decoded audio, about
        // when alice saw the call connect.
        const std::vector<corehostcall::Mark> dumpStart = {{connectedMs, 1, ""}};
        carol.stop();  // its dump complete
        const corehostcall::ToneFigures heard = corehostcall::measureTone(
            carol.decodedDump(), dumpStart, spans, FileMediaDevices::kToneHz);
        bars.push_back({heardBar, heard.measured && heard.snrDb >= kSnrFloorDb,
                        heard.measured
                            ? fixed(heard.snrDb) + " dB over " + fixed(heard.seconds) + " s, " +
                                  std::to_string(heard.gaps) + " blocks of 20 ms lost"
                            : heard.problem});
    }
    const std::string digits = carol.receivedKeys();
    bars.push_back({std::string("baresip receives the keys ") + kKeys + " in order",
                    digits == kKeys, "received \"" + digits + "\""});
    carol.stop();
}

// The tone bar of one side's loudspeaker (or baresip's dump) over the spans.
Bar toneBar(const std::string& name, const std::string& wav,
            const std::vector<corehostcall::Mark>& marks,
            const std::vector<corehostcall::Span>& spans) {
    if (spans.empty()) return {name, false, "the call's events are missing"};
    const corehostcall::ToneFigures tone =
        corehostcall::measureTone(wav, marks, spans, FileMediaDevices::kToneHz);
    return {name, tone.measured && tone.snrDb >= kSnrFloorDb,
            tone.measured ? fixed(tone.snrDb) + " dB over " + fixed(tone.seconds) + " s, " +
                                std::to_string(tone.gaps) + " blocks of 20 ms lost"
                          : tone.problem};
}

// Baresip calls bob (bob-baresip.txt): bob's core answers through the
// channel; the tone each way over the connected time, until baresip hangs
// up after talking for twice the talk time.
void runBaresipCalls(const std::string& root, const std::string& corehost,
                     const std::string& scripts, int talkSeconds, std::vector<Bar>& bars) {
    Side bob;
    const std::unique_ptr<BaresipSide> started =
        startBaresipRun(bob, "bob", root, "baresip-caller", "the third run's", bars);
    if (!started) return;
    BaresipSide& carol = *started;
    if (!start(bob, corehost, scripts + "/bob-baresip.txt",
               {{"COREHOST_SIP_PORT", std::to_string(bob.port)}})) {
        bars.push_back({"bob's corehost starts", false, ""});
        return;
    }
    const bool listening = follow({&bob}, kStartWaitMs,
                                  [&] { return holds(bob, "\"initCompleted\"") || bob.exited; }) &&
                           !bob.exited;
    bool connected = false;
    if (listening && carol.dial("sip:bob@127.0.0.1:" + std::to_string(bob.port))) {
        connected = follow({&bob}, 60000,
                           [&] { return holds(bob, "\"direction\":\"TX\"") || bob.exited; }) &&
                    !bob.exited;
        if (connected) {
            follow({&bob}, 2 * talkSeconds * 1000, [] { return false; });
            carol.hangup();
        }
    }
    follow({&bob}, 60000, [&] { return bob.exited; });
    stopSide(bob);
    follow({&bob}, 2000, [] { return false; });
    bars.push_back({"bob's awaits met answering baresip and core uninitialised",
                    listening && connected && bob.status == 0,
                    !listening   ? "no initCompleted"
                    : !connected ? "the call did not connect"
                                 : "exit status " + std::to_string(bob.status)});
    const std::vector<corehostcall::Mark> marks =
        corehostcall::readMarks(bob.folder + "/marks.txt");
    const long long connectedMs =
        corehostcall::eventTime(marks, "callNotification", "type", "STATE_CONNECTED");
    const long long endedMs =
        corehostcall::eventTime(marks, "callNotification", "type", "STATE_DISCONNECTED");
    std::vector<corehostcall::Span> spans;
    // The last 200 ms before the far end's hang-up reached bob may already
    // be silent.
    if (connectedMs >= 0 && endedMs > connectedMs + kSettleMs + 200)
        spans.push_back({connectedMs + kSettleMs, endedMs - 200});
    bars.push_back(
        toneBar("bob hears his caller baresip at SNR >= " + fixed(kSnrFloorDb, 0) + " dB",
                bob.folder + "/devices/loudspeaker.wav", marks, spans));
    carol.stop();  // its dump complete
    // baresip's dump begins with the call's first decoded audio, about when
    // bob saw the call connect.
    bars.push_back(toneBar("baresip hears bob answering at SNR >= " + fixed(kSnrFloorDb, 0) + " dB",
                           carol.decodedDump(), {{connectedMs, 1, ""}}, spans));
}

// A password for the run's registrar accounts: 24 hexadecimal digits from
// the kernel's random source; empty when it cannot be read.
std::string runPassword() {
    unsigned char bytes[12];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const bool read12 = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    close(fd);
    if (!read12) return "";
    std::string text;
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

std::string programFolder(const char* argv0) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    (void)argv0;
    return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    int talkSeconds = 5;
    std::string corehost = programFolder(argv[0]) + "/corehost";
    std::string scripts = UNI_COREHOST_SCRIPTS_DIR;
    std::string keep;
    bool kamailio = false;
    bool report = false;
    bool present = false;
    bool shareVideo = false;
    bool record = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--report") {
            report = true;
        } else if (a == "--present") {
            present = true;
        } else if (a == "--share-video") {
            shareVideo = true;
        } else if (a == "--record") {
            record = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            talkSeconds = std::atoi(argv[++i]);
            if (talkSeconds < 1 || talkSeconds > 3600) talkSeconds = -1;
        } else if (a == "--corehost" && i + 1 < argc) {
            corehost = argv[++i];
        } else if (a == "--scripts" && i + 1 < argc) {
            scripts = argv[++i];
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (a == "--kamailio") {
            kamailio = true;
        } else {
            talkSeconds = -1;
        }
        if (present && shareVideo) talkSeconds = -1;  // one way of sharing at a time
        if (talkSeconds < 0) {
            std::fprintf(stderr,
                         "usage: corehostcall [--seconds S] [--kamailio] [--report] [--present | "
                         "--share-video] [--record] [--corehost PATH] [--scripts DIR] [--keep "
                         "DIR]\n(callprobe's "
                         "options: "
                         "scripts/run.sh --probe ...)\n");
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto began = Clock::now();

    std::string root = keep;
    if (root.empty()) {
        char pattern[] = "/tmp/corehostcall-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::printf("FAIL: no scratch folder\n");
            return 1;
        }
        root = pattern;
    } else if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        std::printf("FAIL: cannot make %s\n", root.c_str());
        return 1;
    }
    Side alice;
    alice.name = "alice";
    alice.label = "alice  ";
    alice.folder = root + "/alice";
    Side bob;
    bob.name = "bob";
    bob.label = "bob    ";
    bob.folder = root + "/bob";
    alice.port = loopback_test::freeSignalingPort();
    bob.port = loopback_test::freeSignalingPort();
    if (alice.port <= 0 || bob.port <= 0 || !makeFolders(alice.folder) ||
        !makeFolders(bob.folder)) {
        std::printf("FAIL: no free ports or scratch folders under %s\n", root.c_str());
        return 1;
    }
    std::printf("corehostcall: alice on 127.0.0.1:%d, bob on 127.0.0.1:%d, in %s\n", alice.port,
                bob.port, root.c_str());
    const std::string talk = std::to_string(talkSeconds);
    std::string peer = "sip:bob@127.0.0.1:" + std::to_string(bob.port);
    std::string startProblem;
    std::vector<std::pair<std::string, std::string>> serverEnvironment;
    std::unique_ptr<testbed::KamailioProcess> registrar;
    // Bob is ready to be called once his core completed its start (with a
    // registrar: once he is registered there).
    std::string bobReady = "\"initCompleted\"";
    std::string suffix;
    if (kamailio) {
        const int port = loopback_test::freeSignalingPort();
        const std::string password = runPassword();
        const std::string folder = root + "/kamailio";
        std::string why;
        if (!testbed::KamailioProcess::available()) {
            startProblem = "kamailio is installed";
        } else if (port <= 0 || password.empty() || mkdir(folder.c_str(), 0700) != 0) {
            startProblem = "the registrar's port, password and folder";
        } else {
            // alice and bob of domain 127.0.0.1, one password for the run.
            registrar = std::make_unique<testbed::KamailioProcess>(
                folder, port,
                std::vector<testbed::KamailioUser>{{"alice", password}, {"bob", password}});
            if (!registrar->start(&why)) startProblem = "kamailio starts: " + why;
        }
        std::printf("corehostcall: through kamailio on 127.0.0.1:%d\n", port);
        peer = "sip:bob@127.0.0.1:" + std::to_string(port);
        serverEnvironment = {{"COREHOST_REGISTRAR_PORT", std::to_string(port)},
                             {"COREHOST_SIP_PASSWORD", password}};
        bobReady = "\"STATUS_REGISTERED\"";
        suffix = "-kamailio";
    }
    auto environment = [&](std::vector<std::pair<std::string, std::string>> own) {
        own.insert(own.end(), serverEnvironment.begin(), serverEnvironment.end());
        return own;
    };

    std::string aliceScript = scripts + "/alice" + suffix + ".txt";
    std::string bobScript = scripts + "/bob" + suffix + ".txt";
    std::vector<std::pair<std::string, std::string>> aliceExtra;
    corehostcall::PrivateDisplay display;
    if (report && startProblem.empty()) {
        const std::string plain = aliceScript;
        aliceScript = root + "/alice-report.txt";
        if (!corehostcall::writeReportScript(plain, aliceScript, startProblem)) aliceScript.clear();
    }
    const bool screen = present || shareVideo;
    if ((screen || record) && startProblem.empty()) {
        std::string problem;
        aliceScript =
            corehostcall::optionScript(root, aliceScript, present, false, problem, shareVideo);
        bobScript = corehostcall::optionScript(root, bobScript, present, record, problem);
        if (screen && problem.empty() && !display.start(root + "/xvfb.log"))
            problem = "no private X display (Xvfb)";
        if (screen) {
            aliceExtra.push_back({"DISPLAY", display.name()});
            // With a display and no session bus, libdbus would start one
            // through X11 (and leak on the way); there is none to reach.
            aliceExtra.push_back(
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + alice.folder + "/no-session-bus"});
        }
        startProblem = problem;
    }
    aliceExtra.insert(aliceExtra.end(), {{"COREHOST_SIP_PORT", std::to_string(alice.port)},
                                         {"COREHOST_PEER", peer},
                                         {"COREHOST_TALK_SECONDS", talk}});
    if (!startProblem.empty()) {
        // Reported with the bars; neither side starts.
    } else if (!start(bob, corehost, bobScript,
                      environment({{"COREHOST_SIP_PORT", std::to_string(bob.port)},
                                   {"COREHOST_TALK_SECONDS", talk}}))) {
        startProblem = "bob's corehost did not start";
    } else if (!follow({&bob}, kStartWaitMs, [&] { return holds(bob, bobReady) || bob.exited; }) ||
               bob.exited) {
        startProblem =
            kamailio ? "bob registered at kamailio" : "bob's SIP endpoint was not set up";
    } else if (!start(alice, corehost, aliceScript, environment(aliceExtra))) {
        startProblem = "alice's corehost did not start";
    }
    // The script's awaits bound each step; this bounds the whole.
    const int wholeMs = (2 * talkSeconds + 300) * 1000;
    follow({&alice, &bob}, wholeMs, [&] { return alice.exited && bob.exited; });
    stopSide(alice);
    stopSide(bob);
    // What is left in the pipes of a side that was stopped.
    follow({&alice, &bob}, 2000, [] { return false; });

    std::vector<Bar> bars;
    if (!startProblem.empty()) bars.push_back({startProblem, false, ""});
    for (Side* side : {&alice, &bob}) {
        bars.push_back({side->name + "'s awaits met and core uninitialised", side->status == 0,
                        "exit status " + std::to_string(side->status)});
    }
    const std::vector<corehostcall::Mark> aliceMarks =
        corehostcall::readMarks(alice.folder + "/marks.txt");
    const std::vector<corehostcall::Mark> bobMarks =
        corehostcall::readMarks(bob.folder + "/marks.txt");
    // Alice's first key, her resume (her second setCallOnHold answer) and
    // her hang-up bound the spans on both sides: the keys replace the sound
    // while they play, and the hold stops it.
    const long long keysMs = corehostcall::responseTime(aliceMarks, "sendDTMF", 0);
    const long long resumeMs = corehostcall::responseTime(aliceMarks, "setCallOnHold", 1);
    const long long dropMs = corehostcall::responseTime(aliceMarks, "dropCall", 0);
    const double cameraFps = FileMediaDevices::kPatternFps;
    for (Side* side : {&alice, &bob}) {
        const std::vector<corehostcall::Mark>& marks = side == &alice ? aliceMarks : bobMarks;
        const std::string far = side == &alice ? "bob" : "alice";
        const long long connectedMs =
            corehostcall::eventTime(marks, "callNotification", "type", "STATE_CONNECTED");
        std::vector<corehostcall::Span> spans;
        if (connectedMs >= 0 && keysMs >= 0 && resumeMs >= 0 && dropMs >= 0) {
            spans.push_back({connectedMs + kSettleMs, keysMs});
            spans.push_back({resumeMs + kSettleMs, dropMs});
        }
        const std::string toneBar =
            side->name + " hears " + far + "'s tone at SNR >= " + fixed(kSnrFloorDb, 0) + " dB";
        if (spans.empty()) {
            bars.push_back({toneBar, false, "the call's events are missing"});
        } else {
            const corehostcall::ToneFigures tone = corehostcall::measureTone(
                side->folder + "/devices/loudspeaker.wav", marks, spans, FileMediaDevices::kToneHz);
            bars.push_back({toneBar, tone.measured && tone.snrDb >= kSnrFloorDb,
                            tone.measured
                                ? fixed(tone.snrDb) + " dB over " + fixed(tone.seconds) + " s, " +
                                      std::to_string(tone.gaps) + " blocks of 20 ms lost"
                                : tone.problem});
        }
        const std::string psnrBar =
            side->name + " sees " + far + "'s pattern at PSNR >= " + fixed(kPsnrFloorDb, 0) + " dB";
        const std::string rateBar = side->name + " decodes at >= half the sent " +
                                    fixed(cameraFps, 0) + " pictures a second";
        const char* unmeasured = corehostcall::unmeasuredPictures(side == &alice, screen, record);
        // Sharing over the video, alice's screen replaces her pattern from
        // her resume on: bob's pattern is measured before it, and after it
        // his pictures must have left the pattern.
        std::vector<corehostcall::Span> patternSpans = spans;
        if (shareVideo && side == &bob && spans.size() == 2) patternSpans.resize(1);
        if (unmeasured != nullptr) {
            std::printf("corehostcall: not measured: %s; %s\n", psnrBar.c_str(), unmeasured);
        } else if (spans.empty()) {
            bars.push_back({psnrBar, false, "the call's events are missing"});
            bars.push_back({rateBar, false, "the call's events are missing"});
        } else {
            const corehostcall::PictureFigures pictures =
                corehostcall::measurePictures(side->folder + "/pictures.y4m", patternSpans);
            bars.push_back({psnrBar, pictures.measured && pictures.psnrDb >= kPsnrFloorDb,
                            pictures.measured ? fixed(pictures.psnrDb) + " dB over " +
                                                    std::to_string(pictures.pictures) +
                                                    " pictures " + pictures.size
                                              : pictures.problem});
            bars.push_back({rateBar, pictures.measured && pictures.fps >= cameraFps / 2,
                            pictures.measured ? fixed(pictures.fps) + " a second over " +
                                                    fixed(pictures.seconds) + " s"
                                              : pictures.problem});
        }
    }
    if (present) {
        bars.push_back({"alice presents: her call sends the presentation",
                        holds(alice, "\"VIDEO_H239_TX\""), "VIDEO_H239_TX in her transcript"});
        bars.push_back({"bob receives alice's presentation", holds(bob, "\"VIDEO_H239_RX\""),
                        "VIDEO_H239_RX in his transcript"});
    }
    if (shareVideo) {
        bars.push_back({"alice shares her screen over the video",
                        holds(alice, "\"presentationNotification\""),
                        "presentationNotification in her transcript"});
        const long long connectedMs =
            corehostcall::eventTime(bobMarks, "callNotification", "type", "STATE_CONNECTED");
        const std::string screenBar =
            "bob's pictures leave alice's pattern while she shares "
            "(PSNR < " +
            fixed(kScreenCeilingDb, 0) + " dB)";
        // From her sharing's start to its stop, after which the camera
        // comes back; the picture bob still shows as the span begins counts
        // too: a still screen is decoded anew at every frame but written
        // once, as it arrives, which is within the settling time.
        const long long startMs =
            corehostcall::eventTime(aliceMarks, "presentationNotification", "status", "STARTED");
        const long long stopMs =
            corehostcall::eventTime(aliceMarks, "presentationNotification", "status", "STOPPED");
        if (connectedMs < 0 || startMs < 0 || stopMs < 0) {
            bars.push_back({screenBar, false, "the call's events are missing"});
        } else {
            const corehostcall::PictureFigures shared = corehostcall::measurePictures(
                bob.folder + "/pictures.y4m", {{startMs + kSettleMs, stopMs}}, true);
            bars.push_back(
                {screenBar,
                 shared.measured && shared.pictures > 0 && shared.psnrDb < kScreenCeilingDb,
                 shared.measured ? fixed(shared.psnrDb) + " dB over " +
                                       std::to_string(shared.pictures) + " pictures " + shared.size
                                 : shared.problem});
        }
    }
    if (record) {
        const std::vector<corehostcall::Recording> recordings =
            corehostcall::findRecordings(bob.folder + "/data");
        bool streamsHold = recordings.size() == 1;
        for (const corehostcall::Recording& recording : recordings) {
            std::printf("recording  %s\n", recording.metadata.c_str());
            for (size_t i = 0; i < recording.streams.size(); ++i) {
                const corehostcall::RecordedStream& stream = recording.streams[i];
                std::printf("recording  %s  %d packets\n", stream.file.c_str(), stream.packets);
                // Audio and people video both ways; the presentation only
                // arrives with --present.
                const bool wanted = i < 4 || (present && i == 4);
                if (wanted && stream.packets <= 0) streamsHold = false;
            }
        }
        bars.push_back({"bob's recording holds its streams' packets", streamsHold,
                        std::to_string(recordings.size()) + " recording(s)"});
    }
    const std::string keys =
        corehostcall::receivedKeys(bob.folder + "/state/Tavesh/log/output.log");
    bars.push_back({std::string("bob receives the keys ") + kKeys + " in order", keys == kKeys,
                    "received \"" + keys + "\""});

    if (report) {
        for (const std::string& line : alice.lines) {
            if (line.find("\"coronerEvent\"") != std::string::npos)
                std::printf("report %s\n", line.c_str());
        }
        const std::string path = corehostcall::findFile(alice.folder, corehostcall::kReportFile);
        bars.push_back({"alice's report is made", !path.empty(),
                        path.empty() ? "no " + std::string(corehostcall::kReportFile) : path});
        const corehostcall::ReportListing listing =
            path.empty() ? corehostcall::ReportListing{} : corehostcall::listReport(path);
        // Member lines start with the mode ("-rw-r--r--"); GNU tar adds a
        // note on the archive's single end block, which it lists past.
        int members = 0;
        int under = 0;
        bool ownLog = false;
        for (const std::string& line : listing.lines) {
            std::printf("report   %s\n", line.c_str());
            if (line.empty() || line[0] != '-') continue;
            ++members;
            if (line.find(" osx_coroner/") != std::string::npos) ++under;
            if (line.find(" osx_coroner/output.log") != std::string::npos) ownLog = true;
        }
        bars.push_back({"the report lists its members under osx_coroner/",
                        listing.ok && members > 0 && under == members && ownLog,
                        listing.ok ? std::to_string(under) + " of " + std::to_string(members) +
                                         " members, output.log " + (ownLog ? "in it" : "missing")
                                   : listing.problem});
    }

    if (kamailio && registrar) {
        const std::string left = registrar->bindings();
        bool registered = true;
        for (Side* side : {&alice, &bob}) registered = registered && holds(*side, bobReady);
        bars.push_back({"alice and bob registered at kamailio", registered,
                        registered ? "STATUS_REGISTERED on both" : "a side never registered"});
        const bool none = left.find("AoR: alice") == std::string::npos &&
                          left.find("AoR: bob") == std::string::npos;
        bars.push_back({"no binding left at kamailio after both quit", none,
                        none ? "ul.dump holds neither" : "ul.dump still holds one"});
        registrar->stop();
    } else if (!kamailio) {
        // The second run: alice calls baresip (audio, DTLS-SRTP), which
        // answers by itself.
        std::printf("corehostcall: alice calls baresip\n");
        runBaresip(root, corehost, scripts, talkSeconds, bars);
        // The third: baresip calls bob, whose core answers through the
        // channel.
        std::printf("corehostcall: baresip calls bob\n");
        runBaresipCalls(root, corehost, scripts, talkSeconds, bars);
    }

    const Bar* failed = nullptr;
    for (const Bar& bar : bars) {
        std::printf("bar  %-58s %s  %s\n", bar.name.c_str(), bar.held ? "held" : "FAILED",
                    bar.figure.c_str());
        if (!bar.held && failed == nullptr) failed = &bar;
    }
    std::printf("corehostcall: %.1f s\n",
                std::chrono::duration<double>(Clock::now() - began).count());
    if (keep.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    if (failed != nullptr) {
        std::printf("FAIL: %s\n", failed->name.c_str());
        return 1;
    }
    std::printf("PASS\n");
    return 0;
}
