#pragma once

// The call run's command line: what each option asks for (Arguments), the
// one table of its options (callOptions) that the parser and --help read,
// and the rules between options checked once all are read.

#include <memory>
#include <string>
#include <vector>

#include "ProbeCallsSide.h"
#include "ProbeOptions.h"
#include "ProbeVideo.h"
#include "ProbeView.h"

class TaveshCfg;

namespace netem {
struct NetTrace;
}

namespace callprobe {

struct ProbeCodec;

// The variable the passwords of --register and --provision come from.
constexpr const char* kPasswordVariable = "CALLPROBE_PASSWORD";

struct Arguments {
    std::string callTarget;
    bool wait = false;
    bool serve = false;
    int loops = 0;
    bool dtls = false;
    bool plain = false;
    bool quiet = false;
    double seconds = 3.0;
    bool secondsGiven = false;  // --seconds named (a --loop's calls are short otherwise)
    int port = 0;
    double lossPercent = 0;
    int jitterMs = 0;            // --jitter: the normal deviation; --jitter-uniform: the top
    bool jitterUniform = false;  // --jitter-uniform
    bool lossBursts = false;     // --loss-bursts: --loss's share in bursts
    std::shared_ptr<const netem::NetTrace> netTrace;  // --net-trace
    double lossSeconds = 0;    // --loss-seconds: the loss ends after this (0: lasts the call)
    bool clientStats = false;  // --client-stats: each call writes its statistics file
    int networkWarmUp = 0;     // --network-warm-up: evaluations before the judgement (0: default)
    std::string wavPath;
    std::string dtmf;                   // --dtmf: digits sent as telephone events
    bool dtmfInBand = false;            // --dtmf-inband: as tones in the audio
    std::vector<int> fecc;              // --fecc: the caller's camera pad steps
    std::string debug;                  // --debug: a diagnostic command
    bool testTone = false;              // --test-tone: the handler's audio test mode
    const ProbeCodec* codec = nullptr;  // --codec: the one audio codec offered
    bool devices = false;               // the default source and sink through the audio engine
    bool aec = false;                   // the echo canceller on line 0 (with devices)
    int videoKbps = 500;
    int videoCodec = 0;                 // --video-codec: the one video codec offered, 0: all
    bool present = false;               // --present: the local side presents its screen
    int cameraWidth = kSendVideoWidth;  // --camera-size: the file cameras' size
    int cameraHeight = kSendVideoHeight;
    bool still = false;       // --still: the file cameras show one frame
    double videoClock = 1.0;  // --video-clock: the video handlers' clock rate
    std::string camera;       // a V4L2 node to send instead of the test pattern
    std::string snapshotDir;  // received pictures as PNG every 5 s, "" for none
    std::string frameTimes;   // --frame-times: each frame's capture and showing
    bool screen = false;      // the X screen instead of the test pattern
    std::string registerUri;  // the account to register, "" for none
    SipAccount account;       // read from registerUri (and the password)
    std::string caFile;
    std::string bindAddress = "127.0.0.1";
    bool bindGiven = false;
    std::string settingsPath;  // the configuration store's file, "" for none
    std::string contactsPath;  // a "contacts.db" to look the called address up in, "" for none
    std::string dataFolder;    // where "log.db" is kept, "" for the default
    bool printSettings = false;
    std::string provisionServers;      // the carrier-server list, "" for no sign-in
    std::string user;                  // the login of --provision
    std::string ssoLogin;              // the login of --sso
    bool registerProvisioned = false;  // --register without a URI
    bool conference = false;           // bob's side plays the conferencing service
    std::string conferenceScript;      // its script, "" for the built-in one
    // --view, --stats-window, --dsp-window and --screenshot
    ProbeView::Options view;
    // After a successful --provision: the signed-in store, whose collector
    // the self-call's statistics archives are offered to (null: none).
    TaveshCfg* signedInStore = nullptr;
    bool help = false;
};

// The call run's options, modes first.
const std::vector<ProbeOption<Arguments>>& callOptions();

// Reads the command line into args: "" when it makes a run, else the
// refusal (the option and what it takes, or the rule broken). --help sets
// args.help and the rest is still read.
std::string parseArguments(int argc, char** argv, Arguments& args);

// --help's text of the call run: what it does, its options, its last line.
std::string callHelp();
// The usage line printed with a refusal.
std::string callUsage();

}  // namespace callprobe
