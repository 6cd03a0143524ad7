#pragma once

#include <memory>

#include "ui/shell/app/AppDelegate.h"

class BridgeReachability;
class ProgramWindows;
class QObject;
namespace shell {
class MainWindowView;
class ShellApplicationRole;
}  // namespace shell
namespace sc {
class NetworkReachability;
}

// The program's objects behind the application delegate's roles: the call
// manager and the tone player of the state, the sign-in window (with its
// update prompt) as the delegate's sign-in controller, the main window's
// content view that drives its size states, and the default route's
// reachability. Each object is made where the delegate's start-up order
// asks for it (the managers in createManagers, the sign-in window among the
// dialogs, the main window view's observations after the managers). The
// reachability answers the bridge's reachability role from its start.
//
// Main thread only; made before the delegate's launch and kept until the
// delegate has gone.
class ShellWiring {
public:
    explicit ShellWiring(ProgramWindows& windows);
    ~ShellWiring();
    ShellWiring(const ShellWiring&) = delete;
    ShellWiring& operator=(const ShellWiring&) = delete;

    // The call manager's and the tone player's makers and the sign-in
    // window's row of the controllers' table.
    void addTo(shell::AppDelegate::Seams& seams);
    // The outlets with the main window view, and the main window's
    // miniaturising reported to the state; once the delegate exists.
    void connectTo(shell::AppDelegate& delegate);

    shell::MainWindowView* mainWindowView() const { return view_; }
    // The default route's reachability; null when no route socket opened.
    sc::NetworkReachability* reachability() const { return reachability_.get(); }

private:
    class ViewOutlet;

    ProgramWindows& windows_;
    shell::MainWindowView* view_ = nullptr;
    std::unique_ptr<ViewOutlet> outlet_;
    std::unique_ptr<shell::ShellApplicationRole> application_;
    std::unique_ptr<QObject> miniaturizeFilter_;
    std::unique_ptr<sc::NetworkReachability> reachability_;
    // Goes before the reachability it reads.
    std::unique_ptr<BridgeReachability> bridgeReachability_;
};
