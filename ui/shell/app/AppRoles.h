#pragma once

#include <QtCore/QString>

#include "ui/state/DataManager.h"

class QWidget;

namespace bridge {
class SdkCallsRole;
}

// What the application delegate asks of the objects it starts and of the
// windows and controllers around it, one narrow role each. Objects built
// later implement theirs; until one is given, its default answers like a
// message to nobody (NO, zero, empty, nothing done), so the delegate runs,
// and is tested, without them. Main thread only.
namespace shell {

// The call manager (`ConfMan`): the state's two call roles plus what the
// launch, the URLs and the quit sequence use.
class AppCallsRole : public state::StateCallsRole, public state::StateSignInCallsRole {
public:
    // Call lists and call notifications; second of the four managers.
    virtual void initialize() {}
    virtual int numConnectedCalls() const { return 0; }
    virtual int numTotalCalls() const { return 0; }
    // The last call went out with the dialled type "presentTo".
    virtual bool isLastDialedTypePresentTo() const { return false; }
    // Derives the dial string and places a video call (a beep without one).
    virtual void dialURL(const QString& /*url*/) {}
    // The dial string of a URL text; null when it has none.
    virtual QString dialStringFromURL(const QString& /*url*/) const { return QString(); }
    // What the facade asks of it; none: the facade's default.
    virtual bridge::SdkCallsRole* facadeCallsRole() { return nullptr; }
};

// The tone player (`SoundManager`): its players, prepared last of the four.
class AppToneRole : public state::StateToneRole {
public:
    virtual void initialize() {}
};

// The long-lived view and window controllers, as the delegate drives them.
// Each controller overrides what it has.
class AppController {
public:
    virtual ~AppController() = default;
    // A view controller puts its view into the given view.
    virtual void addToSuperview(QWidget* /*view*/) {}
    // A window controller loads its window.
    virtual void loadWindow() {}
    // The call-ended panel: the application quits (rating submitted, closed).
    virtual void quitting() {}
    // The video view: the camera preview goes.
    virtual void destroyCaptureSession() {}
    // The video view: the local preview stopped (YES) or restarted.
    virtual void muteVideo(bool /*muted*/) {}
    // The contacts panel: its chat is shown.
    virtual bool isChatVisible() const { return false; }
    // The chat session view: its view is in a window.
    virtual bool viewInWindow() const { return false; }
    // The debug console and audio analyzer: show or hide.
    virtual void toggle() {}
    // The statistics windows.
    virtual void showCallStats() {}
    // The sign-in window: the user cancelled the sign-in.
    virtual bool loginCanceled() const { return false; }
    // The outgoing-call window: it shows a failed call.
    virtual bool hasFailedCall() const { return false; }
    // The contacts panel: selects a chat conversation.
    virtual void selectChatSession(const QString& /*session*/) {}
};

// The outlets of the main window's interface file: the menu bar and
// toolbar, the view that drives the main window's size states, the chat
// side panel, and the preferences window.
class AppMainMenuRole {
public:
    virtual ~AppMainMenuRole() = default;
    virtual void initialize() {}
};

class AppMainWindowViewRole {
public:
    virtual ~AppMainWindowViewRole() = default;
    virtual void initialize() {}
};

class AppChatContainerRole {
public:
    virtual ~AppChatContainerRole() = default;
    virtual void setChatSessionViewController(AppController* /*controller*/) {}
    virtual bool isHidden() const { return true; }
};

class AppPreferencesRole {
public:
    virtual ~AppPreferencesRole() = default;
    virtual void close() {}
};

// The running application and its desktop session.
class AppApplicationRole {
public:
    virtual ~AppApplicationRole() = default;
    // Ends the event loop (the delegate already agreed).
    virtual void terminate() {}
    virtual void activateIgnoringOtherApps() {}
    // The program whose window is active on the desktop; empty when unknown.
    virtual QString frontmostApplicationName() const { return QString(); }
    virtual void setDockBadge(const QString& /*label*/) {}
};

// The login item of the desktop session.
class AppLoginItemRole {
public:
    virtual ~AppLoginItemRole() = default;
    virtual bool launchAtLogin() const = 0;
    virtual void setLaunchAtLogin(bool on) = 0;
};

}  // namespace shell
