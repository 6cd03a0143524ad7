#pragma once

#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "gui/oncall/OnCallGuiHandler.h"
#include "services/config/ProvisioningReply.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

// Everything getCoreSettings answers, copied at once: the configuration
// values, the user settings, the provisioned texts the store keeps beside the
// record, and the core's own values. A plain value, so that the answer is
// built from one consistent copy outside every lock.
struct CoreSettingsSnapshot {
    CfgParams cfg;
    UserSettingsParams user;
    ProvisionedValues provisioned;
    UniStr serverVersion;
    UniStr latestVersion;
    UniStr operatorNumber;
    int numLines = 0;
    // The devices and the notification list in use.
    UniStr micInUse;
    UniStr speakerInUse;
    UniStr cameraInUse;
    UniStr notificationsInUse;
};

// A notification entry the media manager could not use.
struct RejectedNotification {
    UniStr device;
    UniStr deviceClass;  // the device type name
    UniStr resource;
};

// The session cipher of the channel for the password keys.
class CoreSettingsCipher {
public:
    // The enciphered text, empty on failure.
    virtual UniStr encipher(const UniStrAbstract& text) = 0;
    // False when cipherText does not decipher.
    virtual bool decipher(const UniStrAbstract& cipherText, UniStr& text) = 0;

protected:
    ~CoreSettingsCipher() = default;
};

// What the two core settings commands ask of the core. The channel's
// adapter (CoreSettingsCoreHost) forwards to the core object, its
// configuration store and media manager; the tests give a fake.
//
// Threads: called on a channel worker under the channel mutex; every call
// copies or forwards under the callee's own locks.
class CoreSettingsHost : public CoreSettingsCipher {
public:
    virtual CoreSettingsSnapshot snapshot() = 0;
    // A copy of the configuration values in force.
    virtual CfgParams getCfgParams() = 0;
    virtual bool isHighEndVideoEnabled() = 0;

    // The immediate effects of setCoreSettings, before the store takes the
    // values. Each answers false when the part it reaches does not exist.
    virtual bool setUseAEC(bool enable, const UniStr& algorithm) = 0;
    virtual bool setUseDEN(bool enable) = 0;
    // The entries the media manager could not use are added to rejected.
    virtual bool setRingNotifications(const UniStr& listText,
                                      std::vector<RejectedNotification>& rejected) = 0;
    virtual bool applyVideoDenoise(const CfgParams& values) = 0;
    // The store's apply: 0 stored; non-zero refused (with skipEndpoints, when
    // the SIP endpoint would restart or the call rates change).
    virtual int setCfgParams(CfgParams& values, bool skipAudio, bool skipVideo,
                             bool skipEndpoints) = 0;
    // Hands the debug settings to the primary call of every line.
    virtual void applyDebugSettings(const UniStr& jsonText) = 0;
    // The channel's in-call GUI handler with a reference, or null.
    virtual UniRef<OnCallGuiHandler> getOnCallGuiHandler() = 0;

protected:
    ~CoreSettingsHost() = default;
};
