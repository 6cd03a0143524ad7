#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testbed/ChildRun.h"

extern char** environ;

// The program's path in PATH or the system folders; empty when absent.
inline std::string findProgram(const std::string& name) {
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// The command line run through setpriv so that the child is killed when the
// test process dies: a test that crashes or is aborted must not leave peers
// behind that keep ports and (reading an input that hit its end) a CPU busy.
inline std::vector<std::string> killedWithTheTest(std::vector<std::string> args) {
    args.insert(args.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
    return args;
}

// False once the child has ended; it is reaped then and pid becomes -1.
inline bool childRunning(pid_t& pid) {
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

// SIGTERM, up to 3 s to end, then SIGKILL; the child is reaped and pid
// becomes -1.
inline void stopChild(pid_t& pid) {
    testbed::endChild(pid, SIGTERM, 3000);
}

// A child process of a test (program found on PATH or by path) with standard
// input from a file (or /dev/null) and both outputs into a log file; SIGTERM
// and, when that is not enough, SIGKILL when stopped.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    bool start(std::vector<std::string> args, const std::string& log,
               const std::string& input = "") {
        args = killedWithTheTest(std::move(args));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                         O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int result =
            posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) pid_ = -1;
        return pid_ > 0;
    }

    // False once the process has ended (it is reaped then).
    bool running() { return childRunning(pid_); }

    // Waits up to timeoutMs for the process to end by itself; its exit code,
    // or -1 when it had to be stopped.
    int wait(int timeoutMs) {
        if (pid_ <= 0) return -1;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return -1;
    }

    void stop() { stopChild(pid_); }

    // The process id while it runs (setpriv execs the program in place).
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
