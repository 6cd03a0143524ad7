/*
 * Runs child programs through fork and exec, brings up an X server on top of that, and records
 * what a logger writes. Xvfb owns a Process and polls with waitUntil() until the server's socket
 * appears or the server has ended. Destructors undo what was started, so a test that leaves early
 * through a failed assertion still cleans up. DISPLAY and the logger's level are shared by the
 * whole process, so two users of the same one must not overlap.
 */
#pragma once

// What the window list's tests start: child programs that die with the test,
// a private Xvfb display, and a logger's lines kept in memory. The platform
// folders stand on core/base alone, so these few helpers live here.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"

namespace x11_test {

// The condition is tried before the clock is read, so it runs at least once even with a timeout of
// 0. The steady clock keeps the deadline right when the system time is changed.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A child program with both outputs into a log file, killed when the test
// process dies; SIGTERM, then SIGKILL after 3 s, when stopped.
class Process {
public:
    Process() = default;
    // Two copies would hold one pid, and the first to be destroyed would kill and reap the other's
    // child.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    // True means that fork() worked, not that the program runs: a failed execvp() shows up later
    // as a child that ended with 127. Call it with no child running, since pid_ is overwritten.
    bool start(const std::vector<std::string>& args, const std::string& log) {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl(). If it died between
            // fork() and there, the child already has another parent and would live on, so it
            // leaves by itself.
            if (getppid() != parent) _exit(127);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            if (in >= 0) dup2(in, 0);
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // _exit() skips the exit handlers and stdio buffers copied from the test process,
            // which would otherwise run and be flushed twice.
            _exit(127);
        }
        return true;
    }

    // Asking also reaps a child that has ended. pid_ is then cleared, so a later stop() cannot
    // signal a process that was given the same number.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    void stop() {
        // The guard matters beyond saving work: kill() with -1 would signal every process this
        // user may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // 150 rounds of 20 ms make up the 3 s of grace.
        for (int i = 0; i < 150; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        int status = 0;
        // This wait may block, since SIGKILL cannot be caught or ignored.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Xvfb on the first free display from :150, set as $DISPLAY while it runs.
class Xvfb {
public:
    ~Xvfb() { stop(); }

    bool start(const std::string& folder, const std::string& screen = "800x600x24") {
        for (int display = 150; display < 200; ++display) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
            const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
            // A socket or a lock file is enough to count the number as taken.
            if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
            const std::string name = ":" + std::to_string(display);
            if (!process_.start(
                    {"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                    folder + "/xvfb" + std::to_string(display) + ".log")) {
                return false;
            }
            // The wait ends early on success and on failure alike. The running() check after it
            // tells a server that is up from one that gave up, and in the second case the next
            // number is tried.
            if (waitUntil([&] { return !process_.running() || access(socket.c_str(), F_OK) == 0; },
                          10000) &&
                process_.running()) {
                setenv("DISPLAY", name.c_str(), 1);
                display_ = name;
                return true;
            }
            process_.stop();
        }
        return false;
    }

    void stop() {
        process_.stop();
        // DISPLAY is removed only if start() set it, so an object that never started leaves the
        // caller's value alone.
        if (!display_.empty()) unsetenv("DISPLAY");
        display_.clear();
    }

    const std::string& display() const { return display_; }

private:
    Process process_;
    std::string display_;
};

// The lines one logger writes while it lives, with the logger at DEBUG.
class CapturedLog {
public:
    // The old level is read before DEBUG is set, for the destructor to restore. level_ is
    // initialised through logger_, so logger_ must stay declared before it.
    explicit CapturedLog(const char* category)
        : logger_(UniLogger::getLogger(category)), level_(logger_->getLevel()) {
        logger_->setLevel(UniLogger::LEVEL_DEBUG);
        logger_->addAppender(appender_);
    }
    ~CapturedLog() {
        // Detached first and released last, so the logger no longer holds the appender when this
        // object gives it up.
        logger_->removeAppender(appender_);
        logger_->setLevel(level_);
        appender_->release();
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    UniLogger* logger() const { return logger_; }
    int count(const std::string& wanted) const { return appender_->count(wanted); }
    bool has(const std::string& wanted) const { return count(wanted) > 0; }
    std::string text() const { return appender_->text(); }

private:
    class Appender : public UniAppender {
    public:
        // The lock lets lines arrive from other threads while a test counts them.
        void write(const UniLoggingEvent& /*event*/, const char* line) override {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        }
        int count(const std::string& wanted) {
            std::lock_guard<std::mutex> guard(mutex_);
            int found = 0;
            // Counts lines and not occurrences: a line holding the text twice adds 1.
            for (const std::string& line : lines_) found += line.find(wanted) != std::string::npos;
            return found;
        }
        std::string text() {
            std::lock_guard<std::mutex> guard(mutex_);
            std::string all;
            for (const std::string& line : lines_) all += line + "\n";
            return all;
        }

    private:
        std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    UniLogger* logger_;
    int level_;
    Appender* appender_ = new Appender();
};

}  // namespace x11_test
