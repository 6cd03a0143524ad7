#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The probe's two peers as child processes: kamailio as registrar and proxy
// on a loopback port, and a corehost with its script. Each ends with its
// object (SIGTERM, then SIGKILL after three seconds).
namespace bridgeprobe {

class ChildRun {
public:
    ChildRun() = default;
    ~ChildRun() { stop(); }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Runs argv with the extra environment, standard output and error into
    // the log file, standard input from /dev/null.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& log);
    bool running();
    // The exit status within the milliseconds; -1 when it did not end (it is
    // then stopped).
    int wait(int milliseconds);
    void stop();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// kamailio in the foreground on UDP and TCP 127.0.0.1:port, from a
// configuration written into folder: registrar (contacts in memory) with
// Digest users from a db_text table, and a record-routing proxy to the
// users registered there.
class ProbeRegistrar {
public:
    struct User {
        std::string name;
        std::string password;
    };
    static bool available();
    ProbeRegistrar(std::string folder, int port, std::vector<User> users);
    // Starts it and waits until its control socket answers.
    bool start();
    // kamcmd's output of a control command ("ul.dump").
    std::string control(const std::string& command, int* status = nullptr) const;
    int port() const { return port_; }

private:
    std::string folder_;
    int port_;
    std::vector<User> users_;
    ChildRun process_;
};

}  // namespace bridgeprobe
