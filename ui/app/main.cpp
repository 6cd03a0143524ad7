// korvanta: the desktop client. A start hands its URL to a running instance
// and ends; the first start runs the interface, its core and every URL
// handed to it later.
#include <signal.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>

#include "platform/foundation/Bundle.h"
#include "ui/app/ProgramWindows.h"
#include "ui/app/ShellWiring.h"
#include "ui/app/SignalPipe.h"
#include "ui/app/SingleInstance.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/shell/app/AppDelegate.h"
#include "ui/shell/kit/KvExtras.h"

namespace {

constexpr int ACTIVATION_WAIT_MS = 500;

struct Launch {
    QString url;
    bool hidden = false;
};

// Qt has taken its own options; what remains is the URL (the desktop's
// "%u") and the login item's "hidden".
Launch launchArguments(const QStringList& arguments) {
    Launch launch;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String(kit::KvExtras::LOGIN_HIDDEN_ARGUMENT)) {
            launch.hidden = true;
        } else if (launch.url.isEmpty() && !argument.startsWith(u'-')) {
            launch.url = argument;
        }
    }
    return launch;
}

// The build's resources when neither the environment nor an installed
// folder gives them.
void useBuildResources() {
    if (!qEnvironmentVariableIsEmpty(fnd::Bundle::RESOURCE_DIR_VARIABLE)) return;
    if (QDir(fnd::Bundle::defaultResourcePath(QCoreApplication::applicationName())).exists()) {
        return;
    }
    qputenv(fnd::Bundle::RESOURCE_DIR_VARIABLE, QByteArray(KORVANTA_BUILD_RESOURCE_DIR));
}

}  // namespace

// In the sanitizers' builds: the xcb platform's D-Bus connection keeps a
// buffer that libdbus frees only at its own shutdown, which Qt does not
// call; leaks inside libdbus alone are taken off the report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    const Launch launch = launchArguments(QCoreApplication::arguments());
    QTextStream err(stderr);

    SingleInstance instance;
    QString why;
    switch (instance.claim(launch.url, &why)) {
        case SingleInstance::Claim::HandedOver:
            return 0;
        case SingleInstance::Claim::Refused:
            err << "korvanta: " << why << Qt::endl;
            return 1;
        case SingleInstance::Claim::Unguarded:
            err << "korvanta: running without the single-instance socket: " << why << Qt::endl;
            break;
        case SingleInstance::Claim::First:
            break;
    }
    useBuildResources();

    ProgramWindows windows;
    shell::AppDelegate::Seams seams;
    seams.application = &windows;
    seams.controllers = ProgramWindows::controllerRows();
    ShellWiring wiring(windows);
    wiring.addTo(seams);
    auto delegate = std::make_unique<shell::AppDelegate>(std::move(seams));
    delegate->setOutlets(windows.outlets());
    wiring.connectTo(*delegate);
    windows.connectTo(*delegate);
    SignalPipe termination({SIGTERM}, [&delegate](int) { delegate->terminateConfirmed(); });
    instance.setHandler([&delegate, &windows](const QString& url) {
        if (url.isEmpty()) {
            windows.mainWindow().show();
            windows.activateIgnoringOtherApps();
        } else {
            delegate->handleGetURLEvent(url);
        }
    });

    if (!launch.hidden) {
        // The window manager maps and activates the window before the launch
        // ends, as a started application is frontmost when it asks (bounded:
        // a desktop that activates nothing costs this much once).
        windows.mainWindow().show();
        QElapsedTimer waited;
        waited.start();
        while (!windows.mainWindow().isActiveWindow() && waited.elapsed() < ACTIVATION_WAIT_MS) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    delegate->applicationDidFinishLaunching();
    if (!launch.url.isEmpty()) delegate->handleGetURLEvent(launch.url);
    const int status = QApplication::exec();

    // The core stops (bounded) before the objects that listen to it go.
    bridge::TaveshSDK::uninitSDK();
    delegate.reset();
    return status;
}
