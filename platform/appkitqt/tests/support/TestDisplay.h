#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace appkit_test {

// A program run for a test: its output into a log file, ended with the test
// (and with the test process, should that die first). One extra descriptor
// can be handed to it at its own number.
class TestProgram {
public:
    TestProgram() = default;
    ~TestProgram() { stop(); }
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    bool start(const std::vector<std::string>& args, const std::string& log, int keepFd = -1) {
        // Everything the child needs is made before the fork: the test
        // process has threads, so the child may not allocate.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            if (in >= 0) dup2(in, 0);
            if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // The exit code once it ends by itself within the time; -1 otherwise
    // (it is stopped then).
    int wait(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return -1;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// An X server of the test's own (Xvfb): it picks a free display itself and
// names it on a pipe, so tests running at the same time never meet. DISPLAY
// is set while it runs and put back when it stops.
class TestDisplay {
public:
    ~TestDisplay() { stop(); }

    bool start(const std::string& log, int timeoutMs = 15000) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        const bool started =
            server_.start({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                           "1280x720x24", "-nolisten", "tcp", "-noreset"},
                          log, pipeFds[1]);
        close(pipeFds[1]);
        std::string number;
        pollfd wanted{pipeFds[0], POLLIN, 0};
        while (started && poll(&wanted, 1, timeoutMs) > 0) {
            char c = 0;
            if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(pipeFds[0]);
        if (number.empty()) {
            server_.stop();
            return false;
        }
        const char* old = getenv("DISPLAY");
        hadDisplay_ = old != nullptr;
        if (hadDisplay_) oldDisplay_ = old;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        return true;
    }

    void stop() {
        if (display_.empty()) return;
        server_.stop();
        if (hadDisplay_) {
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        display_.clear();
    }

    const std::string& display() const { return display_; }

private:
    TestProgram server_;
    std::string display_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

}  // namespace appkit_test
