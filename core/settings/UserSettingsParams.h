#pragma once

#include "base/text/UniStr.h"

// The user's own switches (presence, instant messages, the embedded in-call
// interface and its layout options, language) beside the permissions the
// carrier server grants for presence and instant messages. The interface
// supplies the user's part before the core provisions itself; the
// configuration store keeps the current record and fills the server's part
// from the provisioning reply. A value: copied whole, not locked.
class UserSettingsParams {
public:
    UserSettingsParams() = default;
    UserSettingsParams(const UserSettingsParams&) = default;
    UserSettingsParams& operator=(const UserSettingsParams&) = default;
    virtual ~UserSettingsParams() = default;

    // Every flag equal, and the languages equal ignoring ASCII case.
    bool operator==(const UserSettingsParams& other) const;
    bool operator!=(const UserSettingsParams& other) const { return !(*this == other); }

    // Every value is accepted; the store asks before it takes a record.
    bool isValid() const { return true; }
    // "UserSettings@" and the record's address: names the record in a log line
    // without printing what it holds.
    UniStr toString() const;

    bool enableInstantMsg = false;
    // Granted by the provisioning reply's "sip_enablePublishInstantMsg".
    bool serverInstantMsg = false;
    bool enablePresence = false;
    // Granted by "sip_enablePublishPresence".
    bool serverPresence = false;
    // "sip_enableStandardInstantMsg"; on when the reply lacks it.
    bool standardInstantMsg = true;
    bool useEmbeddedInCallGui = false;
    bool useInstantMsgEncryption = false;
    bool inCallCustomizeVideoPositions = false;
    bool inCallHideCoreUI = false;
    bool inCallEnableCoreUICameraSwitch = true;
    bool inCallEnableCoreUIPIPMove = true;
    UniStr language = "en";
};
