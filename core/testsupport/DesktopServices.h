#pragma once

// The desktop services the device tests talk to, each started in the
// foreground by the test and killed with it (ChildProcess): a PulseAudio
// daemon with a private runtime and state folder, private D-Bus session and
// system buses and an Xvfb display. One of each per suite: starting them costs time.
//
// PulseAudio runs as a per-user daemon in a private folder even when the
// tests run as root (it warns and goes on); --system would share one daemon
// with the whole machine. Its modules: a null sink (48 kHz stereo, with its
// monitor source), a 1 kHz sine source at 44.1 kHz and a pipe source fed by
// the test (48 kHz mono s16le). Clients reach it through PULSE_SERVER, which
// start() sets for the test process and its children, with autospawn off.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"

namespace desktop_services {

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool unixSocketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Runs a tool to its end; its exit status, -1 when it did not end in time.
inline int runTool(const std::vector<std::string>& args, const std::string& log,
                   int timeoutMs = 10000, const std::string& input = "") {
    ChildProcess tool;
    if (!tool.start(args, log, input)) return -1;
    return tool.wait(timeoutMs);
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace desktop_services

class PulseAudioDaemon {
public:
    static constexpr const char* kSink = "null_sink";
    static constexpr const char* kMonitor = "null_sink.monitor";
    static constexpr const char* kSine = "sine";
    static constexpr const char* kPipe = "pipe";

    static bool available() {
        return !findProgram("pulseaudio").empty() && !findProgram("pactl").empty();
    }

    PulseAudioDaemon() = default;
    ~PulseAudioDaemon() { stop(); }
    PulseAudioDaemon(const PulseAudioDaemon&) = delete;
    PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;

    bool start(int timeoutMs = 15000) {
        const auto begin = std::chrono::steady_clock::now();
        if (!folder_.valid()) return false;
        mkdir((folder_ / "runtime").c_str(), 0700);
        mkdir((folder_ / "state").c_str(), 0700);
        socket_ = folder_ / "native";
        clientConfig_ = folder_.write("client.conf", "autospawn = no\n");
        const std::vector<std::string> args = {
            "env",
            "HOME=" + folder_.path(),
            "XDG_RUNTIME_DIR=" + (folder_ / "runtime"),
            "PULSE_RUNTIME_PATH=" + (folder_ / "runtime"),
            "PULSE_STATE_PATH=" + (folder_ / "state"),
            "XDG_CONFIG_HOME=" + folder_.path(),
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--log-target=stderr",
            "--disable-shm=yes",
            "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
            "--load=module-null-sink sink_name=null_sink rate=48000 channels=2",
            "--load=module-sine-source source_name=sine rate=44100 frequency=1000",
            "--load=module-pipe-source source_name=pipe file=" + (folder_ / "pipe") +
                " format=s16le rate=48000 channels=1"};
        if (!process_.start(args, folder_ / "pulseaudio.log")) return false;
        const bool up = desktop_services::waitUntil(
            [&] { return !process_.running() || desktop_services::unixSocketAnswers(socket_); },
            timeoutMs);
        if (!up || !process_.running()) {
            stop();
            return false;
        }
        setenv("PULSE_SERVER", server().c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", clientConfig_.c_str(), 1);
        // Ready once a client sees the modules loaded.
        const bool ready = desktop_services::waitUntil(
            [&] {
                return pactl({"set-default-source", kSine}) == 0 &&
                       pactl({"set-default-sink", kSink}) == 0;
            },
            timeoutMs);
        startMs_ = desktop_services::millisecondsSince(begin);
        if (!ready) stop();
        return ready;
    }

    void stop() {
        process_.stop();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_CLIENTCONFIG");
    }

    bool running() { return process_.running(); }
    std::string server() const { return "unix:" + socket_; }
    std::string pipePath() const { return folder_ / "pipe"; }
    std::string path(const std::string& name) const { return folder_ / name; }
    std::string logText() const {
        std::ifstream in(folder_ / "pulseaudio.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Milliseconds from start() until the daemon answered.
    double startMs() const { return startMs_; }

    // pactl with the arguments; its exit status.
    int pactl(std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        return desktop_services::runTool(args, folder_ / "pactl.log");
    }
    // pactl's output.
    std::string pactlOutput(std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        if (desktop_services::runTool(args, folder_ / "pactl.out") != 0) return "";
        std::ifstream in(folder_ / "pactl.out");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A playback stream as pactl lists it: its index, channel volumes (65536
    // the normal level), mute and the properties the tests look at.
    struct SinkInput {
        int index = -1;
        std::vector<uint32_t> volumes;
        bool muted = false;
        std::string applicationName;
        std::string restoreKey;  // module-stream-restore.id, where that module runs
    };
    // Every sink input, read from pactl's listing; empty when pactl failed.
    std::vector<SinkInput> sinkInputs() {
        std::vector<SinkInput> inputs;
        std::istringstream listing(pactlOutput({"list", "sink-inputs"}));
        for (std::string line; std::getline(listing, line);) {
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos) continue;
            const std::string text = line.substr(start);
            if (text.rfind("Sink Input #", 0) == 0) {
                inputs.emplace_back();
                inputs.back().index = std::atoi(text.c_str() + 12);
            } else if (inputs.empty()) {
                continue;
            } else if (text.rfind("Mute: ", 0) == 0) {
                inputs.back().muted = text.compare(6, 3, "yes") == 0;
            } else if (text.rfind("Volume: ", 0) == 0) {
                // "front-left: 65536 / 100% / 0.00 dB,   front-right: ..."
                for (size_t at = text.find(": ", 7); at != std::string::npos;
                     at = text.find(": ", at + 2)) {
                    inputs.back().volumes.push_back(
                        static_cast<uint32_t>(std::strtoul(text.c_str() + at + 2, nullptr, 10)));
                }
            } else if (text.rfind("application.name = \"", 0) == 0) {
                inputs.back().applicationName = quoted(text);
            } else if (text.rfind("module-stream-restore.id = \"", 0) == 0) {
                inputs.back().restoreKey = quoted(text);
            }
        }
        return inputs;
    }

private:
    static std::string quoted(const std::string& text) {
        const size_t open = text.find('"');
        const size_t close = text.rfind('"');
        return close > open + 1 ? text.substr(open + 1, close - open - 1) : std::string();
    }

    ScratchFolder folder_;
    ChildProcess process_;
    std::string socket_;
    std::string clientConfig_;
    double startMs_ = 0;
};

// A private D-Bus daemon of a bus type ("session" or "system"), open to
// every client; the bus's address variable points at it while it runs.
class PrivateDbusDaemon {
public:
    static bool available() { return !findProgram("dbus-daemon").empty(); }

    PrivateDbusDaemon(const char* type, const char* variable) : type_(type), variable_(variable) {}
    ~PrivateDbusDaemon() { stop(); }
    PrivateDbusDaemon(const PrivateDbusDaemon&) = delete;
    PrivateDbusDaemon& operator=(const PrivateDbusDaemon&) = delete;

    bool start(int timeoutMs = 10000) {
        if (!folder_.valid()) return false;
        const std::string socket = folder_ / "bus";
        const std::string config = folder_.write(
            type_ + ".conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>" +
                type_ + "</type><listen>unix:path=" + socket +
                "</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        if (!process_.start({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config},
                            folder_ / "dbus.log")) {
            return false;
        }
        if (!desktop_services::waitUntil(
                [&] { return !process_.running() || desktop_services::unixSocketAnswers(socket); },
                timeoutMs) ||
            !process_.running()) {
            stop();
            return false;
        }
        address_ = "unix:path=" + socket;
        saved_ = getenv(variable_.c_str()) != nullptr ? getenv(variable_.c_str()) : "";
        hadSaved_ = getenv(variable_.c_str()) != nullptr;
        setenv(variable_.c_str(), address_.c_str(), 1);
        return true;
    }

    void stop() {
        process_.stop();
        if (!address_.empty()) {
            if (hadSaved_) {
                setenv(variable_.c_str(), saved_.c_str(), 1);
            } else {
                unsetenv(variable_.c_str());
            }
        }
        address_.clear();
    }

    const std::string& address() const { return address_; }

private:
    const std::string type_;
    const std::string variable_;
    ScratchFolder folder_;
    ChildProcess process_;
    std::string address_;
    std::string saved_;
    bool hadSaved_ = false;
};

// A private session bus; DBUS_SESSION_BUS_ADDRESS points at it while it runs.
class DbusSessionBus : public PrivateDbusDaemon {
public:
    DbusSessionBus() : PrivateDbusDaemon("session", "DBUS_SESSION_BUS_ADDRESS") {}
};

// A private system bus; DBUS_SYSTEM_BUS_ADDRESS points at it while it runs,
// so the machine's own system bus is never reached.
class DbusSystemBus : public PrivateDbusDaemon {
public:
    DbusSystemBus() : PrivateDbusDaemon("system", "DBUS_SYSTEM_BUS_ADDRESS") {}
};

// Xvfb on the first free display number from 90; DISPLAY points at it while
// it runs. It keeps its state (root colour, pointer) when its last client
// leaves, so that a test can set them with a tool first. Suites run side by
// side: two may choose one number at once, and the one whose server lost the
// race would otherwise talk to the other's server and lose it when that suite
// ends. The X server's lock file names its owner, so only our own counts.
class XvfbServer {
public:
    static bool available() { return !findProgram("Xvfb").empty(); }

    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool start(const std::string& screen = "1280x720x24", int timeoutMs = 10000) {
        if (!folder_.valid()) return false;
        for (int display = 90; display < 140; ++display) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
            const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
            if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
            // Built by appending: GCC 12 warns (falsely) on ":" + string when optimising.
            std::string name(":");
            name += std::to_string(display);
            if (!process_.start({"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp",
                                 "+extension", "RANDR", "-noreset"},
                                folder_ / "xvfb.log")) {
                return false;
            }
            if (desktop_services::waitUntil(
                    [&] {
                        return !process_.running() ||
                               (desktop_services::unixSocketAnswers(socket) &&
                                lockOwner(lock) == process_.pid());
                    },
                    timeoutMs) &&
                process_.running()) {
                display_ = name;
                setenv("DISPLAY", display_.c_str(), 1);
                return true;
            }
            process_.stop();
        }
        return false;
    }

    void stop() {
        process_.stop();
        if (!display_.empty()) unsetenv("DISPLAY");
        display_.clear();
    }

    const std::string& display() const { return display_; }

private:
    // The process id an X server writes into its display's lock file; -1 when
    // the file is missing or not yet written.
    static pid_t lockOwner(const std::string& lock) {
        std::ifstream in(lock);
        long pid = -1;
        return in >> pid ? static_cast<pid_t>(pid) : -1;
    }

    ScratchFolder folder_;
    ChildProcess process_;
    std::string display_;
};
