#include "settings/UserSettingsParams.h"

#include <cstdio>

bool UserSettingsParams::operator==(const UserSettingsParams& other) const {
    return enableInstantMsg == other.enableInstantMsg &&
           serverInstantMsg == other.serverInstantMsg && enablePresence == other.enablePresence &&
           serverPresence == other.serverPresence &&
           standardInstantMsg == other.standardInstantMsg &&
           useEmbeddedInCallGui == other.useEmbeddedInCallGui &&
           useInstantMsgEncryption == other.useInstantMsgEncryption &&
           inCallCustomizeVideoPositions == other.inCallCustomizeVideoPositions &&
           inCallHideCoreUI == other.inCallHideCoreUI &&
           inCallEnableCoreUICameraSwitch == other.inCallEnableCoreUICameraSwitch &&
           inCallEnableCoreUIPIPMove == other.inCallEnableCoreUIPIPMove &&
           language.equalsIgnoreCase(other.language.c_str());
}

UniStr UserSettingsParams::toString() const {
    char text[48];
    std::snprintf(text, sizeof text, "UserSettings@%p", static_cast<const void*>(this));
    return UniStr(text);
}
