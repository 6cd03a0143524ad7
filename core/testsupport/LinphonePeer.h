#pragma once

// linphonec as a real SIP user agent for the call tests: its own HOME and
// configuration file in a scratch folder (IPv4 only, SIP on a free loopback
// port over UDP, no video, auto-answer off), commands on its console
// ("call sip:...", "answer", "terminate") and its console lines read back
// ("Receiving new incoming call", "Call 1 with ... connected.", "... ended",
// "... error."). Its full log, with every SIP message, goes to
// linphone.log in the same folder.

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/PeerProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

class LinphonePeer {
public:
    struct Settings {
        std::string user = "carol";
        // 0: a free port is taken.
        int port = 0;
    };

    static constexpr int kStartTimeoutMs = 15000;

    explicit LinphonePeer(Settings settings) : settings_(std::move(settings)) {}
    ~LinphonePeer() { stop(); }
    LinphonePeer(const LinphonePeer&) = delete;
    LinphonePeer& operator=(const LinphonePeer&) = delete;

    static bool available() {
        struct stat info {};
        return stat("/usr/bin/linphonec", &info) == 0;
    }

    bool start() {
        if (!folder_.valid()) return false;
        if (settings_.port == 0) settings_.port = freeLoopbackPort();
        // Without its data folder the core stays off and refuses every
        // incoming call with 503.
        for (const char* sub : {"/.local", "/.local/share", "/.local/share/linphone"}) {
            mkdir((folder_.path() + sub).c_str(), 0700);
        }
        // Audio RTP and RTCP, video RTP and RTCP: four ports of their own,
        // none of them the SIP port.
        const int rtp = loopback_test::freeLoopbackPorts(4);
        folder_.write("linphonerc",
                      "[sip]\nsip_tcp_port=-1\nsip_tls_port=-1\nguess_hostname=0\n"
                      "register_only_when_network_is_up=0\ninc_timeout=60\n"
                      "[rtp]\naudio_rtp_port=" +
                          std::to_string(rtp) + "\nvideo_rtp_port=" + std::to_string(rtp + 2) +
                          "\n[sound]\nechocancellation=0\n"
                          "[video]\nenabled=0\ncapture=0\ndisplay=0\n");
        if (!process_.start({"stdbuf", "-oL", "linphonec", "-c", folder_ / "linphonerc", "-d", "6",
                             "-l", folder_ / "linphone.log"},
                            folder_ / "console.log", {"HOME=" + folder_.path()})) {
            return false;
        }
        // The SIP port of the configuration file is not taken at start:
        // the console sets it.
        if (!test_wait::waitFor(
                [this] {
                    return output().find("linphonec>") != std::string::npos || !process_.running();
                },
                kStartTimeoutMs) ||
            !process_.running()) {
            return false;
        }
        process_.send("ipv6 disable\nautoanswer disable\nports sip " +
                      std::to_string(settings_.port) + "\nports\n");
        return waitFor("sip port = " + std::to_string(settings_.port));
    }

    void stop() {
        process_.send("quit\n");
        process_.stop();
    }

    int port() const { return settings_.port; }
    std::string uri() const {
        return "sip:" + settings_.user + "@127.0.0.1:" + std::to_string(settings_.port);
    }

    bool call(const std::string& target) { return process_.send("call " + target + "\n"); }
    bool answer() { return process_.send("answer\n"); }
    bool terminate() { return process_.send("terminate\n"); }

    // The console lines so far.
    std::string output() const { return process_.output(); }
    // linphone's own log with the SIP messages (for failure reports).
    std::string log() const {
        std::string text;
        FILE* file = fopen((folder_ / "linphone.log").c_str(), "r");
        if (file == nullptr) return text;
        char chunk[8192];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
        fclose(file);
        return text;
    }

    int incomingCalls() const { return count("Receiving new incoming call"); }
    int connected() const { return count(" connected."); }
    int ended() const { return count(" ended ("); }
    int errors() const { return count(" error."); }

    bool waitFor(const std::string& text, int times = 1, int timeoutMs = 10000) const {
        return test_wait::waitFor([&] { return count(text) >= times; }, timeoutMs);
    }

private:
    int count(const std::string& text) const {
        const std::string all = output();
        int found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++found;
        }
        return found;
    }

    Settings settings_;
    ScratchFolder folder_;
    PeerProcess process_;
};
