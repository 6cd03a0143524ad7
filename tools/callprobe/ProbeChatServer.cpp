#include "ProbeChatServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "testbed/ProsodyMam0Module.h"

namespace callprobe {

namespace {

constexpr int kChatServerStartMs = 20000;
constexpr int kChatServerStopMs = 5000;
constexpr int kChatServerPollMs = 50;

// The manager reads archives in the version-0 namespace, which prosody's
// own archive module no longer answers: the test support's module answers it
// from the same stores.
constexpr const char* kArchiveModuleName = "probe_mam0";
bool chatPortListens(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// Starts the program with its output appended to log; the child's id or -1.
pid_t chatSpawn(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) dup2(in, STDIN_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The child's exit status once it ended within timeoutMs, else -1.
int chatWaitExit(pid_t pid, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (done < 0 || std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kChatServerPollMs));
    }
}

}  // namespace

ProbeChatServer::~ProbeChatServer() {
    stop();
}

int ProbeChatServer::runProgram(const std::vector<std::string>& args) {
    const pid_t pid = chatSpawn(args, folder_ + "/tools.log");
    if (pid < 0) return -1;
    const int status = chatWaitExit(pid, kChatServerStartMs);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

bool ProbeChatServer::makeCertificates() {
    const std::string dir = folder_ + "/";
    std::ofstream(dir + "localhost.ext")
        << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-days",
         "2",
         "-subj",
         "/CN=callprobe chat CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign",
         "-keyout",
         dir + "ca.key",
         "-out",
         dir + "ca.pem"},
        {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-subj", "/CN=localhost", "-keyout", dir + "localhost.key", "-out",
         dir + "localhost.csr"},
        {"openssl", "x509", "-req", "-days", "2", "-in", dir + "localhost.csr", "-CA",
         dir + "ca.pem", "-CAkey", dir + "ca.key", "-CAcreateserial", "-extfile",
         dir + "localhost.ext", "-out", dir + "localhost.pem"},
    };
    for (const auto& step : steps) {
        if (runProgram(step) != 0) return false;
    }
    // prosody reads them after dropping its privileges.
    chmod(folder_.c_str(), 0755);
    chmod((dir + "localhost.pem").c_str(), 0644);
    chmod((dir + "localhost.key").c_str(), 0644);
    return true;
}

std::string ProbeChatServer::configText(const std::vector<Account>& accounts, bool bosh) const {
    const std::string dir = folder_;
    std::string text;
    text += "run_as_root = true\n";
    text += "pidfile = \"" + dir + "/prosody.pid\"\n";
    text += "data_path = \"" + dir + "/data\"\n";
    text += "plugin_paths = { \"" + dir + "/modules\" }\n";
    text += "log = { info = \"" + dir + "/prosody.log\" }\n";
    text += "admin_socket = \"" + dir + "/admin.sock\"\n";
    text += "interfaces = { \"127.0.0.1\" }\n";
    text += "c2s_ports = { " + std::to_string(kClientPort) + " }\n";
    text += "s2s_ports = { }\n";
    text += "http_interfaces = { \"127.0.0.1\" }\nhttps_interfaces = { \"127.0.0.1\" }\n";
    if (bosh) {
        text += "http_ports = { " + std::to_string(kBoshHttpPort) + " }\n";
        text += "https_ports = { " + std::to_string(kBoshHttpsPort) + " }\n";
    } else {
        text += "http_ports = { }\nhttps_ports = { }\n";
    }
    text += "certificates = \"" + dir + "\"\n";
    text += "https_ssl = { certificate = \"" + dir + "/localhost.pem\", key = \"" + dir +
            "/localhost.key\" }\n";
    text += "admins = {";
    for (const Account& account : accounts) text += " \"" + account.user + "@" + kDomain + "\",";
    text += " }\n";
    text += "authentication = \"internal_hashed\"\nstorage = \"internal\"\n";
    // Every one-to-one message archived, for the archive's pages.
    text += "archive_expires_after = \"never\"\ndefault_archive_policy = true\n";
    text += "smacks_hibernation_time = 0\n";
    // BOSH over http carries no TLS; SCRAM keeps the password off the wire.
    text += "c2s_require_encryption = false\nallow_unencrypted_plain_auth = false\n";
    text += "consider_bosh_secure = false\ncross_domain_bosh = true\n";
    text +=
        "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"carbons\", "
        "\"version\", \"time\", \"ping\", \"smacks\", \"posix\", \"private\", \"offline\", "
        "\"mam\", \"" +
        std::string(kArchiveModuleName) + "\"";
    if (bosh) text += ", \"bosh\"";
    text += " }\nmodules_disabled = { \"s2s\" }\n";
    text += std::string("VirtualHost \"") + kDomain + "\"\n";
    text += "  ssl = { certificate = \"" + dir + "/localhost.pem\", key = \"" + dir +
            "/localhost.key\" }\n";
    text += std::string("Component \"pubsub.") + kDomain + "\" \"pubsub\"\n";
    // A room's node comes with its first member or subscriber.
    text += "  autocreate_on_publish = true\n  autocreate_on_subscribe = true\n";
    text += std::string("Component \"") + kRoomService + "\" \"muc\"\n";
    text += "  modules_enabled = { \"muc_mam\" }\n";
    // A new room takes messages at once, without its owner's form first.
    text += "  muc_room_locking = false\n";
    return text;
}

std::string ProbeChatServer::start(const std::vector<Account>& accounts, bool bosh) {
    if (bosh && geteuid() != 0)
        return "BOSH takes the ports 80 and 443, which need root: give --xmpp-server";
    for (int port : {kClientPort, kBoshHttpPort, kBoshHttpsPort}) {
        if ((port == kClientPort || bosh) && chatPortListens(port))
            return "port " + std::to_string(port) + " of 127.0.0.1 is in use: give --xmpp-server";
    }
    char pattern[] = "/tmp/callprobe-chat-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary folder for the server";
    folder_ = pattern;
    mkdir((folder_ + "/data").c_str(), 0700);
    mkdir((folder_ + "/modules").c_str(), 0755);
    if (!makeCertificates()) return "the openssl tool could not make the private CA";
    {
        std::ofstream module(folder_ + "/modules/mod_" + kArchiveModuleName + ".lua");
        module << kProsodyMam0Module;
        if (!module) return "the archive module could not be written";
    }
    const std::string config = folder_ + "/prosody.cfg.lua";
    std::ofstream(config) << configText(accounts, bosh);
    for (const Account& account : accounts) {
        if (runProgram({"prosodyctl", "--config", config, "register", account.user, kDomain,
                        account.password}) != 0)
            return "prosodyctl could not make the account " + account.user +
                   " (is prosody installed?)";
    }
    pid_ = chatSpawn({"prosody", "--config", config, "-F"}, folder_ + "/stdout.log");
    if (pid_ < 0) return "prosody did not start";
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kChatServerStartMs);
    while (!(chatPortListens(kClientPort) && (!bosh || chatPortListens(kBoshHttpPort)))) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return "prosody ended at its start";
        }
        if (std::chrono::steady_clock::now() >= end) return "prosody did not listen in time";
        std::this_thread::sleep_for(std::chrono::milliseconds(kChatServerPollMs));
    }
    return "";
}

void ProbeChatServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (chatWaitExit(pid_, kChatServerStopMs) < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (!folder_.empty()) {
        nftw(
            folder_.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
        folder_.clear();
    }
}

}  // namespace callprobe
