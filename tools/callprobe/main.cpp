// callprobe: a real call through our calls layer, and a small SIP endpoint
// to try an account or a peer with. What each option does is its row in
// callOptions() (ProbeArguments.cpp), which --help prints.
//
// This file reads the options, the password, the settings and the sign-in,
// starts the run they choose and prints the last line. Each run is a file of
// its own: without a mode two endpoints of this process call each other
// (ProbeSelfCall.h); --call, --wait and --register alone run one endpoint
// (ProbeOneEndpoint.h), --serve one that answers every call (ProbeServe.h);
// --chat (ProbeChat.h) and --recordings (ProbeRecordings.h) run apart. The
// runs share their state and resources (ProbeRunContext.h), the lines of a
// call's report (ProbeRunReport.h) and the SIP trace (ProbeSipLines.h).
//
// Every call is on the calls layer (ProbeCallsSide.h): each endpoint is a
// LinesManager with its EndpointHandler over the probe's core
// (ProbeCallCore.h), which prints the line's call events by name, the
// endpoint events and the calls-log entry each call handler hands over. The
// medium handlers the call handlers own are the probe's counting ones
// (ProbeCallAudio.h, ProbeVideo.h) on each side's media manager
// (ProbeMediaSession.h), on devices made of files by default
// (ProbeMediaDevices.h). --register alone runs the core object itself,
// driven on its JSON channel (ProbeCoreEndpoint.h).
//
// Every run prints its bars, each with its figure and floor (ProbeBars.h),
// the floors lowered under --loss as ProbeFloors states. The last line is
// "PASS" or "FAIL: " and the first bar that did not hold (or what else
// failed). Exit status 0 (PASS) when every bar held, and the account, when
// given, registered, and with --conference the conferencing checks of
// ProbeConference.h passed; 1 when a check failed, 2 for bad arguments or an
// endpoint that did not start.

#include <fcntl.h>
#include <malloc.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ProbeArguments.h"
#include "ProbeChat.h"
#include "ProbeFrameTimes.h"
#include "ProbeOneEndpoint.h"
#include "ProbeRecordings.h"
#include "ProbeRunContext.h"
#include "ProbeSelfCall.h"
#include "ProbeServe.h"
#include "ProbeSettings.h"
#include "ProbeSignIn.h"
#include "services/host/CoreResult.h"

namespace {

using callprobe::Arguments;
using callprobe::kPasswordVariable;
using callprobe::RunContext;

constexpr int kMappedBlockBytes = 128 * 1024;
// The single-sign-on flow gives the browser five minutes.
constexpr int kSsoWaitMs = 330000;

// The account's password: from the environment, else asked on the terminal
// with echo off. Never an argument: the command line is public to the host.
bool readPassword(RunContext& context, const std::string& account, std::string& password) {
    if (const char* value = std::getenv(kPasswordVariable)) {
        password = value;
        return true;
    }
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        context.fail(2, std::string("no password: set ") + kPasswordVariable +
                            " or run callprobe on a terminal");
        return false;
    }
    termios saved{};
    const bool terminal = tcgetattr(tty, &saved) == 0;
    if (terminal) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &silent);
    }
    const std::string prompt = "Password for " + account + ": ";
    const bool prompted =
        write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
    password.clear();
    char c = 0;
    bool ended = false;
    while (prompted && read(tty, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        password += c;
    }
    if (terminal) tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    if (!ended) context.fail(2, "no password was entered");
    return ended;
}

// The run the options chose, with the calls log, media managers and SIP
// trace it needs, all of which have stopped when it returns.
int run(RunContext& context, const Arguments& args) {
    callprobe::RunResources resources(context, args);
    int result = resources.start();
    if (result == 0) {
        result = args.serve                  ? callprobe::serveOnCallsLayer(context, args)
                 : args.wait                 ? callprobe::waitOnCallsLayer(context, args)
                 : !args.callTarget.empty()  ? callprobe::callOutOnCallsLayer(context, args)
                 : !args.registerUri.empty() ? callprobe::registerOnCore(context, args)
                                             : callprobe::selfCallOnCallsLayer(context, args);
    }
    resources.finish();
    return result;
}

// --provision: the sign-in, then with --register the account it received.
int signIn(RunContext& context, Arguments& args) {
    std::string password;
    if (args.ssoLogin.empty() && !readPassword(context, args.user, password)) return 2;
    callprobe::ProbeSignIn signIn(args.provisionServers, args.caFile, args.settingsPath);
    std::string why;
    if (!signIn.open(&why)) return context.fail(2, why);
    const uint64_t result = args.ssoLogin.empty()
                                ? signIn.provision(args.user, password)
                                : signIn.signInWithBrowser(args.ssoLogin, kSsoWaitMs);
    std::fill(password.begin(), password.end(), '\0');
    if (result != 0) {
        return context.fail(
            1, "the sign-in failed: " + std::string(CoreResult::describe(result).c_str()));
    }
    if (args.clientStats) {
        // The self-call's statistics go to the collector this sign-in named.
        args.signedInStore = signIn.store();
        return run(context, args);
    }
    if (!args.registerProvisioned) return 0;
    callprobe::ProbeSignIn::SipAccount received;
    if (!signIn.account(received))
        return context.fail(1, "the carrier gave no SIP account to register");
    args.account.user = received.user;
    args.account.domain = received.registrar;
    args.account.port = received.port;
    args.account.transport = received.tls ? "tls" : "udp";
    args.account.password = received.password;
    std::fill(received.password.begin(), received.password.end(), '\0');
    args.registerUri =
        std::string(received.tls ? "sips:" : "sip:") + received.user + "@" + received.registrar;
    return run(context, args);
}

// --settings: opens the configuration store on the file and applies its
// values, with the account of --register as the registrar's settings; the
// endpoint then binds to the address the store chose for the registrar unless
// --bind names one. 0, or 2 when the file cannot be read.
int applySettings(RunContext& context, callprobe::ProbeSettings& settings, Arguments& args) {
    std::string why;
    if (!settings.open(&why)) return context.fail(2, why);
    // Printing reads only: the file is not applied, so not written back.
    if (args.printSettings) {
        settings.print();
        return 0;
    }
    callprobe::ProbeSettings::Account account;
    const bool registering = !args.registerUri.empty();
    if (registering) {
        account.user = args.account.user;
        account.domain = args.account.domain;
        account.port = args.account.port;
        account.transport = args.account.transport;
        account.password = args.account.password;
    }
    std::string chosen;
    const bool saved = settings.apply(registering ? &account : nullptr, &chosen, &why);
    std::fill(account.password.begin(), account.password.end(), '\0');
    if (!saved) return context.fail(1, why);
    if (!args.bindGiven && !chosen.empty() && chosen != "0.0.0.0") args.bindAddress = chosen;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks of 128 KiB and more (codec state, picture and packet buffers)
    // are mapped from the system and given back when freed. Left alone, the
    // allocator raises this limit to the largest block freed so far, and
    // from the first call's end on every codec buffer of every later call
    // is carved from the per-thread pools instead, where what a call frees
    // stays until the process trims it: 40 calls with video peaked at 80 MB
    // with the trim after each call, 63 MB with this as well.
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    // --chat is a run of its own: the XMPP manager's login and logout.
    if (callprobe::isChatRun(argc, argv)) return callprobe::runChat(argc, argv);
    // --recordings is one too: a scan of a recordings folder.
    if (callprobe::isRecordingsRun(argc, argv)) return callprobe::runRecordings(argc, argv);
    Arguments args;
    RunContext context;
    const std::string refused = callprobe::parseArguments(argc, argv, args);
    if (args.help) {
        std::fputs(
            (callprobe::callHelp() + callprobe::chatHelp() + callprobe::recordingsHelp()).c_str(),
            stdout);
        return 0;
    }
    int result = 2;
    if (!refused.empty()) {
        std::fputs(callprobe::callUsage().c_str(), stderr);
        context.fail(2, refused);
    } else if (!args.registerUri.empty() &&
               !readPassword(context, args.registerUri, args.account.password)) {
        result = 2;
    } else {
        // The TLS client reads OpenSSL's default trust store once, at its
        // first context: the file given takes the place of the default CA
        // file, the system's certificate folder is still read.
        // A sign-in's --ca is the carrier's certificate, which its requests
        // trust alone; the login service stays checked against the system's.
        if (!args.caFile.empty() && args.provisionServers.empty()) {
            setenv("SSL_CERT_FILE", args.caFile.c_str(), 1);
        }
        if (args.serve) callprobe::catchStopSignals();
        // The store lives while the run does: its values are the probe's.
        std::unique_ptr<callprobe::ProbeSettings> settings;
        result = 0;
        // A sign-in keeps its own store on the file: one store per file.
        if (!args.settingsPath.empty() && args.provisionServers.empty()) {
            settings = std::make_unique<callprobe::ProbeSettings>(args.settingsPath);
            context.settings = settings.get();
            result = applySettings(context, *settings, args);
        }
        if (result == 0 && !args.provisionServers.empty()) {
            result = signIn(context, args);
        } else if (result == 0 && !args.printSettings) {
            std::string why;
            if (!args.frameTimes.empty() &&
                !callprobe::ProbeFrameTimes::open(args.frameTimes, &why)) {
                result = context.fail(2, "--frame-times: " + why);
            } else {
                if (args.frameTimes.empty() && callprobe::measuresAvOffset(args))
                    callprobe::ProbeFrameTimes::keep();
                result = run(context, args);
            }
            callprobe::ProbeFrameTimes::close();
        }
        std::fill(args.account.password.begin(), args.account.password.end(), '\0');
        context.settings = nullptr;
    }
    if (result == 0) {
        std::printf("PASS\n");
    } else {
        std::printf("FAIL: %s\n",
                    context.failure().empty() ? "a check failed" : context.failure().c_str());
    }
    std::fflush(stdout);
    return result;
}
