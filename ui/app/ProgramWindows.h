#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>

#include "platform/appkitqt/Window.h"
#include "ui/shell/app/AppDelegate.h"

class QTimer;

// The program's side of the application delegate: the main window as its
// interface file lays it out (the window, its content view and the view the
// video views go into), the running QApplication behind the delegate's
// application role, and the application's notifications passed on to it:
// activation, the last window's close and the end of the session.
//
// Main thread only.
class ProgramWindows : public QObject, public shell::AppApplicationRole {
public:
    // The main window's size before its views set one.
    static constexpr int DEFAULT_WIDTH = 960;
    static constexpr int DEFAULT_HEIGHT = 600;
    // How often a termination asked before the main loop runs looks for it.
    static constexpr int TERMINATE_RETRY_MS = 10;

    ProgramWindows();
    ~ProgramWindows() override;

    // The outlets for the delegate; the menu, window view and chat panel
    // roles come with their own code.
    shell::AppDelegate::Outlets outlets() const;
    ak::Window& mainWindow() { return *window_; }

    // Follows the application's notifications into the delegate.
    void connectTo(shell::AppDelegate& delegate);

    // AppApplicationRole. A termination asked before the main loop runs
    // ends that loop as soon as it runs.
    void terminate() override;
    void activateIgnoringOtherApps() override;
    QString frontmostApplicationName() const override;

    // The controllers' table of this program: the delegate's rows, with a
    // maker for each controller built so far.
    static std::vector<shell::AppControllerRow> controllerRows();

private:
    std::unique_ptr<ak::Window> window_;
    QWidget* content_ = nullptr;
    QWidget* videoSuperview_ = nullptr;
    QTimer* pendingExit_ = nullptr;
};
