/*
 * Lets the shell's windows talk to the real facade through ShellFacadeRole, so they need not know
 * its type.
 */
#pragma once

#include "ui/shell/windows/ShellRoles.h"

namespace bridge {
class SdkManager;
}

namespace shell {

// The facade role over the real facade: its flags, URLs and update commands.
class SdkManagerShellFacade : public ShellFacadeRole {
public:
    // Only the reference is stored, so the manager must outlive this object and every window role
    // pointer that leads here.
    explicit SdkManagerShellFacade(bridge::SdkManager& sdk) : sdk_(sdk) {}
    fnd::ObservableObject* observable() override;
    bool supportsContextualAutoResize() const override;
    bool onpremMode() const override;
    bool serverRequired() const override;
    bool supportsSSO() const override;
    bool supportsVoicePlusCallingMeetingsOnly() const override;
    std::optional<QUrl> makeURL(const QString& text, const QString& label) const override;
    void startUpdate() override;
    void remindUpdateLater() override;
    void skipUpdate(const QString& version) override;
    void stopUpdate() override;
    bool installUpdateWithFile(const QString& path) override;

private:
    // Not owned; being a reference, it can neither be null nor be pointed at another manager
    // later.
    bridge::SdkManager& sdk_;
};

}  // namespace shell
