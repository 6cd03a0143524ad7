#include "testbed/ChildRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

extern char** environ;

namespace testbed {

namespace {

constexpr int kPollMs = 20;

int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int endChild(pid_t& pid, int ask, int waitMs) {
    if (pid <= 0) return -1;
    if (ask != 0) kill(pid, ask);
    for (int waited = 0;; waited += kPollMs) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        if (waited >= waitMs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
}

bool ChildRun::start(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, const std::string& log) {
    std::vector<std::string> command = argv;
    struct stat info {};
    if (stat("/usr/bin/setpriv", &info) == 0)
        command.insert(command.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    std::vector<char*> args;
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view own(*e);
        bool replaced = false;
        for (const std::string& given : environment) {
            const size_t name = given.find('=');
            replaced = replaced || own.substr(0, own.find('=')) == given.substr(0, name);
        }
        if (!replaced) env.push_back(*e);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) pid_ = -1;
    return pid_ > 0;
}

bool ChildRun::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = exitStatus(status);
        pid_ = -1;
        return false;
    }
    return true;
}

int ChildRun::wait(int milliseconds) {
    for (int waited = 0; running(); waited += kPollMs) {
        if (waited >= milliseconds) {
            stop();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return status_;
}

void ChildRun::stop(int waitMs) {
    const int status = endChild(pid_, SIGTERM, waitMs);
    if (status >= 0) status_ = exitStatus(status);
}

}  // namespace testbed
