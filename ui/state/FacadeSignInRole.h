#pragma once

#include "ui/state/DataManager.h"

namespace bridge {
class SdkManager;
}

namespace state {

// The facade answering the sign-in's questions and carrying its commands:
// "performAuthentication", "performSSOLogIn", "determineSupportedLogInTypes"
// and the sign-out's "quit" with the fresh core after it.
class FacadeSignInRole : public StateSignInFacadeRole {
public:
    explicit FacadeSignInRole(bridge::SdkManager& sdk) : sdk_(sdk) {}
    void login(const QString& password) override;
    void ssoLogin() override;
    void logout() override;
    void determineLoginTypes() override;
    QString infoDisplayName() const override;
    bool supportsCameraOnOffButton() const override;
    bool supportsContextualAutoResize() const override;

private:
    bridge::SdkManager& sdk_;
};

}  // namespace state
