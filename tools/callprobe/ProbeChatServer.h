#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace callprobe {

// The private XMPP server of callprobe --chat without --xmpp-server: prosody
// on 127.0.0.1 from a configuration and data folder of its own (removed at
// the end), with one account for the domain "localhost" and TLS from a
// private CA made for the run with the openssl tool. The manager's ports are
// fixed (5222; BOSH on 80 and 443), so they must be free; BOSH is offered
// only to root, who alone may listen on 80 and 443.
class ProbeChatServer {
public:
    static constexpr const char* kDomain = "localhost";
    static constexpr int kClientPort = 5222;
    static constexpr int kBoshHttpPort = 80;
    static constexpr int kBoshHttpsPort = 443;

    ProbeChatServer() = default;
    ~ProbeChatServer();
    ProbeChatServer(const ProbeChatServer&) = delete;
    ProbeChatServer& operator=(const ProbeChatServer&) = delete;

    // Makes the CA, the configuration and the account user/password and
    // starts prosody; empty once it listens, else why not.
    std::string start(const std::string& user, const std::string& password, bool bosh);
    // The private CA's certificate (PEM), to trust for the run.
    std::string caFile() const { return folder_ + "/ca.pem"; }
    // Ends prosody (SIGTERM, then SIGKILL) and removes the folder.
    void stop();

private:
    // The program's exit status (-1: not run), its output into the log.
    int runProgram(const std::vector<std::string>& args);
    bool makeCertificates();
    std::string configText(bool bosh) const;

    std::string folder_;
    pid_t pid_ = -1;
};

}  // namespace callprobe
