#include "ProbeArguments.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProbeCallAudio.h"
#include "ProbeCallControls.h"
#include "ProbeCallEnd.h"
#include "capability/Capability.h"
#include "testbed/NetTrace.h"

namespace callprobe {

namespace {

using Row = ProbeOption<Arguments>;

// The keys --dtmf sends as telephone events, and how many at most (the
// RFC 2833 handler queues 64).
constexpr const char* kDigits = "0123456789*#ABCD";
constexpr size_t kMaxDigits = 64;
constexpr long kMaxLoops = 1000000;

// The SIP stack binds, resolves and reaches IPv4 addresses only: an IPv6
// address is refused at once instead of being looked up as a name.
const char* const kIpv4Only =
    "the SIP stack reaches IPv4 addresses only; use an IPv4 address such as 127.0.0.1";

// The host of a SIP URI (sip:user@host:port;params) is an IPv6 address,
// written in brackets or, wrongly, bare.
bool uriHostIsIpv6(const std::string& uri) {
    std::string rest = uri.substr(uri.find(':') == std::string::npos ? 0 : uri.find(':') + 1);
    rest = rest.substr(rest.find('@') == std::string::npos ? 0 : rest.find('@') + 1);
    rest = rest.substr(0, rest.find_first_of(";?>"));
    if (!rest.empty() && rest.front() == '[') return true;
    return std::count(rest.begin(), rest.end(), ':') > 1;
}

// sip:user@domain[:port][;transport=udp|tcp|tls] or sips:user@domain[:port]
// into the account; false when it is not of that form.
bool parseAccount(const std::string& uri, SipAccount& account) {
    std::string rest;
    account.transport = "udp";
    if (uri.rfind("sips:", 0) == 0) {
        rest = uri.substr(5);
        account.transport = "tls";
    } else if (uri.rfind("sip:", 0) == 0) {
        rest = uri.substr(4);
    } else {
        return false;
    }
    const size_t semicolon = rest.find(';');
    const std::string parameters = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
    rest = rest.substr(0, semicolon);
    if (!parameters.empty()) {
        if (parameters.rfind("transport=", 0) != 0 || parameters.find(';') != std::string::npos)
            return false;
        const std::string transport = parameters.substr(10);
        if (transport != "udp" && transport != "tcp" && transport != "tls") return false;
        if (account.transport == "tls" && transport != "tls") return false;
        account.transport = transport;
    }
    const size_t at = rest.find('@');
    if (at == std::string::npos || at == 0 || rest.find('@', at + 1) != std::string::npos)
        return false;
    account.user = rest.substr(0, at);
    std::string host = rest.substr(at + 1);
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']') == std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        account.port = std::atoi(port.c_str());
        if (account.port <= 0 || account.port > 65535) return false;
        host = host.substr(0, colon);
    }
    if (host.empty() || host.find_first_of(" \t\"<>") != std::string::npos) return false;
    for (char c : account.user) {
        if (c <= ' ' || c == '"' || c == '<' || c == '>' || c == ':') return false;
    }
    account.domain = host;
    return true;
}

// A whole number within [low, high] for option; otherwise the refusal
// names the option, the range and what was given.
std::string integerOption(const char* option, const char* text, long low, long high,
                          const char* unit, int& value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < low || number > high) {
        return std::string(option) + " takes " + std::to_string(low) + " to " +
               std::to_string(high) + " " + unit + ", not \"" + text + "\"";
    }
    value = static_cast<int>(number);
    return "";
}

// A number within [low, high] for option, as integerOption.
std::string numberOption(const char* option, const char* text, double low, double high,
                         const char* unit, double& value) {
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(number >= low && number <= high)) {
        char range[64];
        std::snprintf(range, sizeof(range), "%g to %g", low, high);
        return std::string(option) + " takes " + range + " " + unit + ", not \"" + text + "\"";
    }
    value = number;
    return "";
}

// A value that must not be empty.
std::string textOption(const char* text, std::string& value, const char* refusal) {
    value = text;
    return value.empty() ? refusal : "";
}

std::string jitterOption(Arguments& a, const char* option, const char* value) {
    if (a.jitterMs > 0) return "--jitter and --jitter-uniform go alone";
    a.jitterUniform = std::strcmp(option, "--jitter-uniform") == 0;
    return integerOption(option, value, 0, 2000, "ms", a.jitterMs);
}

std::string cameraSizeOption(Arguments& a, const char* value) {
    int width = 0, height = 0;
    char rest = 0;
    if (std::sscanf(value, "%dx%d%c", &width, &height, &rest) != 2 || width < 640 || height < 360 ||
        width > 1920 || height > 1080 || width % 16 != 0 || height % 2 != 0) {
        return "--camera-size takes WxH from 640x360 to 1920x1080, the width a multiple of 16, "
               "the height even";
    }
    a.cameraWidth = width;
    a.cameraHeight = height;
    return "";
}

std::string bindOption(Arguments& a, const char* value) {
    a.bindAddress = value;
    a.bindGiven = true;
    unsigned char address[16];
    if (inet_pton(AF_INET6, value, address) == 1)
        return "--bind " + a.bindAddress + ": " + kIpv4Only;
    if (inet_pton(AF_INET, value, address) != 1) return "--bind takes an IPv4 address";
    return "";
}

std::string callOption(Arguments& a, const char* value) {
    a.callTarget = value;
    if (uriHostIsIpv6(a.callTarget)) return "--call " + a.callTarget + ": " + kIpv4Only;
    const std::string malformed = sipUriProblem(a.callTarget);
    if (!malformed.empty()) return "--call " + a.callTarget + " is no SIP address: " + malformed;
    return "";
}

// Without a URI: the account a sign-in receives.
std::string registerOption(Arguments& a, const char* value) {
    if (value == nullptr) {
        a.registerProvisioned = true;
        return "";
    }
    a.registerUri = value;
    return parseAccount(a.registerUri, a.account) ? "" : "--register takes sip:user@domain";
}

std::string videoCodecOption(Arguments& a, const char* value) {
    const std::string name = value;
    a.videoCodec = name == "H264"   ? Capability::TYPE_H264
                   : name == "H263" ? Capability::TYPE_H263
                   : name == "H261" ? Capability::TYPE_H261
                                    : -1;
    return a.videoCodec < 0 ? "--video-codec takes H264, H263 or H261" : "";
}

std::string codecOption(Arguments& a, const char* value) {
    a.codec = findProbeCodec(value);
    if (a.codec != nullptr) return "";
    return "--codec takes one of " + probeCodecNames() + ", not \"" + value + "\"";
}

std::string dtmfOption(Arguments& a, const char* value) {
    a.dtmf = value;
    if (a.dtmf.empty() || a.dtmf.size() > kMaxDigits ||
        a.dtmf.find_first_not_of(kDigits) != std::string::npos) {
        return "--dtmf takes 1 to " + std::to_string(kMaxDigits) + " of " + kDigits + ", not \"" +
               a.dtmf + "\"";
    }
    return "";
}

std::string feccOption(Arguments& a, const char* value) {
    std::string why;
    if (parseFeccSteps(value, &a.fecc, &why)) return "";
    return "--fecc: " + why +
           " (steps of left right up down zoomin zoomout focusin focusout stop, separated by "
           "commas)";
}

std::string netTraceOption(Arguments& a, const char* value) {
    auto trace = std::make_shared<netem::NetTrace>();
    std::string why;
    if (!netem::loadNetTrace(value, *trace, why)) return "--net-trace: " + why;
    a.netTrace = std::move(trace);
    return "";
}

// A switch: the field is set.
template <bool Arguments::*field>
std::string setFlag(Arguments& args, const char*, const char*) {
    args.*field = true;
    return "";
}

std::string noPassword(Arguments&, const char*, const char*) {
    return "no password on the command line (any user can read it there): set " +
           std::string(kPasswordVariable) + " or answer the prompt";
}

// clang-format off
const std::vector<Row> kCallOptions{
    {"--call", "DIAL", OptionTakes::One,
     "call the dial string DIAL and hang up after --seconds: a SIP URI (sip:\n"
     "over UDP, ;transport=tcp: TCP, sips: over TLS) or any dial string the\n"
     "endpoint handler takes (bob@host:port); a call that does not connect\n"
     "names the cause",
     [](Arguments& a, const char* v, const char*) { return callOption(a, v); }, "Modes:"},
    {"--wait", "", OptionTakes::Nothing, "answer one call on --port and report it when it ends",
     setFlag<&Arguments::wait>},
    {"--serve", "", OptionTakes::Nothing,
     "answer calls on --port until SIGINT or SIGTERM; each call is reported when\n"
     "it ends, a summary on exit; up to 16 calls at once,\n"
     "one a line (one more is answered 486 and counted as refused)",
     setFlag<&Arguments::serve>},
    {"--loop", "N", OptionTakes::One, "N calls in a row between two endpoints of this process",
     [](Arguments& a, const char* v, const char*) {
         return integerOption("--loop", v, 1, kMaxLoops, "calls", a.loops);
     }},
    {"--provision", "SERVERS", OptionTakes::One,
     "sign in at the carrier servers SERVERS (';'-separated, a leading '*'\n"
     "keeps their order) with --user LOGIN and a password from CALLPROBE_PASSWORD\n"
     "or the prompt, or through --sso LOGIN; --ca FILE is the carrier's certificate.\n"
     "Prints the result, the server's version, the SIP account received (no secret)\n"
     "and the server that answered; --register (no URI) then registers that account",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.provisionServers, "--provision takes the carrier servers");
     }},
    {"--user", "LOGIN", OptionTakes::One, "with --provision: the login, with a password",
     [](Arguments& a, const char* v, const char*) { a.user = v; return std::string(); }},
    {"--sso", "LOGIN", OptionTakes::One,
     "with --provision: sign in through single sign-on instead: the system browser\n"
     "opens the login page, the login cookie comes back to this process",
     [](Arguments& a, const char* v, const char*) { a.ssoLogin = v; return std::string(); }},
    {"--register", "[URI]", OptionTakes::Optional,
     "register sip:user@domain[:port][;transport=udp|tcp|tls] (sips: for TLS)\n"
     "with Digest and print each registration status; alone it then\n"
     "unregisters,\n"
     "with --call, --wait or --serve it stays registered while they run. The\n"
     "password comes from CALLPROBE_PASSWORD or a prompt on the terminal\n"
     "(never from the command line); without URI (with --provision): the account\n"
     "the sign-in received",
     [](Arguments& a, const char* v, const char*) { return registerOption(a, v); }},
    {"--password", "", OptionTakes::Nothing,
     "refused (also as --password=...): the command line is public to the host",
     noPassword},
    {"--ca", "FILE", OptionTakes::One,
     "TLS servers may also chain to the CA certificates in FILE (PEM)",
     [](Arguments& a, const char* v, const char*) {
         a.caFile = v;
         return access(v, R_OK) == 0 ? std::string() : "--ca: cannot read " + a.caFile;
     }, "Options:"},
    {"--bind", "ADDR", OptionTakes::One,
     "local IPv4 address for SIP and media (default 127.0.0.1, or with\n"
     "--settings the address the configuration store chose); the SIP stack\n"
     "reaches IPv4 only, so an IPv6 address, here or in --call, is refused",
     [](Arguments& a, const char* v, const char*) { return bindOption(a, v); }},
    {"--settings", "FILE", OptionTakes::One,
     "load and apply the configuration store's INI file FILE (with --register:\n"
     "its registrar, the password saved protected), printing the store's lines\n"
     "and each re-initialisation and core event it asks for; each key the file\n"
     "holds also takes the place of the probe's own in the media settings",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.settingsPath, "--settings takes the INI file");
     }},
    {"--print-settings", "", OptionTakes::Nothing,
     "with --settings: print the values that differ from the defaults (secrets\n"
     "as ***) and stop; the file is only read",
     setFlag<&Arguments::printSettings>},
    {"--contacts", "FILE", OptionTakes::One,
     "load the address book FILE (contacts.db) and name the called party's\n"
     "contact in the call report",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.contactsPath, "--contacts takes a contacts.db file");
     }},
    {"--data", "DIR", OptionTakes::One,
     "the data folder, which keeps the calls log log.db (default\n"
     "$XDG_DATA_HOME/callprobe or ~/.local/share/callprobe); each call is\n"
     "added to it and its last ten entries are printed at the end; the file\n"
     "devices' WAVs and Y4M go into its folder \"devices\"",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.dataFolder, "--data takes a folder");
     }},
    {"--port", "P", OptionTakes::One, "SIP port for UDP and TCP, TLS on P+1 (default: a free port)",
     [](Arguments& a, const char* v, const char*) {
         // TLS listens on the port above.
         return integerOption("--port", v, 1, 65534, "(TLS takes the port above)", a.port);
     }},
    {"--dtls", "", OptionTakes::Nothing, "DTLS-SRTP keys only (no RFC 4568 keys)",
     setFlag<&Arguments::dtls>},
    {"--plain", "", OptionTakes::Nothing, "no SRTP",
     setFlag<&Arguments::plain>},
    {"--seconds", "S", OptionTakes::One,
     "length of the tone, from the first audio received (default 3)",
     [](Arguments& a, const char* v, const char*) {
         a.secondsGiven = true;
         return numberOption("--seconds", v, 0.001, 3600.0, "seconds", a.seconds);
     }},
    {"--quiet", "", OptionTakes::Nothing, "no call events and no SIP lines",
     setFlag<&Arguments::quiet>},
    {"--loss", "P", OptionTakes::One,
     "drop P % of the packets each side sends, at random, of every medium;\n"
     "the bars' floors are lowered for it (printed as \"bars (lowered ...)\")",
     [](Arguments& a, const char* v, const char*) {
         return numberOption("--loss", v, 0.0, 100.0, "percent", a.lossPercent);
     }},
    {"--loss-bursts", "", OptionTakes::Nothing,
     "--loss's packets are lost in bursts of 2.5 on average (a two-state\n"
     "Gilbert-Elliott chain) instead of one by one",
     setFlag<&Arguments::lossBursts>},
    {"--jitter", "MS", OptionTakes::One,
     "hold each sent packet back by a normal draw of MS ms deviation about\n"
     "a mean of 3 MS ms, so packets overtake each other (the same media\n"
     "as --loss)",
     [](Arguments& a, const char* v, const char*) { return jitterOption(a, "--jitter", v); }},
    {"--jitter-uniform", "MS", OptionTakes::One, "hold each sent packet back 0..MS ms, uniform, instead",
     [](Arguments& a, const char* v, const char*) {
         return jitterOption(a, "--jitter-uniform", v);
     }},
    {"--net-trace", "FILE", OptionTakes::One,
     "replay each sent packet's delay and loss from a trace (one line a\n"
     "packet: the delay in ms or \"lost\"; instead of --loss and --jitter)",
     [](Arguments& a, const char* v, const char*) { return netTraceOption(a, v); }},
    {"--loss-seconds", "S", OptionTakes::One, "the loss ends S seconds into the call (self-call)",
     [](Arguments& a, const char* v, const char*) {
         return numberOption("--loss-seconds", v, 0.001, 3600.0, "seconds", a.lossSeconds);
     }},
    {"--client-stats", "", OptionTakes::Nothing,
     "client statistics on: each side's call writes its per-call statistics\n"
     "file into the data folder's \"reports\", whose \".done\" name is printed\n"
     "at the end (self-call); the statistics sender then packs it\n"
     "and, after --provision, offers it once to the carrier's collector:\n"
     "\"statistics archive <name>.done.7z uploaded\" (accepted, deleted) or\n"
     "\"... kept\" (no sign-in, or refused: the archive stays)",
     setFlag<&Arguments::clientStats>},
    {"--network-warm-up", "N", OptionTakes::One,
     "the network judgement reports after N evaluations instead of 30\n"
     "(1 to 30), to see it within a short call (self-call)",
     [](Arguments& a, const char* v, const char*) {
         return integerOption("--network-warm-up", v, 1, 30, "evaluations", a.networkWarmUp);
     }},
    {"--codec", "NAME", OptionTakes::One,
     "offer only that audio codec (with telephone events) instead of every\n"
     "one the audio handler encodes and decodes: OPUS, G7221C (Annex C,\n"
     "48 kbit/s), G7221-32, G7221-24 (G.722.1), G722, PCMA, PCMU",
     [](Arguments& a, const char* v, const char*) { return codecOption(a, v); }},
    {"--dtmf", "DIGITS", OptionTakes::One,
     "after the tone, send DIGITS (of 0-9 * # A-D) as RFC 2833 telephone\n"
     "events through the call's handler; the far end prints the digits it\n"
     "received, which between two endpoints of this process must match\n"
     "(through the call handler's sendDtmf, bob printing\n"
     "each key his call receives as user input)",
     [](Arguments& a, const char* v, const char*) { return dtmfOption(a, v); }},
    {"--dtmf-inband", "", OptionTakes::Nothing, "with --dtmf: the keys go as tones in the audio",
     setFlag<&Arguments::dtmfInBand>},
    {"--fecc", "STEPS", OptionTakes::One,
     "alice's far-end camera pad presses STEPS in turn\n"
     "(left, right, up, down, zoomin, zoomout, focusin, focusout; stop\n"
     "releases the button held), each held 600 ms, and bob's scripted camera\n"
     "prints each move it receives, which must follow the steps",
     [](Arguments& a, const char* v, const char*) { return feccOption(a, v); }},
    {"--debug", "CMD", OptionTakes::One,
     "alice's call handler runs the diagnostic command\n"
     "CMD (T: the AV sync test on her media manager), which must be known",
     [](Arguments& a, const char* v, const char*) {
         a.debug = v;
         return a.debug.empty() || a.debug.size() > 8
                    ? std::string("--debug takes a command of 1 to 8 characters")
                    : std::string();
     }},
    {"--test-tone", "", OptionTakes::Nothing,
     "the caller's audio handler sends its audio test tone (20 ms of 400 Hz\n"
     "every 5 s) instead of the microphone; the far end prints the bursts",
     setFlag<&Arguments::testTone>},
    {"--wav", "FILE", OptionTakes::One,
     "write what the loudspeaker played during the call (16-bit mono, at\n"
     "the loudspeaker's rate)",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.wavPath, "--wav takes a file name");
     }},
    {"--video-kbps", "K", OptionTakes::One,
     "the video's top bit rate (default 500; 0: audio only): the core's video\n"
     "handlers start a call at 128 kbit/s (K if lower) and step up every 2 s\n"
     "(300 kbit/s after 6 s, 800 after 10 s, ...) to K, and choose the\n"
     "encoding step from\n"
     "the rate in force, which the \"stats video tx\" lines print as \"encoder\n"
     "at N kbit/s\"; every 5 s each side prints frames sent and received,\n"
     "step, frame and bit rate, fast updates and the mean PSNR received",
     [](Arguments& a, const char* v, const char*) {
         return integerOption("--video-kbps", v, 0, 20000, "kbit/s", a.videoKbps);
     }},
    {"--video-codec", "NAME", OptionTakes::One,
     "offer only that video codec: H264, H263 or H261 (default: all three,\n"
     "H.264 first)",
     [](Arguments& a, const char* v, const char*) { return videoCodecOption(a, v); }},
    {"--present", "", OptionTakes::Nothing,
     "the local side presents the X screen of $DISPLAY on the second video\n"
     "stream (the presentation) besides its people video;\n"
     "alice asks for the presentation token first, bob grants it and must\n"
     "decode her presentation; the one endpoint of --call, --wait or --serve\n"
     "asks for the token and presents once the far end grants it",
     setFlag<&Arguments::present>},
    {"--camera-size", "WxH", OptionTakes::One,
     "the file cameras' pattern size (default 640x360, up to 1920x1080)",
     [](Arguments& a, const char* v, const char*) { return cameraSizeOption(a, v); }},
    {"--still", "", OptionTakes::Nothing, "the file cameras show the pattern's first frame only",
     setFlag<&Arguments::still>},
    {"--video-clock", "X", OptionTakes::One,
     "the video handlers' clock runs X times real time (1 to 50), so that\n"
     "their 28 s bit-rate ramp passes in a short call",
     [](Arguments& a, const char* v, const char*) {
         return numberOption("--video-clock", v, 1.0, 50.0, "times real time", a.videoClock);
     }},
    {"--devices", "", OptionTakes::Nothing,
     "the local side's microphone and loudspeaker are the default PulseAudio\n"
     "source and sink instead of its file devices",
     setFlag<&Arguments::devices>},
    {"--aec", "", OptionTakes::Nothing, "with --devices: the echo canceller on the microphone",
     setFlag<&Arguments::aec>},
    {"--camera", "DEV", OptionTakes::One,
     "the local side's camera is the V4L2 camera DEV (/dev/videoN) instead of\n"
     "its file camera",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.camera, "--camera takes a V4L2 device such as /dev/video0");
     }},
    {"--screen", "", OptionTakes::Nothing,
     "the local side shares the X screen of $DISPLAY instead of its camera",
     setFlag<&Arguments::screen>},
    {"--snapshot", "DIR", OptionTakes::One,
     "write the received video, as the main composer holds it, as PNG into DIR\n"
     "at the first picture and every 5 seconds (<side>-<seconds>s.png)",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.snapshotDir, "--snapshot takes a folder");
     }},
    {"--frame-times", "FILE", OptionTakes::One,
     "write into FILE when each file camera frame was handed on and when\n"
     "the far side showed it: \"capture|shown <side> <number> <us>\" lines,\n"
     "microseconds of the monotonic clock",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.frameTimes, "--frame-times takes a file name");
     }},
    {"--view", "", OptionTakes::Nothing,
     "show alice's call in a window on $DISPLAY (an OpenGL composer fed\n"
     "30 times a second from her VCOMP_MAIN: the received pictures with her\n"
     "own inset) (self-call)",
     [](Arguments& a, const char*, const char*) { a.view.view = true; return std::string(); }},
    {"--stats-window", "", OptionTakes::Nothing, "the call's statistics window (self-call)",
     [](Arguments& a, const char*, const char*) {
         a.view.statsWindow = true;
         return std::string();
     }},
    {"--dsp-window", "", OptionTakes::Nothing, "the received audio's DSP window (self-call)",
     [](Arguments& a, const char*, const char*) {
         a.view.dspWindow = true;
         return std::string();
     }},
    {"--screenshot", "FILE", OptionTakes::One,
     "with --view, save the view's window once a second as binary PPM (P6)\n"
     "to FILE, the statistics and DSP windows to FILE-stats.ppm, FILE-dsp.ppm\n"
     "(the name before its extension)",
     [](Arguments& a, const char* v, const char*) {
         return textOption(v, a.view.screenshot, "--screenshot takes a file name");
     }},
    {"--conference", "[SCRIPT]", OptionTakes::Optional,
     "before the call, bob's side plays a scripted conferencing service\n"
     "(confservice's script from SCRIPT, else a built-in one) at which alice\n"
     "registers: the conference manager's handshake, the conference and\n"
     "participant events, and the results of muting the first other\n"
     "participant and starting the recording are printed",
     [](Arguments& a, const char* v, const char*) {
         a.conference = true;
         if (v != nullptr) a.conferenceScript = v;
         return std::string();
     }},
    {"--help", "", OptionTakes::Nothing, "this text (also -h)",
     setFlag<&Arguments::help>},
    {"-h", "", OptionTakes::Nothing, "as --help",
     setFlag<&Arguments::help>},
};
// clang-format on

std::string callRefusal(const std::string& argument, const Row*) {
    return "unknown option or missing value: " + argument;
}

// The rules between options, once all are read.
std::string checkCombinations(Arguments& args) {
    if (args.loops > 0 && !args.secondsGiven) args.seconds = 0.3;
    if (args.lossSeconds > 0 && args.lossPercent == 0) return "--loss-seconds needs --loss";
    if (args.lossBursts && args.lossPercent == 0) return "--loss-bursts needs --loss";
    if (args.netTrace && (args.lossPercent > 0 || args.jitterMs > 0))
        return "--net-trace replaces --loss and --jitter";
    if ((args.lossSeconds > 0 || args.clientStats || args.networkWarmUp > 0) &&
        (!args.callTarget.empty() || args.wait || args.serve || !args.registerUri.empty())) {
        return "--loss-seconds, --client-stats and --network-warm-up go with the self-call";
    }
    if (!args.snapshotDir.empty() && args.videoKbps == 0) return "--snapshot needs video";
    if (!args.view.screenshot.empty() && !args.view.view) return "--screenshot needs --view";
    if (args.view.any() && (!args.callTarget.empty() || args.wait || args.serve || args.loops > 0 ||
                            !args.registerUri.empty()))
        return "--view, --stats-window and --dsp-window go with the self-call";
    if (!args.frameTimes.empty() && (args.videoKbps == 0 || args.screen || !args.camera.empty()))
        return "--frame-times needs video from the file cameras";
    if (!args.snapshotDir.empty()) {
        struct stat folder {};
        const bool made = mkdir(args.snapshotDir.c_str(), 0755) == 0 || errno == EEXIST;
        if (!made || stat(args.snapshotDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            return "--snapshot: no folder " + args.snapshotDir;
        }
    }
    if (args.videoKbps == 0 && (args.present || args.videoCodec != 0))
        return "--present and --video-codec need video";
    // One video source, and video to send it on.
    if ((args.screen && !args.camera.empty()) ||
        ((args.screen || !args.camera.empty()) && args.videoKbps == 0)) {
        return "one video source (--camera or --screen), and video to send it on";
    }
    // One mode; registration goes with a mode of one endpoint.
    const int modes = (args.callTarget.empty() ? 0 : 1) + (args.wait ? 1 : 0) +
                      (args.serve ? 1 : 0) + (args.loops > 0 ? 1 : 0);
    if (modes > 1) return "one mode at most: --call, --wait, --serve or --loop";
    if (!args.registerUri.empty() && args.loops > 0)
        return "--register goes with --call, --wait or --serve";
    if (args.aec && !args.devices) return "--aec goes with --devices";
    if ((!args.dtmf.empty() || args.testTone) && (args.wait || args.serve || args.loops > 0))
        return "--dtmf and --test-tone go with --call or the call between two endpoints";
    if (args.dtmfInBand && args.dtmf.empty()) return "--dtmf-inband goes with --dtmf";
    if ((args.dtmfInBand || !args.fecc.empty() || !args.debug.empty()) &&
        (modes > 0 || !args.registerUri.empty() || args.conference ||
         !args.provisionServers.empty()))
        return "--dtmf-inband, --fecc and --debug go with the call between the two endpoints of "
               "this process";
    if (args.conference && (modes > 0 || !args.registerUri.empty() || args.printSettings ||
                            !args.provisionServers.empty())) {
        return "--conference goes with the call between the two endpoints of this process";
    }
    if (args.printSettings && args.settingsPath.empty())
        return "--print-settings goes with --settings";
    if (!args.provisionServers.empty()) {
        if (args.user.empty() == args.ssoLogin.empty())
            return "--provision goes with --user LOGIN or --sso LOGIN";
        if (args.caFile.empty()) return "--provision needs the carrier's certificate: --ca FILE";
        if (modes > 0 || !args.registerUri.empty() || args.printSettings ||
            (args.clientStats && args.registerProvisioned))
            return "--provision goes alone, with --register (no URI) or --client-stats";
    } else if (!args.user.empty() || !args.ssoLogin.empty() || args.registerProvisioned) {
        return "--user, --sso and --register without a URI go with --provision";
    }
    return "";
}

}  // namespace

const std::vector<ProbeOption<Arguments>>& callOptions() {
    return kCallOptions;
}

std::string parseArguments(int argc, char** argv, Arguments& args) {
    // The password's option is refused in either spelling.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--password=", 11) == 0)
            return noPassword(args, nullptr, nullptr);
    }
    const std::string refused = parseOptions(kCallOptions, callRefusal, argc, argv, args);
    return refused.empty() ? checkCombinations(args) : refused;
}

std::string callHelp() {
    return callUsage() +
           "\n"
           "Without a mode two endpoints of this process call each other: SRTP, a 1 kHz tone and\n"
           "H.264 video both ways, then the call events, SIP messages, codec, SRTP suite, tone\n"
           "SNR, video PSNR and each side's calls-log entry. The call runs on the calls layer:\n"
           "each endpoint is a lines manager with its endpoint handler, the call is dialled with\n"
           "the far URI as dial string and answered by the far call handler; --call, --wait,\n"
           "--serve and --register run on it too. The self-call's sides print a \"stats\" line a\n"
           "second per medium and direction (codec, bit rate, packet loss, jitter, round-trip\n"
           "time, frames) and the network judgement's \"network BAD\" and \"network GOOD\" events\n"
           "as they come, and the in-call controls go through the call handlers' controls:\n"
           "--present before the tone, --dtmf, --fecc and --debug once it is measured; their\n"
           "lines print as \"controls:\" lines.\n"
           "Each call's audio runs through the core's audio handler: the microphone's mix is\n"
           "encoded and paced onto the RTP session, what arrives is decoded into the call's "
           "engine\n"
           "line and played through its jitter buffer on the loudspeaker, where the tone is\n"
           "measured; the report gives the codec, packets, concealed frames, tone SNR and the\n"
           "RFC 2833 digits received.\n"
           "Each endpoint runs on a media manager brought up from its settings on devices made of\n"
           "files: a WAV of the tone as microphone, a Y4M of the numbered pattern as camera, and "
           "a\n"
           "loudspeaker and a ringer that write WAVs (the folder \"devices\" of --data); the\n"
           "result bits, devices and camera format are printed, the callee rings before it\n"
           "answers, and what each manager played and each device wrote closes the run.\n" +
           optionsHelp(kCallOptions) +
           "\n"
           "SIP lines show each message's first line, Call-ID, CSeq and the From and To tags;\n"
           "--call prints where its audio goes (\"audio RTP from ADDR to ADDR, SSRC 0x...\"). The\n"
           "last line is PASS or FAIL: reason; exit status 0 for PASS, 1 for a failed check, 2 "
           "for\n"
           "bad arguments or an endpoint that did not start.\n";
}

std::string callUsage() {
    return "usage: callprobe [--call DIAL | --wait | --serve | --loop N] [--register URI] "
           "[options] (--help: all)\n";
}

}  // namespace callprobe
