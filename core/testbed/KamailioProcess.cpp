/*
 * Runs kamailio as a child process from files written into one folder, and asks it questions by
 * running kamcmd against a control socket there. start() writes the user table and the text of
 * configText(), launches the child, then polls through control() until the server answers. The
 * caller's extras are spliced between the fixed parts of the configuration, so the order of the
 * appends is the order kamailio reads them in. control() and log() work from the folder alone, so
 * the log stays readable after the child has ended.
 */
#include "testbed/KamailioProcess.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "testbed/ShellCommand.h"

namespace testbed {

namespace {

constexpr int kStartWaitMs = 15000;
constexpr int kStopWaitMs = 5000;

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool writeFile(const std::string& path, const std::string& text) {
    // A failed open makes the insertion fail as well, so the one test at the end covers both.
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

// Requests with a To tag belong to a dialog and follow the recorded route; they never reach the
// location lookup. An ACK gets no reply, so one that loose_route() does not take is relayed when
// it matches a transaction and otherwise dropped. The bare t_check_trans() catches retransmissions
// before they are looked up and relayed again. Route headers are removed so that a new request
// goes to the contact that lookup() put into its Request-URI.
std::string KamailioExtras::proxyRoute() {
    return "    if (has_totag()) {\n"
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
           "    t_relay();\n";
}

bool KamailioProcess::available() {
    return exists("/usr/sbin/kamailio") && exists("/usr/sbin/kamcmd") &&
           exists(std::string(kModules) + "registrar.so");
}

KamailioProcess::KamailioProcess(std::string folder, int port, std::vector<KamailioUser> users,
                                 KamailioExtras extras)
    : folder_(std::move(folder)),
      port_(port),
      users_(std::move(users)),
      extras_(std::move(extras)) {}

std::string KamailioProcess::configText() const {
    const std::string port = std::to_string(port_);
    std::string text = "#!KAMAILIO\n";
    text += "debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=2\ntcp_children=2\n";
    text += "auto_aliases=no\ndns=no\nrev_dns=no\n";
    text += "listen=udp:127.0.0.1:" + port + "\nlisten=tcp:127.0.0.1:" + port + "\n";
    text += extras_.listen;
    text += "mpath=\"" + std::string(kModules) + "\"\n";
    for (const char* module : {"kex", "tm", "sl", "pv", "maxfwd", "textops", "siputils", "xlog",
                               "ctl", "usrloc", "registrar", "db_text", "auth", "auth_db", "rr"})
        text += "loadmodule \"" + std::string(module) + ".so\"\n";
    // Extra modules load before extras_.params is appended, because a modparam line needs its
    // module loaded already.
    for (const std::string& module : extras_.modules) text += "loadmodule \"" + module + ".so\"\n";
    // The socket must be the one control() hands to kamcmd, since start() judges readiness by it.
    text += "modparam(\"ctl\", \"binrpc\", \"unix:" + controlSocket() + "\")\n";
    // Bindings live in memory only, so each start begins with no registrations.
    text += "modparam(\"usrloc\", \"db_mode\", 0)\n";
    text += "modparam(\"registrar\", \"min_expires\", 1)\n";
    text += "modparam(\"auth_db\", \"db_url\", \"text://" + folder_ + "/db\")\n";
    // The server computes the Digest hash from the plain password, which is why start() leaves
    // both ha1 columns of the table empty.
    text += "modparam(\"auth_db\", \"calculate_ha1\", 1)\n";
    text += "modparam(\"auth_db\", \"password_column\", \"password\")\n";
    text += "modparam(\"auth_db\", \"use_domain\", 1)\n";
    text += "modparam(\"auth_db\", \"load_credentials\", \"\")\n";
    text += extras_.params;
    // registerFirst runs ahead of the credential check, so its lines can answer a REGISTER and
    // exit before any challenge. save() sends the success reply itself; only its failure needs one
    // here.
    text +=
        "request_route {\n"
        "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); "
        "exit; }\n"
        "    if (is_method(\"REGISTER\")) {\n" +
        extras_.registerFirst +
        "        if (!auth_check(\"$fd\", \"subscriber\", \"1\")) {\n"
        "            auth_challenge(\"$fd\", \"1\");\n"
        "            exit;\n"
        "        }\n"
        "        consume_credentials();\n"
        "        if (!save(\"location\")) sl_reply_error();\n"
        "        exit;\n"
        "    }\n" +
        extras_.otherRequests + "}\n";
    return text;
}

bool KamailioProcess::start(std::string* why) {
    auto fail = [why](const std::string& problem) {
        if (why != nullptr) *why = problem;
        return false;
    };
    const std::string db = folder_ + "/db";
    // mkdir makes one level at a time, so the folder comes before its db folder and its parent
    // must exist. A folder left from an earlier run is accepted and its files are overwritten.
    if ((mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) ||
        (mkdir(db.c_str(), 0700) != 0 && errno != EEXIST))
        return fail("cannot make its folder " + folder_);
    std::string subscribers =
        "id(int,auto) username(string) domain(string) password(string) ha1(string,null) "
        "ha1b(string,null)\n";
    int id = 0;
    for (const KamailioUser& user : users_) {
        subscribers += std::to_string(++id) + ":" + user.name + ":" + user.domain + ":" +
                       user.password + "::\n";
    }
    const std::string config = folder_ + "/kamailio.cfg";
    if (!writeFile(db + "/version", "table_name(string) table_version(int)\nsubscriber:7\n") ||
        !writeFile(db + "/subscriber", subscribers) || !writeFile(config, configText()))
        return fail("cannot write its configuration into " + folder_);
    chmod((db + "/subscriber").c_str(), 0600);
    // -DD keeps the main process in the foreground, so the pid that process_ holds stays
    // kamailio's and stop() reaches it. -E sends its messages to standard error, which ends up in
    // the log file.
    if (!process_.start({"kamailio", "-f", config, "-DD", "-E", "-Y", folder_, "-P",
                         folder_ + "/kamailio.pid", "-m", "48", "-M", "8"},
                        {}, folder_ + "/kamailio.log"))
        return fail("cannot start kamailio");
    // At most 150 rounds of 100 ms; the time kamcmd takes comes on top. The running() test ends
    // the wait early when kamailio refuses its configuration. After a timeout the child still runs
    // until stop() or the destructor.
    for (int waited = 0; waited < kStartWaitMs; waited += 100) {
        int status = -1;
        control("core.uptime", &status);
        if (status == 0) return true;
        if (!process_.running()) return fail("kamailio ended at its start: " + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("kamailio did not answer on its control socket within 15 s: " + log());
}

void KamailioProcess::stop() {
    process_.stop(kStopWaitMs);
}

std::string KamailioProcess::control(const std::string& command, int* status) const {
    // The redirection puts kamcmd's error messages into the returned text too.
    return runCommand("kamcmd -s unix:" + controlSocket() + " " + command + " 2>&1", status);
}

std::string KamailioProcess::log() const {
    std::ifstream in(folder_ + "/kamailio.log");
    std::stringstream all;
    // A log file that does not exist yet gives an empty string.
    all << in.rdbuf();
    return all.str();
}

}  // namespace testbed
