#pragma once

#include <functional>
#include <string>
#include <vector>

#include "BridgeCall.h"

// The run as the desktop client signs in: the application state (DataManager)
// over the facade (SdkManager) and the core hosted in this process,
// standalone on the file devices at a loopback kamailio. alice's password is
// stored with secret-tool in a keyring of the run's own (a private session
// bus); the state reads it with loadPassword and signs in with login once the
// core is ready. A corehost (bob) registered at the same kamailio answers the
// call the facade dials; after the hang-up the state's recents hold it.
//
// The caller owns the process's scratch XDG folders and a QApplication on
// this thread (the state's alerts are sheets); the run turns the main
// thread's events while it waits. The process's session bus is the run's:
// one run a process.
namespace bridgeprobe {

struct SignInOptions {
    std::string corehost;  // the corehost program
    std::string script;    // the far side's script (scripts/bob-registered.txt)
    std::string folder;    // a scratch folder for the far side, the devices, the keyring
    double talkSeconds = 2.0;
    // Print the call statistics rows once a second during the call.
    bool stats = false;
    // Dial and hang up through the call manager and print its changes
    // ("CALLS ..."), with bars that it showed the call dialing, connected
    // and ended with a duration.
    bool call = false;
    std::function<void(const std::string&)> print;
};

struct SignInResult {
    bool pass = false;
    std::string failure;
    // zunAuthStatus as it changed, in order (its first value first).
    std::vector<int> authStatuses;
    bool coreReadySignedOut = false;  // zunCoreReady came while signed out
    bool passwordLoaded = false;      // loadPassword gave the stored password
    bool authenticated = false;       // zunAuthenticated after login
    int loginAttempts = 0;
    // The state's lists once loaded (section and footer rows not counted).
    int contacts = -1, meetings = -1, favorites = -1, recentsBefore = -1;
    // Line 0's statuses, each change once.
    std::vector<int> lineStatuses;
    std::vector<int> endpointStatuses;
    bool connectedAudioRx = false, connectedAudioTx = false;
    bool connectedVideoRx = false, connectedVideoTx = false;
    bool channelsAudioBothWays = false;
    int disconnectSubType = -1;
    std::vector<std::string> texts;
    // After the hang-up: the newest recent as the list shows it, whether it
    // is the call made, the recents count and the missed calls.
    std::string newestRecent;
    bool newestOutgoingToBob = false;
    int recentsAfter = -1;
    long long missedCalls = -1;
    // With stats: the seconds whose rows were printed, and the rows of the
    // last of them.
    int statsSeconds = 0;
    std::vector<std::string> lastStatsRows;
    int farExit = -1;
    // With call: the call manager's lines, and what the bars read of them.
    std::vector<std::string> callLines;
    bool callDialing = false, callConnected = false, callConnectedAudio = false;
    bool callTerminated = false;
    std::string callConnectedMedia;  // "audio YES, video NO, presentation NO"
    double callDuration = 0.0;
    std::string callDurationLabel;
    std::vector<Bar> bars;
};

SignInResult runSignIn(const SignInOptions& options);

}  // namespace bridgeprobe
