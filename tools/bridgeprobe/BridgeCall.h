#pragma once

#include <QtCore/QJsonObject>
#include <functional>
#include <string>
#include <vector>

// One call placed by the core hosted in this process through the interface's
// bridge: a loopback kamailio as registrar and proxy, a corehost as the far
// side (registered there, answering), the near side configured, registered
// and dialling with the bridge's command builders, and the line and endpoint
// models fed with what the core reports.
//
// The caller owns the process's scratch XDG folders (the hosting reads them)
// and a QCoreApplication on this thread; the run turns the main thread's
// events while it waits.
namespace bridgeprobe {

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
};

CallResult runCall(const CallOptions& options);

// "CONNECTED", "STATUS_REGISTERED", ...: the names of the models' numbers.
const char* lineStatusName(int status);
const char* endpointStatusName(int status);

}  // namespace bridgeprobe
