/*
 * Passes sign-in and sign-out commands, and the questions about names and capabilities, straight
 * to the SdkManager held by reference, which must outlive this object. No answer is kept here, so
 * a change in the manager shows at the next call.
 */
#include "ui/state/FacadeSignInRole.h"

#include "ui/bridge/facade/SdkManager.h"

namespace state {

void FacadeSignInRole::login(const QString& password) {
    sdk_.login(password);
}

void FacadeSignInRole::ssoLogin() {
    sdk_.ssoLogin();
}

void FacadeSignInRole::logout() {
    sdk_.logout();
}

void FacadeSignInRole::determineLoginTypes() {
    sdk_.determineLoginTypes();
}

QString FacadeSignInRole::infoDisplayName() const {
    return sdk_.infoDisplayName();
}

bool FacadeSignInRole::supportsCameraOnOffButton() const {
    return sdk_.supportsCameraOnOffButton.get();
}

bool FacadeSignInRole::supportsContextualAutoResize() const {
    return sdk_.supportsContextualAutoResize.get();
}

bool FacadeSignInRole::supportsPresentToView() const {
    return sdk_.supportsPresentToView();
}

}  // namespace state
