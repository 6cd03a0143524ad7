#pragma once

#include <sys/types.h>
#include <string>

// kamailio as the registrar and proxy of the main job's run through a
// server (corehostcall --kamailio): on 127.0.0.1 at a port of its own, the
// users alice and bob of domain 127.0.0.1 with one password made for the
// run (Digest from a db_text table in its folder), registrar and usrloc in
// memory, every other request relayed to the registered contact of its
// Request-URI's user with a Record-Route. Its log goes to "kamailio.log" of
// its folder; its bindings are read through its control socket (kamcmd).
class KamailioSide {
public:
    static bool available();

    // folder must exist and be empty.
    KamailioSide(std::string folder, int port, std::string password);
    ~KamailioSide();
    KamailioSide(const KamailioSide&) = delete;
    KamailioSide& operator=(const KamailioSide&) = delete;

    // Writes its configuration, starts it and waits until its control
    // socket answers.
    bool start(std::string* why);
    void stop();

    int port() const { return port_; }
    // "ul.dump": the bindings it holds.
    std::string bindings() const;
    std::string log() const;

private:
    std::string configText() const;
    std::string controlSocket() const { return folder_ + "/kamailio_ctl"; }

    std::string folder_;
    int port_;
    std::string password_;
    pid_t pid_ = -1;
};
