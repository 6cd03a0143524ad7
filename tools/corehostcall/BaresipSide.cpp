/*
 * Runs baresip as a child process, steered through a pipe on its standard input and observed
 * through its log file and dump folder. start() writes the configuration, forks and sets input_
 * and pid_; dial() and hangup() write console lines into that pipe, so they need start() first.
 * stop() closes the pipe and ends the child, and the destructor calls it. The readers parse the
 * files afresh at each call, so they still work after stop().
 */
#include "BaresipSide.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testbed/ChildRun.h"
#include "testbed/FreePorts.h"

namespace {

constexpr int kReadyWaitMs = 10000;
constexpr int kQuitWaitMs = 3000;
// Two calls of audio, RTP and RTCP each, with room to spare.
constexpr int kRtpPorts = 20;

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

bool BaresipSide::available() {
    struct stat info {};
    // The configuration in start() needs both modules: dtls_srtp for the account's mediaenc,
    // sndfile for the dump that decodedDump() searches.
    return stat("/usr/bin/baresip", &info) == 0 &&
           stat("/usr/lib/baresip/modules/dtls_srtp.so", &info) == 0 &&
           stat("/usr/lib/baresip/modules/sndfile.so", &info) == 0;
}

BaresipSide::BaresipSide(std::string folder, int sipPort)
    : folder_(std::move(folder)), port_(sipPort) {}

BaresipSide::~BaresipSide() {
    stop();
}

std::string BaresipSide::uri() const {
    return "sip:carol@127.0.0.1:" + std::to_string(port_);
}

bool BaresipSide::start(std::string* why) {
    const loopback_test::LoopbackPortRange rtp = loopback_test::freeLoopbackRange(kRtpPorts);
    if (!rtp.found()) {
        *why = "no free RTP ports";
        return false;
    }
    const std::string dump = folder_ + "/dump";
    mkdir(dump.c_str(), 0700);
    std::string config;
    config += "poll_method\t\tepoll\n";
    config += "sip_listen\t\t127.0.0.1:" + std::to_string(port_) + "\n";
    config += "rtp_ports\t\t" + std::to_string(rtp.first) + "-" + std::to_string(rtp.last) + "\n";
    config += "call_local_timeout\t120\ncall_max_calls\t\t4\n";
    // Its speaker is a bridge whose other end is never opened: nothing
    // plays, and the decoded sound still reaches the dump before it.
    config += "audio_player\t\taubridge,nowhere\naudio_alert\t\taubridge,nowhere\n";
    config += "audio_source\t\tausine,1000\n";
    config += "snd_path\t\t" + dump + "\n";
    config += "ausrc_srate\t\t48000\nausrc_channels\t\t2\n";
    config += "audio_level\t\tno\nrtp_stats\t\tyes\nrtcp_mux\t\tno\n";
    config += "module_path\t\t/usr/lib/baresip/modules\n";
    for (const char* module :
         {"stdio", "g711", "g722", "aubridge", "ausine", "sndfile", "srtp", "dtls_srtp"})
        config += std::string("module\t\t\t") + module + ".so\n";
    config += "module_tmp\t\tuuid.so\nmodule_tmp\t\taccount.so\nmodule_app\t\tmenu.so\n";
    // With regint=0 it registers with no server, so a caller has to use uri() directly.
    const std::string account = "<" + uri() +
                                ">;regint=0;answermode=auto;audio_codecs=g722,pcmu;"
                                "mediaenc=dtls_srtp\n";
    if (!writeFile(folder_ + "/config", config) || !writeFile(folder_ + "/accounts", account)) {
        *why = "cannot write its configuration into " + folder_;
        return false;
    }
    int input[2];
    // Both ends close at the child's exec, while the copy that dup2 puts on descriptor 0 stays
    // open. Were the write end inherited, baresip would hold its own input open and not see it end
    // when stop() closes input_.
    if (pipe2(input, O_CLOEXEC) != 0) {
        *why = "no pipe";
        return false;
    }
    const std::string log = folder_ + "/baresip.log";
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "cannot fork";
        close(input[0]);
        close(input[1]);
        return false;
    }
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input[0], 0);
        // If the log cannot be opened, the child keeps the parent's output and the wait below
        // finds no ready line.
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Line-buffered, so that each event is in the log as it happens.
        execlp("stdbuf", "stdbuf", "-oL", "-eL", "baresip", "-f", folder_.c_str(), "-n",
               "127.0.0.1", static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    pid_ = pid;
    // Only the sleeps count towards the limit: 10000 / 50 gives 200 rounds, plus the time each
    // reading of the log takes.
    for (int waited = 0; waited < kReadyWaitMs; waited += 50) {
        if (output().find("baresip is ready.") != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its number may go to another process and must not
            // be kept for stop().
            pid_ = -1;
            *why = "baresip ended at its start: " + output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "baresip was not ready within 10 s: " + output();
    // The child still runs here, with input_ and pid_ set; stop() or the destructor ends it.
    return false;
}

bool BaresipSide::dial(const std::string& uri) {
    if (input_ < 0) return false;
    const std::string line = "/dial " + uri + "\n";
    // True means that the whole line went into the pipe, not that a call came about; that shows
    // only in output().
    return write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool BaresipSide::hangup() {
    if (input_ < 0) return false;
    const char line[] = "/hangup\n";
    // sizeof counts the terminating null, which must not reach the console: 9 - 1 = 8 bytes.
    return write(input_, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
}

// The order matters: /quit has to be written before the pipe closes, and only then is the child
// given kQuitWaitMs. With input_ at -1, a second call skips the writing.
void BaresipSide::stop() {
    if (input_ >= 0) {
        const char quit[] = "/quit\n";
        (void)!write(input_, quit, sizeof quit - 1);
        close(input_);
        input_ = -1;
    }
    testbed::endChild(pid_, 0, kQuitWaitMs);
}

// Gives an empty string when there is no log yet.
std::string BaresipSide::output() const {
    std::ifstream in(folder_ + "/baresip.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string BaresipSide::receivedKeys() const {
    static const std::string kMarker = "received event: '";
    const std::string all = output();
    std::string keys;
    for (size_t at = all.find(kMarker); at != std::string::npos; at = all.find(kMarker, at + 1)) {
        // "received event: 'K' (end=0)": each key's start.
        const size_t key = at + kMarker.size();
        // Only events with end=0 count, so a key reported as '5' (end=0) and then '5' (end=1) adds
        // a single "5".
        if (all.compare(key + 1, 8, "' (end=0") == 0) keys += all[key];
    }
    return keys;
}

std::string BaresipSide::decodedDump() const {
    std::vector<std::string> names;
    const std::string dump = folder_ + "/dump";
    if (DIR* folder = opendir(dump.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0)
                names.push_back(name);
        }
        closedir(folder);
    }
    // The last name in byte order wins; file times play no part.
    std::sort(names.begin(), names.end());
    return names.empty() ? "" : dump + "/" + names.back();
}
