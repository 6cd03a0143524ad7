#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace callprobe {

// The private XMPP server of callprobe --chat without --xmpp-server: prosody
// on 127.0.0.1 from a configuration and data folder of its own (removed at
// the end), with the accounts of the run for the domain "localhost" (its
// admins, so that each may take its place on a room's node another made)
// and TLS from a private CA made for the run with the openssl tool. Beside
// the accounts: a publish-subscribe service "pubsub.localhost" that makes a
// node on its first publish or subscription, rooms "conference.localhost"
// archived, and the users' archives answered in the version-0 namespace the
// manager asks in (a module written into the folder). The manager's ports
// are fixed (5222; BOSH on 80 and 443), so they must be free; BOSH is
// offered only to root, who alone may listen on 80 and 443.
class ProbeChatServer {
public:
    static constexpr const char* kDomain = "localhost";
    static constexpr int kClientPort = 5222;
    static constexpr int kBoshHttpPort = 80;
    static constexpr int kBoshHttpsPort = 443;
    static constexpr const char* kRoomService = "conference.localhost";

    struct Account {
        std::string user;
        std::string password;
    };

    ProbeChatServer() = default;
    ~ProbeChatServer();
    ProbeChatServer(const ProbeChatServer&) = delete;
    ProbeChatServer& operator=(const ProbeChatServer&) = delete;

    // Makes the CA, the configuration and the accounts and starts prosody;
    // empty once it listens, else why not.
    std::string start(const std::vector<Account>& accounts, bool bosh);
    // The private CA's certificate (PEM), to trust for the run.
    std::string caFile() const { return folder_ + "/ca.pem"; }
    // Ends prosody (SIGTERM, then SIGKILL) and removes the folder.
    void stop();

private:
    // The program's exit status (-1: not run), its output into the log.
    int runProgram(const std::vector<std::string>& args);
    bool makeCertificates();
    std::string configText(const std::vector<Account>& accounts, bool bosh) const;

    std::string folder_;
    pid_t pid_ = -1;
};

}  // namespace callprobe
