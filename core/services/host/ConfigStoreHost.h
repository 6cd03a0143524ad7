#pragma once

#include "base/text/UniStr.h"
#include "services/host/CoreIdentity.h"
#include "services/host/DeploymentSettings.h"

struct CfgParams;
class UpdateHost;

// What the configuration store asks of the core object that owns it: where
// its files lie and what the product is called, how the core is deployed,
// the re-initialisations that applying new values sets off in the media
// manager, the endpoint handler, the lines and the core's event queue, and
// what a sign-in hands to the core's other services (the SIP endpoint's
// token, the voice-mail poller's and statistics sender's values). The core
// object implements it; tests and tools record what they are asked.
//
// The store calls it from whichever thread applies values (the JSON worker,
// the start-up thread); the core events it posts are handled later on the
// core's own event thread.
class ConfigStoreHost {
public:
    // File kind of the configuration file: the configuration folder plus the
    // product name with ".ini".
    static constexpr int FILE_KIND_CONFIG = 3;
    // File kind of the single-sign-on cookie store: "sso.db" in the private
    // "sso" folder. The core's table gives it a name only; the number is ours.
    static constexpr int FILE_KIND_SSO_DB = 100;

    // Kinds of core events the store posts.
    static constexpr int CORE_EVENT_INIT_ENDPOINT_SIP = 1;
    static constexpr int CORE_EVENT_INIT_REALTUNNELCLIENT = 3;
    static constexpr int CORE_EVENT_UNINIT_ENDPOINT_SIP = 4;
    static constexpr int CORE_EVENT_UNINIT_REALTUNNELCLIENT = 6;

    // "init_endpoint_sip", "init_realtunnelclient", "uninit_endpoint_sip",
    // "uninit_realtunnelclient"; "?" for another kind.
    static const char* coreEventName(int kind) {
        switch (kind) {
            case CORE_EVENT_INIT_ENDPOINT_SIP:
                return "init_endpoint_sip";
            case CORE_EVENT_INIT_REALTUNNELCLIENT:
                return "init_realtunnelclient";
            case CORE_EVENT_UNINIT_ENDPOINT_SIP:
                return "uninit_endpoint_sip";
            case CORE_EVENT_UNINIT_REALTUNNELCLIENT:
                return "uninit_realtunnelclient";
            default:
                return "?";
        }
    }

    virtual ~ConfigStoreHost() = default;

    // The full path of a core file of that kind.
    virtual UniStr getFilePath(int kind) = 0;
    // The white-label product name ("Tavesh" by default) and company name
    // ("Quenbit").
    virtual UniStr getProductName() = 0;
    virtual UniStr getCompanyName() = 0;
    virtual DeploymentSettings getDeploymentSettings() = 0;
    // The application's version and build number.
    virtual UniStr getVersion() { return CoreIdentity::VERSION; }
    virtual UniStr getBuildNumber() { return CoreIdentity::BUILD; }
    // Formats above 720p, high rates and the presentation percentage.
    virtual bool isHighEndVideoEnabled() = 0;

    // The media manager opens the microphone, the speaker, the ring
    // notification devices and the camera again from the values, or picks the
    // camera format nearest a size at a frame interval.
    virtual bool initAudioCapture(const CfgParams& values) = 0;
    virtual bool initAudioPlayback(const CfgParams& values) = 0;
    virtual bool initNotifications(const CfgParams& values) = 0;
    virtual bool reinitVideoSubsystem(const CfgParams& values) = 0;
    virtual bool selectVideoCaptureFormat(int width, int height, int nsPerFrame) = 0;

    // The endpoint handler, when one exists, sets its calls' receive and send
    // rates (bit/s).
    virtual void setEndpointCallRates(int rateDL, int rateUL) = 0;

    // The number of line controllers (0 before the lines exist), and the
    // capture format handed to a line: the running camera's when
    // fromCamera, unset values otherwise.
    virtual int getNumLines() = 0;
    virtual void applyCaptureFormatToLine(int line, bool fromCamera) = 0;

    // Queues a core event, handled asynchronously on the core's event thread.
    virtual void postCoreEventText(int kind, const UniStr& parameter) = 0;

    // Registers the application as a login item of the user's session, or
    // removes it.
    virtual void setLoginItem(bool enabled) = 0;

    // A token refresh's new carrier token, for the SIP endpoint (when the
    // endpoint handler's endpoint is a SIP one). A core without one keeps
    // nothing.
    virtual void setEndpointToken(const UniStr& /*token*/) {}
    // The values in force after a provisioning exchange, for the voice-mail
    // poller and the statistics sender. A core without them has nothing to
    // hand over.
    virtual void handOverCfgParams(const CfgParams& /*values*/) {}
    // The application's side of an update download (its folder, progress and
    // launch); none: the core cannot download updates.
    virtual UpdateHost* getUpdateHost() { return nullptr; }
};
