#pragma once

// A real peer program run by a test: its standard input is a pipe the test
// writes commands into, both outputs go to a log file the test reads events
// from. The child gets none of the test's other descriptors (our SIP and RTP
// sockets stay ours) and ends with SIGTERM, then SIGKILL.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testbed/FreePorts.h"
#include "testsupport/ChildProcess.h"

class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    // Starts the program (found on PATH) with the extra environment entries
    // ("NAME=value") added to ours.
    bool start(std::vector<std::string> args, const std::string& logFile,
               const std::vector<std::string>& extraEnvironment = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        log_ = logFile;
        args = killedWithTheTest(std::move(args));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string inherited = *entry;
            const std::string name = inherited.substr(0, inherited.find('=') + 1);
            bool replaced = false;
            for (const std::string& extra : extraEnvironment) {
                replaced = replaced || extra.rfind(name, 0) == 0;
            }
            if (!replaced) environment.push_back(inherited);
        }
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // Its own process group: a signal for the test never reaches it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int result =
            posix_spawnp(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        if (result != 0) {
            pid_ = -1;
            close(fds[1]);
            return false;
        }
        input_ = fds[1];
        return true;
    }

    // Writes the text to the program's standard input.
    bool send(const std::string& text) {
        if (input_ < 0) return false;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<size_t>(wrote);
        }
        return true;
    }

    // Closes its standard input: a filter reading it then finishes by itself.
    void closeInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }

    bool running() { return childRunning(pid_); }

    // Everything the program wrote so far.
    std::string output() const {
        std::string text;
        FILE* file = fopen(log_.c_str(), "r");
        if (file == nullptr) return text;
        char chunk[8192];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
        fclose(file);
        return text;
    }

    void stop() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        stopChild(pid_);
    }
    // Ends the program at once (SIGKILL): it signs off from nothing, as a
    // peer that vanishes from the network.
    void vanish() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        stop();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string log_;
};

// Peers listen on UDP and TCP (baresip on TCP p + 1 for TLS too).
inline int freeLoopbackPort() {
    return loopback_test::freeSignalingPort();
}
