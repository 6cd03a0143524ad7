#include "ui/app/ProgramWindows.h"

#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "platform/foundation/Bundle.h"
#include "ui/app/FrontmostApplication.h"

ProgramWindows::ProgramWindows() : window_(std::make_unique<ak::Window>()) {
    window_->setObjectName(QStringLiteral("MainWindow"));
    window_->setWindowTitle(
        fnd::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString());
    window_->setStyleMask(ak::Window::TITLED | ak::Window::CLOSABLE | ak::Window::MINIATURIZABLE |
                          ak::Window::RESIZABLE);
    window_->setCollectionBehavior(ak::Window::FULL_SCREEN_PRIMARY);
    window_->resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(window_.get());
    content_->setObjectName(QStringLiteral("ContentView"));
    layout->addWidget(content_);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The first subview of the content view: the video, in-call and glass
    // views go into it.
    videoSuperview_ = new QWidget(content_);
    videoSuperview_->setObjectName(QStringLiteral("VideoSuperview"));
    contentLayout->addWidget(videoSuperview_);
}

ProgramWindows::~ProgramWindows() = default;

shell::AppDelegate::Outlets ProgramWindows::outlets() const {
    shell::AppDelegate::Outlets outlets;
    outlets.window = window_.get();
    outlets.contentView = content_;
    outlets.videoSuperview = videoSuperview_;
    return outlets;
}

void ProgramWindows::connectTo(shell::AppDelegate& delegate) {
    // Closing the last window quits through the sequence; Qt must not end
    // the loop by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this,
            [&delegate] { delegate.lastWindowClosed(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [&delegate](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    delegate.applicationWillBecomeActive();
                } else if (state == Qt::ApplicationInactive) {
                    delegate.applicationWillResignActive();
                }
            });
    // The desktop session ends: as confirmed as a termination signal.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [&delegate](QSessionManager&) { delegate.terminateConfirmed(); });
}

void ProgramWindows::terminate() {
    // Qt drops an exit asked while no loop runs (a termination signal read
    // during the launch's own event passes): such a request waits for the
    // main loop.
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
        return;
    }
    if (pendingExit_ != nullptr) return;
    pendingExit_ = new QTimer(this);
    pendingExit_->setInterval(TERMINATE_RETRY_MS);
    connect(pendingExit_, &QTimer::timeout, this, [this] {
        if (QThread::currentThread()->loopLevel() == 0) return;
        pendingExit_->stop();
        QCoreApplication::exit(0);
    });
    pendingExit_->start();
}

void ProgramWindows::activateIgnoringOtherApps() {
    window_->raise();
    window_->activateWindow();
}

QString ProgramWindows::frontmostApplicationName() const {
    return FrontmostApplication::name();
}

std::vector<shell::AppControllerRow> ProgramWindows::controllerRows() {
    // Each controller's code adds its maker to its row here.
    return shell::AppDelegate::controllerRows();
}
