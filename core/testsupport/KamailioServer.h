#pragma once

// kamailio as a real SIP registrar (and, when asked, a record-routing proxy
// to the users registered there) for the tests: run in the foreground on
// loopback ports the test chose, from a configuration file in its own
// scratch folder (registrar and usrloc in memory, Digest users from a
// db_text table, TLS with the certificate the test gives), inspected through
// its control socket with kamcmd.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

class KamailioServer {
public:
    struct User {
        std::string name;
        std::string domain;
        std::string password;
    };
    struct Settings {
        // UDP and TCP listen on port; TLS (when a certificate is given) on
        // tlsPort.
        int port = 0;
        int tlsPort = 0;
        std::string certificateFile;
        std::string keyFile;
        std::vector<User> users;
        // Lifetime the registrar grants when the REGISTER names none (and
        // the most it grants).
        int expires = 3600;
        // REGISTERs from this user (when set) get 302 with this Contact
        // instead, before any challenge.
        std::string movedUser;
        std::string movedContact;
        // Besides registering, route every other request like a proxy: a
        // new INVITE (or MESSAGE, ...) to the registered contact of its
        // Request-URI's user, record-routed, and in-dialog requests along
        // their route set.
        bool proxy = false;
        // REGISTERs are answered as setRegisterAnswer last said (normally
        // until then): 302 with movedContact, or 503, each with the reason
        // phrase given, which is where a registrar puts its "#WORD#" events.
        // Without proxy, every other request gets 404 with the reason phrase
        // setRefusalReason last gave ("Not Here" until then).
        bool switchableAnswers = false;
    };
    enum class RegisterAnswer { NORMAL = 0, MOVED = 1, UNAVAILABLE = 2 };

    static constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
    static constexpr int kStartTimeoutMs = 15000;

    explicit KamailioServer(const Settings& settings) : settings_(settings) {}
    ~KamailioServer() { stop(); }
    KamailioServer(const KamailioServer&) = delete;
    KamailioServer& operator=(const KamailioServer&) = delete;

    static bool available() {
        struct stat info {};
        return stat("/usr/sbin/kamailio", &info) == 0 && stat("/usr/sbin/kamcmd", &info) == 0 &&
               stat((std::string(kModules) + "registrar.so").c_str(), &info) == 0;
    }
    static bool tlsAvailable() {
        struct stat info {};
        return stat((std::string(kModules) + "tls.so").c_str(), &info) == 0;
    }

    // Writes the configuration, starts kamailio and waits until its control
    // socket answers.
    bool start() {
        if (!folder_.valid()) return false;
        mkdir((folder_ / "db").c_str(), 0700);
        folder_.write("db/version", "table_name(string) table_version(int)\nsubscriber:7\n");
        std::string subscribers =
            "id(int,auto) username(string) domain(string) password(string) ha1(string,null) "
            "ha1b(string,null)\n";
        int id = 0;
        for (const User& user : settings_.users) {
            subscribers += std::to_string(++id) + ":" + user.name + ":" + user.domain + ":" +
                           user.password + "::\n";
        }
        folder_.write("db/subscriber", subscribers);
        const std::string config = folder_.write("kamailio.cfg", configText());
        if (!process_.start({"kamailio", "-f", config, "-DD", "-E", "-Y", folder_.path(), "-P",
                             folder_ / "kamailio.pid", "-m", "48", "-M", "8"},
                            folder_ / "kamailio.log")) {
            return false;
        }
        return test_wait::waitFor(
                   [this] {
                       int status = -1;
                       control("core.uptime", &status);
                       return status == 0 || !process_.running();
                   },
                   kStartTimeoutMs) &&
               process_.running();
    }

    void stop() { process_.stop(); }
    const Settings& settings() const { return settings_; }
    bool running() { return process_.running(); }

    // With switchableAnswers: how the next REGISTERs are answered. A start
    // answers normally again.
    bool setRegisterAnswer(RegisterAnswer answer, const std::string& reason = "") {
        int status = -1;
        control("pv.shvSet reason str '" + reason + "'", &status);
        if (status != 0) return false;
        control("pv.shvSet answer int " + std::to_string(static_cast<int>(answer)), &status);
        return status == 0;
    }
    bool setRefusalReason(const std::string& reason) {
        int status = -1;
        control("pv.shvSet refusal str '" + reason + "'", &status);
        return status == 0;
    }

    // kamcmd output of a control command ("ul.dump", ...).
    std::string control(const std::string& command, int* status = nullptr) {
        std::string output;
        const std::string line = "kamcmd -s unix:" + controlSocket() + " " + command + " 2>&1";
        FILE* pipe = popen(line.c_str(), "r");
        if (pipe == nullptr) return output;
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
        const int result = pclose(pipe);
        if (status != nullptr) *status = result;
        return output;
    }

    // kamailio's own log (its standard error).
    std::string log() const {
        std::string text;
        FILE* file = fopen((folder_ / "kamailio.log").c_str(), "r");
        if (file == nullptr) return text;
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
        fclose(file);
        return text;
    }

private:
    std::string controlSocket() const { return folder_ / "kamailio_ctl"; }

    std::string configText() const {
        const bool tls = !settings_.certificateFile.empty();
        const std::string port = std::to_string(settings_.port);
        std::string text = "#!KAMAILIO\n";
        text += "debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=2\ntcp_children=2\n";
        text += "auto_aliases=no\ndns=no\nrev_dns=no\n";
        text += "listen=udp:127.0.0.1:" + port + "\nlisten=tcp:127.0.0.1:" + port + "\n";
        if (tls) {
            text +=
                "enable_tls=yes\nlisten=tls:127.0.0.1:" + std::to_string(settings_.tlsPort) + "\n";
        }
        text += "mpath=\"" + std::string(kModules) + "\"\n";
        for (const char* module :
             {"kex", "tm", "sl", "pv", "maxfwd", "textops", "siputils", "xlog", "ctl", "usrloc",
              "registrar", "db_text", "auth", "auth_db", "rr"}) {
            text += "loadmodule \"" + std::string(module) + ".so\"\n";
        }
        if (tls) text += "loadmodule \"tls.so\"\n";
        text += "modparam(\"ctl\", \"binrpc\", \"unix:" + controlSocket() + "\")\n";
        text += "modparam(\"usrloc\", \"db_mode\", 0)\n";
        if (settings_.switchableAnswers) {
            text += "modparam(\"pv\", \"shvset\", \"answer=i:0\")\n";
            text += "modparam(\"pv\", \"shvset\", \"reason=s:\")\n";
            text += "modparam(\"pv\", \"shvset\", \"refusal=s:Not Here\")\n";
        }
        text += "modparam(\"registrar\", \"min_expires\", 1)\n";
        text += "modparam(\"registrar\", \"default_expires\", " +
                std::to_string(settings_.expires) + ")\n";
        text +=
            "modparam(\"registrar\", \"max_expires\", " + std::to_string(settings_.expires) + ")\n";
        text += "modparam(\"auth_db\", \"db_url\", \"text://" + folder_ / "db" + "\")\n";
        text += "modparam(\"auth_db\", \"calculate_ha1\", 1)\n";
        text += "modparam(\"auth_db\", \"password_column\", \"password\")\n";
        text += "modparam(\"auth_db\", \"use_domain\", 1)\n";
        text += "modparam(\"auth_db\", \"load_credentials\", \"\")\n";
        if (tls) {
            text += "modparam(\"tls\", \"certificate\", \"" + settings_.certificateFile + "\")\n";
            text += "modparam(\"tls\", \"private_key\", \"" + settings_.keyFile + "\")\n";
            text += "modparam(\"tls\", \"verify_certificate\", 0)\n";
            text += "modparam(\"tls\", \"require_certificate\", 0)\n";
            text += "modparam(\"tls\", \"tls_method\", \"TLSv1.2+\")\n";
        }
        text +=
            "request_route {\n"
            "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many "
            "Hops\"); exit; }\n"
            "    if (is_method(\"REGISTER\")) {\n" +
            (settings_.switchableAnswers ? switchedRegisterAnswers() : std::string()) +
            (settings_.movedUser.empty()
                 ? std::string()
                 : "        if ($fU == \"" + settings_.movedUser +
                       "\") {\n"
                       "            append_to_reply(\"Contact: " +
                       settings_.movedContact +
                       "\\r\\n\");\n"
                       "            sl_send_reply(\"302\", \"Moved Temporarily\");\n"
                       "            exit;\n"
                       "        }\n") +
            "        if (!auth_check(\"$fd\", \"subscriber\", \"1\")) {\n"
            "            auth_challenge(\"$fd\", \"1\");\n"
            "            exit;\n"
            "        }\n"
            "        consume_credentials();\n"
            "        if (!save(\"location\")) sl_reply_error();\n"
            "        exit;\n"
            "    }\n" +
            (settings_.proxy ? proxyRoute()
             : settings_.switchableAnswers
                 ? std::string("    if (!is_method(\"ACK\")) "
                               "sl_send_reply(\"404\", \"$shv(refusal)\");\n")
                 : std::string("    sl_send_reply(\"404\", \"Not Here\");\n")) +
            "}\n";
        return text;
    }

    std::string switchedRegisterAnswers() const {
        return "        if ($shv(answer) == 1) {\n"
               "            append_to_reply(\"Contact: " +
               settings_.movedContact +
               "\\r\\n\");\n"
               "            sl_send_reply(\"302\", \"$shv(reason)\");\n"
               "            exit;\n"
               "        }\n"
               "        if ($shv(answer) == 2) { sl_send_reply(\"503\", \"$shv(reason)\"); exit; "
               "}\n";
    }

    // Statefully relays requests to registered users (location lookup) and
    // within dialogs (loose routing over our Record-Route).
    static std::string proxyRoute() {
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

    Settings settings_;
    ScratchFolder folder_;
    ChildProcess process_;
};
