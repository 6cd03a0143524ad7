/*
 * Runs child programs and, with them, a throwaway SIP registrar. ChildRun spawns a program with
 * its output in a log file; pid_ is positive only while that child has not been reaped, and
 * running(), wait() and stop() all turn on it. ProbeRegistrar::start() writes a text user table
 * and a configuration into its folder, starts kamailio and then asks it for its uptime through
 * control() until it answers, dies or the tries run out.
 */
#include "ProbeProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace bridgeprobe {

namespace {

// Used both for the availability check and as the mpath in the configuration, so the two look in
// the same place.
constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

bool ChildRun::start(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, const std::string& log) {
    // Through setpriv where there is one, so that a probe that dies takes
    // its peers with it (no kamailio left holding the port).
    std::vector<std::string> command = argv;
    // With setpriv in front, a missing program no longer fails the spawn: start() returns true and
    // the failure shows as the child's early exit. setpriv executes the program in its own
    // process, so pid_ is still the program's.
    if (exists("/usr/bin/setpriv"))
        command.insert(command.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    std::vector<char*> args;
    // These pointers lead into the strings of command, which must stay unchanged until the spawn.
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The given variables replace the process's own of the same names.
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view own(*e);
        bool replaced = false;
        for (const std::string& given : environment) {
            const size_t name = given.find('=');
            // Whole names are compared, up to the equals sign: a given HOME=/tmp/x drops the
            // process's own HOME but keeps a variable called HOMEPAGE.
            replaced = replaced || own.substr(0, own.find('=')) == given.substr(0, name);
        }
        if (!replaced) env.push_back(*e);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the child from waiting on the terminal. Descriptor 2 is copied
    // from 1 last, after 1 has become the log, so that errors land there too.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error and leaves the pid unspecified on failure, so it is set to a
    // value the other methods read as no child.
    if (failed != 0) pid_ = -1;
    return pid_ > 0;
}

// Asking also reaps: the first call after the child's exit stores its status and clears pid_, so
// no later signal can reach a process that was given the same number.
bool ChildRun::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by a signal is reported as a shell would: SIGKILL, number 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    return true;
}

// Time is counted in sleeps of 20 ms, so wait(50) gives up at 60. A child that runs out of time is
// stopped and yields -1; one already reaped yields its kept status.
int ChildRun::wait(int milliseconds) {
    for (int waited = 0; running(); waited += 20) {
        if (waited >= milliseconds) {
            stop();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

void ChildRun::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // The child has about 3 s to end by itself, and running() reaps it if it does. Otherwise
    // SIGKILL, which cannot be ignored, makes the blocking waitpid return; status_ is not updated
    // on that path.
    for (int waited = 0; waited < 3000 && running(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

// kamcmd is required as well, because start() learns through it that the server is up.
bool ProbeRegistrar::available() {
    return exists("/usr/sbin/kamailio") && exists("/usr/sbin/kamcmd") &&
           exists(std::string(kModules) + "registrar.so");
}

ProbeRegistrar::ProbeRegistrar(std::string folder, int port, std::vector<User> users)
    : folder_(std::move(folder)), port_(port), users_(std::move(users)) {}

bool ProbeRegistrar::start() {
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (mkdir((folder_ + "/db").c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The db_text module looks up each table's version here.
    std::ofstream(folder_ + "/db/version")
        << "table_name(string) table_version(int)\nsubscriber:7\n";
    {
        std::ofstream subscribers(folder_ + "/db/subscriber");
        subscribers << "id(int,auto) username(string) domain(string) password(string) "
                       "ha1(string,null) ha1b(string,null)\n";
        int id = 0;
        for (const User& user : users_)
            subscribers << ++id << ":" << user.name << ":127.0.0.1:" << user.password << "::\n";
    }
    const std::string socket = folder_ + "/kamailio_ctl";
    const std::string port = std::to_string(port_);
    std::ofstream config(folder_ + "/kamailio.cfg");
    config << "#!KAMAILIO\n"
              "debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=2\ntcp_children=2\n"
              "auto_aliases=no\ndns=no\nrev_dns=no\n"
           << "listen=udp:127.0.0.1:" << port << "\nlisten=tcp:127.0.0.1:" << port << "\n"
           << "mpath=\"" << kModules << "\"\n";
    for (const char* module : {"kex", "tm", "sl", "pv", "maxfwd", "textops", "siputils", "xlog",
                               "ctl", "usrloc", "registrar", "db_text", "auth", "auth_db", "rr"})
        config << "loadmodule \"" << module << ".so\"\n";
    // Parameters follow the loadmodule lines because a module must be loaded before it can be set.
    // With db_mode 0 registrations live in memory only. In the route, REGISTER is challenged and
    // its contact saved; a new call is sent to the saved contact, or gets 404 if there is none.
    // record_route keeps later requests of the call, such as BYE, coming through here, where
    // loose_route forwards them.
    config << "modparam(\"ctl\", \"binrpc\", \"unix:" << socket << "\")\n"
           << "modparam(\"usrloc\", \"db_mode\", 0)\n"
           << "modparam(\"auth_db\", \"db_url\", \"text://" << folder_ << "/db\")\n"
           << "modparam(\"auth_db\", \"calculate_ha1\", 1)\n"
           << "modparam(\"auth_db\", \"password_column\", \"password\")\n"
           << "modparam(\"auth_db\", \"use_domain\", 1)\n"
           << "modparam(\"auth_db\", \"load_credentials\", \"\")\n"
           << "request_route {\n"
              "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many "
              "Hops\"); exit; }\n"
              "    if (is_method(\"REGISTER\")) {\n"
              "        if (!auth_check(\"$fd\", \"subscriber\", \"1\")) { auth_challenge(\"$fd\", "
              "\"1\"); exit; }\n"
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
    // Closing flushes the text, so the server reads a complete configuration.
    config.close();
    if (!process_.start({"kamailio", "-f", folder_ + "/kamailio.cfg", "-DD", "-E", "-Y", folder_,
                         "-P", folder_ + "/kamailio.pid", "-m", "48", "-M", "8"},
                        {}, folder_ + "/kamailio.log"))
        return false;
    // Only the sleeps are counted, giving at most 150 tries; the time kamcmd takes comes on top. A
    // server that has exited ends the loop early.
    for (int waited = 0; waited < 15000; waited += 100) {
        int status = -1;
        control("core.uptime", &status);
        if (status == 0) return true;
        if (!process_.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Returns the tool's output with its errors mixed in. If the pipe cannot be opened, *status is
// left as the caller set it, which is why start() presets -1.
std::string ProbeRegistrar::control(const std::string& command, int* status) const {
    std::string output;
    const std::string line = "kamcmd -s unix:" + folder_ + "/kamailio_ctl " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    // This is a wait status and not the plain exit code: an exit with 1 reads as 256 on Linux.
    // Zero still means success.
    const int result = pclose(pipe);
    if (status != nullptr) *status = result;
    return output;
}

}  // namespace bridgeprobe
