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

#include "testbed/KamailioProcess.h"
#include "testsupport/ScratchFolder.h"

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

    static constexpr const char* kModules = testbed::KamailioProcess::kModules;

    explicit KamailioServer(const Settings& settings)
        : settings_(settings),
          process_(folder_.path(), settings.port, kamailioUsers(settings), extras()) {}
    ~KamailioServer() { stop(); }
    KamailioServer(const KamailioServer&) = delete;
    KamailioServer& operator=(const KamailioServer&) = delete;

    static bool available() { return testbed::KamailioProcess::available(); }
    static bool tlsAvailable() {
        struct stat info {};
        return stat((std::string(kModules) + "tls.so").c_str(), &info) == 0;
    }

    // Writes the configuration, starts kamailio and waits until its control
    // socket answers.
    bool start() { return folder_.valid() && process_.start(); }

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
        return process_.control(command, status);
    }

    // kamailio's own log (its standard error).
    std::string log() const { return process_.log(); }

private:
    static std::vector<testbed::KamailioUser> kamailioUsers(const Settings& settings) {
        std::vector<testbed::KamailioUser> users;
        for (const User& user : settings.users)
            users.push_back({user.name, user.password, user.domain});
        return users;
    }

    // What the settings add to the shared registrar: TLS, the switchable
    // and moved answers, the lifetimes, and without proxy the refusal of
    // every other request.
    testbed::KamailioExtras extras() const {
        testbed::KamailioExtras extras;
        const bool tls = !settings_.certificateFile.empty();
        if (tls) {
            extras.listen =
                "enable_tls=yes\nlisten=tls:127.0.0.1:" + std::to_string(settings_.tlsPort) + "\n";
            extras.modules.push_back("tls");
        }
        if (settings_.switchableAnswers) {
            extras.params += "modparam(\"pv\", \"shvset\", \"answer=i:0\")\n";
            extras.params += "modparam(\"pv\", \"shvset\", \"reason=s:\")\n";
            extras.params += "modparam(\"pv\", \"shvset\", \"refusal=s:Not Here\")\n";
        }
        extras.params += "modparam(\"registrar\", \"default_expires\", " +
                         std::to_string(settings_.expires) + ")\n";
        extras.params +=
            "modparam(\"registrar\", \"max_expires\", " + std::to_string(settings_.expires) + ")\n";
        if (tls) {
            extras.params +=
                "modparam(\"tls\", \"certificate\", \"" + settings_.certificateFile + "\")\n";
            extras.params += "modparam(\"tls\", \"private_key\", \"" + settings_.keyFile + "\")\n";
            extras.params += "modparam(\"tls\", \"verify_certificate\", 0)\n";
            extras.params += "modparam(\"tls\", \"require_certificate\", 0)\n";
            extras.params += "modparam(\"tls\", \"tls_method\", \"TLSv1.2+\")\n";
        }
        extras.registerFirst =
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
                       "        }\n");
        if (!settings_.proxy) {
            extras.otherRequests = settings_.switchableAnswers
                                       ? "    if (!is_method(\"ACK\")) "
                                         "sl_send_reply(\"404\", \"$shv(refusal)\");\n"
                                       : "    sl_send_reply(\"404\", \"Not Here\");\n";
        }
        return extras;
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

    Settings settings_;
    ScratchFolder folder_;
    testbed::KamailioProcess process_;
};
