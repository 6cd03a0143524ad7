#pragma once

#include "ui/bridge/facade/SdkRoles.h"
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
    bool supportsPresentToView() const override;

private:
    bridge::SdkManager& sdk_;
};

// The state's answers to the facade: the guest's account, the sign-in
// window's status value, and the signed-in flag the facade follows.
class StateForFacade : public bridge::SdkStateRole {
public:
    explicit StateForFacade(DataManager& data) : data_(data) {}
    fnd::ObservableObject* observedState() override { return &data_; }
    bool zunGuest() const override { return data_.zunGuest.get(); }
    QString zunGuestServer() const override { return data_.zunGuestServer.get(); }
    QString createUUID() const override { return DataManager::createUUID(); }
    void setZunAuthStatus(int status) override { data_.zunAuthStatus = status; }
    bool zunAuthenticated() const override { return data_.zunAuthenticated.get(); }
    bool activeApp() const override { return data_.activeApp.get(); }

private:
    DataManager& data_;
};

}  // namespace state
