/*
 * Answers the shell's facade role by handing each call to one bridge::SdkManager, keeping no copy
 * of anything in between. The flags are read at the moment of the call, so a caller that has to
 * react to a change must watch observable() and ask again.
 */
#include "ui/shell/windows/SdkManagerShellFacade.h"

#include "ui/bridge/facade/SdkManager.h"

namespace shell {

// Unlike the role's default this is never null, so the keys observers name are looked up on the
// manager itself.
fnd::ObservableObject* SdkManagerShellFacade::observable() {
    return &sdk_;
}
bool SdkManagerShellFacade::supportsContextualAutoResize() const {
    return sdk_.supportsContextualAutoResize.get();
}
bool SdkManagerShellFacade::onpremMode() const {
    return sdk_.onpremMode.get();
}
bool SdkManagerShellFacade::serverRequired() const {
    return sdk_.serverRequired.get();
}
bool SdkManagerShellFacade::supportsSSO() const {
    return sdk_.supportsSSO.get();
}
bool SdkManagerShellFacade::supportsVoicePlusCallingMeetingsOnly() const {
    return sdk_.supportsVoicePlusCallingMeetingsOnly.get();
}
std::optional<QUrl> SdkManagerShellFacade::makeURL(const QString& text,
                                                   const QString& label) const {
    return sdk_.makeURL(text, label);
}
void SdkManagerShellFacade::startUpdate() {
    sdk_.startUpdate();
}
void SdkManagerShellFacade::remindUpdateLater() {
    sdk_.remindUpdateLater();
}
void SdkManagerShellFacade::skipUpdate(const QString& version) {
    sdk_.skipUpdate(version);
}
void SdkManagerShellFacade::stopUpdate() {
    sdk_.stopUpdate();
}
// The installer's answer is passed back as it came; false is also what the role's default gives.
bool SdkManagerShellFacade::installUpdateWithFile(const QString& path) {
    return sdk_.installUpdateWithFile(path);
}

}  // namespace shell
