#pragma once

#include <string>
#include <vector>

#include "testbed/ChildRun.h"

// kamailio as a registrar and proxy on loopback for the tools and the tests:
// run in the foreground on UDP and TCP 127.0.0.1:port from a configuration
// written into its folder (registrar and usrloc in memory, min_expires 1,
// Digest users from a db_text subscriber table there), every request but a
// REGISTER relayed to the registered contact of its Request-URI's user with
// a Record-Route (unless told otherwise), its log in "kamailio.log" of the
// folder, inspected through its control socket there with kamcmd.
namespace testbed {

struct KamailioUser {
    std::string name;
    std::string password;
    std::string domain = "127.0.0.1";
};

// What a caller adds to the configuration.
struct KamailioExtras {
    // Lines after the UDP and TCP listen lines (another listener).
    std::string listen;
    // Modules loaded after ours (names without ".so").
    std::vector<std::string> modules;
    // modparam lines after ours.
    std::string params;
    // Lines of the REGISTER branch before the challenge.
    std::string registerFirst;
    // The route of every request but a REGISTER.
    std::string otherRequests = proxyRoute();

    // Statefully relays requests to registered users (location lookup) and
    // within dialogs (loose routing over our Record-Route).
    static std::string proxyRoute();
};

class KamailioProcess {
public:
    static constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";

    // kamailio, kamcmd and the registrar module are installed.
    static bool available();

    KamailioProcess(std::string folder, int port, std::vector<KamailioUser> users,
                    KamailioExtras extras = {});
    ~KamailioProcess() { stop(); }
    KamailioProcess(const KamailioProcess&) = delete;
    KamailioProcess& operator=(const KamailioProcess&) = delete;

    // Writes its tables and configuration (making the folder when it is
    // missing), starts it and waits up to 15 s until its control socket
    // answers; why (when given) says what failed.
    bool start(std::string* why = nullptr);
    // SIGTERM, then SIGKILL after five seconds.
    void stop();
    bool running() { return process_.running(); }

    int port() const { return port_; }
    const std::string& folder() const { return folder_; }
    // kamcmd's output of a control command; status (when given) receives
    // pclose's result.
    std::string control(const std::string& command, int* status = nullptr) const;
    // "ul.dump": the bindings it holds.
    std::string bindings() const { return control("ul.dump"); }
    // Its own log (standard output and error).
    std::string log() const;
    std::string configText() const;

private:
    std::string controlSocket() const { return folder_ + "/kamailio_ctl"; }

    std::string folder_;
    int port_;
    std::vector<KamailioUser> users_;
    KamailioExtras extras_;
    ChildRun process_;
};

}  // namespace testbed
