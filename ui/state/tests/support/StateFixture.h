#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>

#include "platform/foundation/UserDefaults.h"
#include "ui/state/DataManager.h"

// A state object of its own for each test: user defaults and a keychain
// folder in a temporary folder, and roles the test sets.
namespace state_test {

inline bool runEventsUntil(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class FakeShell : public state::StateShellRole {
public:
    QWidget* window() const override { return window_; }
    void showDevicesPreferencePanel() override { ++devicePanels; }
    QWidget* window_ = nullptr;
    int devicePanels = 0;
};

class FakeCalls : public state::StateCallsRole {
public:
    bool lineConnected() const override { return connected; }
    bool connected = false;
};

// A call manager the state follows: its "lineConnected" and "hasVideo"
// notify as the real one's do.
class ObservedCalls : public fnd::ObservableObject,
                      public state::StateCallsRole,
                      public state::StateCallMediaRole {
public:
    bool lineConnected() const override { return connected.get(); }
    bool hasVideo() const override { return video.get(); }
    fnd::Observable<bool> connected{this, "lineConnected", false};
    fnd::Observable<bool> video{this, "hasVideo", false};
};

struct StateObjects {
    QTemporaryDir folder;
    std::unique_ptr<fnd::UserDefaults> defaults;
    std::unique_ptr<state::DataManager> data;
    FakeShell shell;
    FakeCalls calls;

    StateObjects() {
        defaults = std::make_unique<fnd::UserDefaults>(QStringLiteral("korvanta"),
                                                       folder.filePath(QStringLiteral("config")));
        data = std::make_unique<state::DataManager>(*defaults,
                                                    folder.filePath(QStringLiteral("keychain")));
        data->setShellRole(&shell);
        data->setCallsRole(&calls);
    }
    void setUser(const QString& user) { defaults->setValue(QStringLiteral("zunUsername"), user); }
};

}  // namespace state_test
