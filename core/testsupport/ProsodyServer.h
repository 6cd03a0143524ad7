#pragma once

// prosody as the tests' XMPP server: run in the foreground from a private
// configuration and data folder, on its fixed ports (c2s 5222, BOSH on 80
// and 443), so a suite runs it inside its own PrivateNetwork. TLS with the
// certificate the test gives (for the domain "localhost"), BOSH over http and
// https, stream management, carbons, offline messages, archives (with the
// test tree's module that answers "urn:xmpp:mam:0"), entity time, software
// version, a pubsub
// component "pubsub.localhost" and a MUC component "conference.localhost".
// Accounts are made with prosodyctl. CI runs as root, hence run_as_root.

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testbed/ProsodyMam0Module.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

class ProsodyServer {
public:
    struct User {
        std::string name;
        std::string password;
    };
    struct Settings {
        std::string domain = "localhost";
        // The server's certificate and key (PEM); none: the server offers no
        // TLS at all.
        std::string certificateFile;
        std::string keyFile;
        // Refuse a session without TLS (offered TLS must be used).
        bool requireEncryption = false;
        // Offer SASL PLAIN only, also in clear (to see that the client refuses).
        bool plainOnly = false;
        // BOSH on 80 (http) and, with a certificate, 443 (https).
        bool bosh = true;
        std::vector<User> users;
        // Bare JIDs of the server's admins (they may create pubsub nodes).
        std::vector<std::string> admins;
    };

    static constexpr int kClientPort = 5222;
    static constexpr int kBoshHttpPort = 80;
    static constexpr int kBoshHttpsPort = 443;
    static constexpr int kStartTimeoutMs = 20000;

    explicit ProsodyServer(const Settings& settings) : settings_(settings) {}
    ~ProsodyServer() { stop(); }
    ProsodyServer(const ProsodyServer&) = delete;
    ProsodyServer& operator=(const ProsodyServer&) = delete;

    static bool available() {
        return !findProgram("prosody").empty() && !findProgram("prosodyctl").empty();
    }

    // Writes the configuration, makes the accounts and starts prosody; true
    // once its ports listen.
    bool start() {
        if (!folder_.valid()) return false;
        if (!configured_) {
            mkdir((folder_ / "data").c_str(), 0700);
            mkdir((folder_ / "modules").c_str(), 0700);
            folder_.write("modules/mod_mam0_bridge.lua", kProsodyMam0Module);
            folder_.write("prosody.cfg.lua", configText());
            configured_ = true;
            for (const User& user : settings_.users) {
                int status = -1;
                loopback_test::runCommand("prosodyctl --config " + config() + " register " +
                                              user.name + " " + settings_.domain + " " +
                                              user.password + " 2>&1",
                                          &status);
                if (status != 0) return false;
            }
        }
        return restart();
    }

    // Starts it again (same configuration and accounts) after stop or kill.
    bool restart() {
        if (!process_.start({"prosody", "--config", config(), "-F"}, folder_ / "stdout.log")) {
            return false;
        }
        return test_wait::waitFor(
                   [this] {
                       bool up = loopback_test::waitListening(kClientPort, 50);
                       if (settings_.bosh)
                           up = up && loopback_test::waitListening(kBoshHttpPort, 50);
                       return up || !process_.running();
                   },
                   kStartTimeoutMs) &&
               process_.running();
    }

    void stop() { process_.stop(); }
    // Gone at once, as a crash would end it.
    void kill() {
        if (process_.pid() > 0) ::kill(process_.pid(), SIGKILL);
        process_.stop();
    }

    std::string log() const { return test_files::readFile(folder_ / "prosody.log"); }
    const std::string& folder() const { return folder_.path(); }

private:
    std::string config() const { return folder_ / "prosody.cfg.lua"; }

    std::string configText() const {
        const bool tls = !settings_.certificateFile.empty();
        const std::string dir = folder_.path();
        std::string text;
        text += "run_as_root = true\n";
        text += "pidfile = \"" + dir + "/prosody.pid\"\n";
        text += "data_path = \"" + dir + "/data\"\n";
        text += "plugin_paths = { \"" + dir + "/modules\" }\n";
        text += "log = { debug = \"" + dir + "/prosody.log\" }\n";
        text += "admin_socket = \"" + dir + "/admin.sock\"\n";
        text += "interfaces = { \"127.0.0.1\", \"::1\" }\n";
        text += "c2s_ports = { 5222 }\n";
        text += "s2s_ports = { }\n";
        text +=
            "http_interfaces = { \"127.0.0.1\", \"::1\" }\nhttps_interfaces = { \"127.0.0.1\", "
            "\"::1\" }\n";
        text += "http_ports = { 80 }\n";
        text += tls ? "https_ports = { 443 }\n" : "https_ports = { }\n";
        text += "certificates = \"" + dir + "\"\n";
        if (tls) {
            text += "https_ssl = { certificate = \"" + settings_.certificateFile + "\", key = \"" +
                    settings_.keyFile + "\" }\n";
        }
        text += "admins = {";
        for (const std::string& admin : settings_.admins) text += " \"" + admin + "\",";
        text += " }\n";
        text += "authentication = \"internal_hashed\"\n";
        if (settings_.plainOnly) {
            text += "authentication = \"internal_plain\"\n";
            text +=
                "disable_sasl_mechanisms = { \"SCRAM-SHA-1\", \"SCRAM-SHA-1-PLUS\", \"DIGEST-MD5\" "
                "}\n";
        }
        text += "storage = \"internal\"\n";
        text += std::string("c2s_require_encryption = ") +
                (settings_.requireEncryption ? "true" : "false") + "\n";
        text += std::string("allow_unencrypted_plain_auth = ") +
                (settings_.plainOnly ? "true" : "false") + "\n";
        text += "consider_bosh_secure = false\ncross_domain_bosh = true\n";
        text += "archive_expires_after = \"never\"\ndefault_archive_policy = true\n";
        text += "smacks_hibernation_time = 0\n";
        text +=
            "modules_enabled = { \"roster\", \"saslauth\", \"disco\", \"carbons\", \"private\", "
            "\"version\", \"time\", \"ping\", \"smacks\", \"mam\", \"posix\", \"offline\", "
            "\"mam0_bridge\"";
        if (tls) text += ", \"tls\"";
        if (settings_.bosh) text += ", \"bosh\"";
        text += " }\nmodules_disabled = { \"s2s\" }\n";
        text += "VirtualHost \"" + settings_.domain + "\"\n";
        if (tls) {
            text += "  ssl = { certificate = \"" + settings_.certificateFile + "\", key = \"" +
                    settings_.keyFile + "\" }\n";
        }
        text += "Component \"pubsub." + settings_.domain + "\" \"pubsub\"\n";
        // A room's node comes with its first member or subscriber.
        text += "  autocreate_on_publish = true\n  autocreate_on_subscribe = true\n";
        text += "Component \"conference." + settings_.domain + "\" \"muc\"\n";
        text += "  modules_enabled = { \"muc_mam\" }\n";
        // A new room takes messages at once (they are archived) without its
        // owner's configuration form first.
        text += "  muc_room_locking = false\n";
        return text;
    }

    Settings settings_;
    ScratchFolder folder_;
    ChildProcess process_;
    bool configured_ = false;
};
