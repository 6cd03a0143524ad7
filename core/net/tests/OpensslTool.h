#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

extern char** environ;

// The openssl command as a peer and a tool of the tests: runs one-shot
// commands, and starts s_server / s_client processes that the test stops.
namespace openssl_tool {

// Runs "openssl <args>" (arguments split at blanks; the tests' paths have
// none) and answers its standard output; exitCode gets the exit status.
inline std::string run(const std::string& args, int* exitCode = nullptr) {
    const std::string command = "openssl " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A loopback port that was free a moment ago.
inline int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// True once something accepts TCP connections on the loopback port.
inline bool waitListening(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected =
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An openssl process with standard input from a file (or /dev/null) and both
// outputs into a log file; killed (SIGTERM) and reaped when stopped.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    bool start(const std::vector<std::string>& args, const std::string& input,
               const std::string& log) {
        std::vector<std::string> all{"openssl"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                         O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int result = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) pid_ = -1;
        return pid_ > 0;
    }

    // Waits up to timeoutMs for the process to end by itself; its exit code,
    // or -1 when it had to be killed.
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

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A test CA and a server certificate it issued (EC P-256 keys, quick to
// make), with subjectAltName DNS:localhost and IP:127.0.0.1, in a temporary
// folder.
class TestPki {
public:
    bool make() {
        if (!folder_.valid()) return false;
        folder_.write("server.ext",
                      "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        int rc1 = -1, rc2 = -1, rc3 = -1;
        run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=TestCA -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign -keyout " +
                path("ca.key") + " -out " + path("ca.pem"),
            &rc1);
        run("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=localhost -keyout " +
                path("server.key") + " -out " + path("server.csr"),
            &rc2);
        run("x509 -req -days 2 -in " + path("server.csr") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -CAcreateserial -extfile " + path("server.ext") + " -out " +
                path("server.pem"),
            &rc3);
        return rc1 == 0 && rc2 == 0 && rc3 == 0;
    }
    std::string path(const std::string& name) const { return folder_ / name; }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
};

}  // namespace openssl_tool
