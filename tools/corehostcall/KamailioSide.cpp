/*
 * Runs a kamailio server as a child process and lets a caller ask it for its state. The start
 * writes the user table and the configuration into the folder, forks the server with its output
 * sent to a log there, and polls the control socket until it answers. The stored process id ties
 * the steps together: it is set after the fork and goes back to -1 once the child has been reaped,
 * so stopping is a no-op from then on. The control socket's path must be the same in the
 * configuration and in each kamcmd call.
 */
#include "KamailioSide.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace {

constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
constexpr int kKamailioStartWaitMs = 15000;
constexpr int kStopWaitMs = 5000;

bool writeKamailioFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// Runs the command through the shell and collects its standard output. When popen fails, status is
// left as the caller set it, so a caller that tests for 0 must start it at another value, as
// start() does with -1.
std::string run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    const int result = pclose(pipe);
    if (status != nullptr) *status = result;
    return output;
}

}  // namespace

bool KamailioSide::available() {
    struct stat info {};
    return stat("/usr/sbin/kamailio", &info) == 0 && stat("/usr/sbin/kamcmd", &info) == 0 &&
           stat((std::string(kModules) + "registrar.so").c_str(), &info) == 0;
}

KamailioSide::KamailioSide(std::string folder, int port, std::string password)
    : folder_(std::move(folder)), port_(port), password_(std::move(password)) {}

KamailioSide::~KamailioSide() {
    stop();
}

// The modparam lines must follow the loadmodule lines, since kamailio accepts parameters only for
// a module already loaded.
std::string KamailioSide::configText() const {
    const std::string port = std::to_string(port_);
    std::string text = "#!KAMAILIO\n";
    text += "debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=2\ntcp_children=2\n";
    text += "auto_aliases=no\ndns=no\nrev_dns=no\n";
    text += "listen=udp:127.0.0.1:" + port + "\nlisten=tcp:127.0.0.1:" + port + "\n";
    text += "mpath=\"" + std::string(kModules) + "\"\n";
    for (const char* module : {"kex", "tm", "sl", "pv", "maxfwd", "textops", "siputils", "xlog",
                               "ctl", "usrloc", "registrar", "db_text", "auth", "auth_db", "rr"})
        text += "loadmodule \"" + std::string(module) + ".so\"\n";
    text += "modparam(\"ctl\", \"binrpc\", \"unix:" + controlSocket() + "\")\n";
    text += "modparam(\"usrloc\", \"db_mode\", 0)\n";
    text += "modparam(\"registrar\", \"min_expires\", 1)\n";
    text += "modparam(\"auth_db\", \"db_url\", \"text://" + folder_ + "/db\")\n";
    text += "modparam(\"auth_db\", \"calculate_ha1\", 1)\n";
    text += "modparam(\"auth_db\", \"password_column\", \"password\")\n";
    text += "modparam(\"auth_db\", \"use_domain\", 1)\n";
    text += "modparam(\"auth_db\", \"load_credentials\", \"\")\n";
    // Order decides here: REGISTER is answered on the spot, then requests inside a dialog, then
    // CANCEL, and only a new request reaches lookup(). An INVITE for bob has no To tag, so it gets
    // a Record-Route, lookup() replaces its Request-URI with bob's registered contact, and
    // t_relay() sends it there. The Record-Route brings the later BYE back through loose_route().
    text +=
        "request_route {\n"
        "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); "
        "exit; }\n"
        "    if (is_method(\"REGISTER\")) {\n"
        "        if (!auth_check(\"$fd\", \"subscriber\", \"1\")) {\n"
        "            auth_challenge(\"$fd\", \"1\");\n"
        "            exit;\n"
        "        }\n"
        "        consume_credentials();\n"
        "        if (!save(\"location\")) sl_reply_error();\n"
        "        exit;\n"
        "    }\n"
        "    if (has_totag()) {\n"
        "        if (loose_route()) { t_relay(); exit; }\n"
        "        if (is_method(\"ACK\")) { if (t_check_trans()) t_relay(); exit; }\n"
        "        sl_send_reply(\"404\", \"Not Here\");\n"
        "        exit;\n"
        "    }\n"
        "    if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
        "    t_check_trans();\n"
        "    remove_hf(\"Route\");\n"
        "    record_route();\n"
        "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
        "    t_relay();\n"
        "}\n";
    return text;
}

bool KamailioSide::start(std::string* why) {
    const std::string db = folder_ + "/db";
    mkdir(db.c_str(), 0700);
    std::string subscribers =
        "id(int,auto) username(string) domain(string) password(string) ha1(string,null) "
        "ha1b(string,null)\n";
    // The fields are split at colons in the column order of the first line, so the row ends with
    // empty ha1 and ha1b. calculate_ha1 set to 1 makes auth_db work from the password column
    // instead.
    subscribers += "1:alice:127.0.0.1:" + password_ + "::\n";
    subscribers += "2:bob:127.0.0.1:" + password_ + "::\n";
    const std::string config = folder_ + "/kamailio.cfg";
    if (!writeKamailioFile(db + "/version",
                           "table_name(string) table_version(int)\nsubscriber:7\n") ||
        !writeKamailioFile(db + "/subscriber", subscribers) ||
        !writeKamailioFile(config, configText())) {
        *why = "cannot write its configuration into " + folder_;
        return false;
    }
    chmod((db + "/subscriber").c_str(), 0600);
    const std::string log = folder_ + "/kamailio.log";
    const std::string pidFile = folder_ + "/kamailio.pid";
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "cannot fork";
        return false;
    }
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // With -DD kamailio stays in the foreground, so the forked pid remains the server's own
        // and can be polled and signalled. -E sends its log to stderr, which by now is the log
        // file.
        execlp("kamailio", "kamailio", "-f", config.c_str(), "-DD", "-E", "-Y", folder_.c_str(),
               "-P", pidFile.c_str(), "-m", "48", "-M", "8", static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    // At most 150 tries with 100 ms between them; the time kamcmd itself takes is not counted.
    // After a timeout pid_ stays set, so stop() or the destructor still ends the process.
    for (int waited = 0; waited < kKamailioStartWaitMs; waited += 100) {
        int status = -1;
        run("kamcmd -s unix:" + controlSocket() + " core.uptime 2>&1", &status);
        if (status == 0) return true;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped here, and its number may go to another process, so stop() must
            // not signal it.
            pid_ = -1;
            *why = "kamailio ended at its start: " + this->log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    *why = "kamailio did not answer on its control socket within 15 s: " + this->log();
    return false;
}

void KamailioSide::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int waited = 0; waited < kStopWaitMs; waited += 50) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached after 100 polls of 50 ms. SIGKILL cannot be caught, so the blocking wait below
    // collects the child.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Errors of kamcmd come back in the same text, as the exit status is not looked at.
std::string KamailioSide::bindings() const {
    return run("kamcmd -s unix:" + controlSocket() + " ul.dump 2>&1", nullptr);
}

std::string KamailioSide::log() const {
    std::ifstream in(folder_ + "/kamailio.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}
