#pragma once

#include <QtCore/QJsonObject>
#include <functional>
#include <string>
#include <vector>

// One call placed by the core hosted in this process through the interface's
// bridge: a loopback kamailio as registrar and proxy, a corehost as the far
// side (registered there, answering), the near side signed in through the
// dispatchers' reports (the interface's handler keeps the caches and the
// line and endpoint models, its request handler answers the user settings
// and syncs the contacts and the history), registered and dialling with the
// bridge's command builders; after the call the history holds it.
//
// The caller owns the process's scratch XDG folders (the hosting reads them)
// and a QCoreApplication on this thread; the run turns the main thread's
// events while it waits.
namespace bridgeprobe {

// One figure of a run against what it must be.
struct Bar {
    std::string name, figure, wanted;
    bool held = false;
};

struct CallOptions {
    std::string corehost;  // the corehost program
    std::string script;    // the far side's script (scripts/bob-registered.txt)
    std::string folder;    // a scratch folder for the far side and the devices
    double talkSeconds = 2.0;
    // Every line the run prints (the events and responses as the wrappers and
    // models read them, the run's own steps); the caller's thread.
    std::function<void(const std::string&)> print;
};

struct CallResult {
    bool pass = false;
    std::string failure;  // the first step that failed, when not pass
    // Line 0's statuses and the endpoint's, each change once, in order.
    std::vector<int> lineStatuses;
    std::vector<int> endpointStatuses;
    // Line 0's snapshot flags when it first reached CONNECTED.
    bool connectedAudioRx = false, connectedAudioTx = false;
    bool connectedVideoRx = false, connectedVideoTx = false;
    // The connected report's media channels named audio "RX,TX".
    bool channelsAudioBothWays = false;
    // The disconnect's sub-type (the line model's number).
    int disconnectSubType = -1;
    // The core's answer to a "makeCall" without its dial string, and the
    // envelope numbers it was sent with.
    QJsonObject refusedAnswer;
    qint64 refusedAppID = 0, refusedSeqN = 0;
    // The far side's exit status.
    int farExit = -1;
    // Every event and response text delivered, for seeds and reports.
    std::vector<std::string> texts;
    // The names of the interface notifications the dispatchers posted, in
    // order (the level and power readings left out).
    std::vector<std::string> notifications;
    // The lists after the contacts machine loaded them (section and footer
    // rows not counted).
    int contacts = -1, meetings = -1;
    // The newest history entry after the call, as the recents list shows it
    // ("name | number | outgoing | answered time | duration"), and whether
    // it is the call made.
    std::string newestHistory;
    bool newestOutgoingToBob = false;
    // What the run was held to, in order.
    using Bar = bridgeprobe::Bar;
    std::vector<Bar> bars;
};

CallResult runCall(const CallOptions& options);

// "CONNECTED", "STATUS_REGISTERED", ...: the names of the models' numbers.
const char* lineStatusName(int status);
const char* endpointStatusName(int status);

}  // namespace bridgeprobe
