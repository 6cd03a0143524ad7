#pragma once

#include "base/text/UniStr.h"
#include "settings/CfgParams.h"

class HttpAction;

// What the statistics sender reads of a line's call: its ids and dial string
// from the call handler, and the host of the remote signalling address when
// the call-control call exists.
struct StatisticsCallView {
    UniStr callId;
    UniStr callerId;
    UniStr calledId;
    UniStr dialString;
    bool hasRemote = false;
    UniStr remoteHost;
};

// What the statistics sender asks of the core object: the folder of the
// per-call statistics files, the configuration store's values and devices in
// use, the calls of the lines, what names the client, and the preparation of
// the upload to the statistics collector. The core object implements it
// (through the configuration store and the lines manager); tests give their
// own. The OpenGL description of the main composer is not asked for: no
// OpenGL composer exists on this platform, so its lines are left out.
//
// Called from the sender's thread, the start-up thread and the call
// handlers' threads.
class StatisticsSenderHost {
public:
    virtual ~StatisticsSenderHost() = default;

    // The folder of the per-call statistics files (path kind 7).
    virtual UniStr getStatisticsFolder() = 0;

    // Whether a configuration store exists; without one the device lines and
    // the values below are left out or defaults.
    virtual bool hasConfigStore() = 0;
    virtual UniStr getCameraDeviceInUse() = 0;
    virtual UniStr getMicDeviceInUse() = 0;
    virtual UniStr getSpeakerDeviceInUse() = 0;
    virtual CfgParams getCfgParams() = 0;
    virtual CfgParams getDefaultCfgParams() = 0;
    virtual UniStr guessLocalAddress() = 0;

    // The call of a line; false when the line has no call handler.
    virtual bool getCall(int line, StatisticsCallView& call) = 0;

    virtual UniStr getVersion() = 0;
    virtual UniStr getClientName() = 0;
    virtual UniStr getBuildNumber() = 0;

    // The statistics collector's URL with the token, the carrier certificate,
    // "userLogin" and keep-alive; false (error empty) when no URL is known.
    virtual bool prepareStatisticsRequest(HttpAction& request, UniStr& error) = 0;
};
