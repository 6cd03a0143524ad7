#pragma once

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "settings/CfgParams.h"

class HttpAction;

// What the log forwarder reaches of the core through the JSON channel: the
// configuration records (the log manager's settings, the user's identity),
// the login, what names the client (platform, version, addresses), the
// server it is registered with and the preparation of the upload request.
// The JSON channel implements it over the core object and the configuration
// store; tests give their own.
//
// Called on the crash reporter's thread.
class LogForwarderChannel {
public:
    virtual ~LogForwarderChannel() = default;

    // The values in force and the defaults record.
    virtual CfgParams getCfgParams() = 0;
    virtual CfgParams getDefaultCfgParams() = 0;
    virtual UniStr getUserLogin() = 0;
    virtual UniStr getPlatformKindName() = 0;
    virtual UniStr getVersion() = 0;
    virtual UniStrList getLocalIPv4Addresses() = 0;
    // The host's MAC addresses, twelve hexadecimal digits each.
    virtual UniStrList getMacAddresses() = 0;
    // The carrier server the client is registered with; empty when unknown.
    virtual UniStr getRegisteredServer() = 0;
    // The log manager's URL with the path, the carrier certificate and
    // keep-alive; false with a reason when it cannot be prepared.
    virtual bool prepareLogUploadRequest(const UniStr& path, HttpAction& request,
                                         UniStr& error) = 0;
};
