#pragma once

#include <QtCore/QString>

namespace kit {

// What the kit asks of the interface's state singleton and tone player: the
// refusal beep (`bonk`), the interface's log line (`log:withArgs:`) and the
// count of open popovers (`anyPopovers`). The state singleton implements it
// and installs itself; until then (and in tests that record) the default
// host writes the log line through the foundation's UiLog, counts the beeps
// and keeps the count itself.
//
// Main thread only.
class KitHost {
public:
    virtual ~KitHost() = default;

    virtual void bonk() = 0;
    // The calling method's name, then the message.
    virtual void log(const char* method, const QString& message) = 0;
    virtual int anyPopovers() const = 0;
    virtual void setAnyPopovers(int count) = 0;

    // The installed host, else the default one.
    static KitHost& current();
    // Installs a host (null: the default again); returns the one it replaces.
    static KitHost* install(KitHost* host);
};

// The default host, also a recorder for tests.
class DefaultKitHost : public KitHost {
public:
    void bonk() override { ++bonks_; }
    void log(const char* method, const QString& message) override;
    int anyPopovers() const override { return popovers_; }
    void setAnyPopovers(int count) override { popovers_ = count; }
    int bonks() const { return bonks_; }

private:
    int bonks_ = 0;
    int popovers_ = 0;
};

}  // namespace kit
