// The sign-in window on a real X server under a window manager: this suite's
// own Xvfb with openbox, a private session bus and the accessibility bus on
// it. The parent test arranges the display and runs the checks in a child
// process of this executable on Qt's xcb platform, which measures its
// windows with xwininfo (the sign-in window centred over the main window,
// its top 80 points below the main window's top, also after the main window
// was miniaturised and restored), probes the screen's picture at known
// pixels (the white panel, the grey main window) and reads the windows'
// texts back through AT-SPI (pyatspi).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/appkitqt/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "testsupport/DesktopServices.h"
#include "ui/shell/windows/LoginWindowController.h"
#include "ui/shell/windows/MainWindowView.h"
#include "ui/state/DataManager.h"

namespace {

constexpr const char* kStatusText = "The system was unable to connect to the network. Try again.";

bool settle(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string run(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int code = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return output;
}

// xwininfo's absolute upper-left corner and size of a window (y downwards).
QRect measured(WId id) {
    const std::string info = run("xwininfo -id " + std::to_string(id));
    const auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                 field("Height:"));
}

QColor screenPixel(int x, int y) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, x, y, 1, 1).toImage().pixelColor(0, 0);
}

struct MainShell : state::StateShellRole {
    QWidget* window() const override { return main; }
    QWidget* main = nullptr;
};

// Tells the state singleton of the main window's miniaturising, as the
// window's delegate does.
class MiniaturizeWatch : public QObject {
public:
    MiniaturizeWatch(state::DataManager& data, ak::Window& window) : data_(data), window_(window) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::WindowStateChange)
            data_.handleWindowMiniaturizedToggle(&window_, window_.isMinimized());
        return QObject::eventFilter(watched, event);
    }

private:
    state::DataManager& data_;
    ak::Window& window_;
};

// The child's half, on the xcb platform. Disabled in the ordinary run.
TEST(DISABLED_SignInWindowOnX11, PlacedPaintedAndReadable) {
    QTemporaryDir folder;
    fnd::UserDefaults defaults(QStringLiteral("korvanta"), folder.filePath("config"));
    state::DataManager data(defaults, folder.filePath("keychain"));
    ak::Window main;
    main.setWindowTitle(QStringLiteral("Korvanta"));
    main.setMinSize(QSizeF(320, 480));
    main.setFrame(QRectF(200, 100, 900, 600));
    MainShell shell;
    shell.main = &main;
    data.setShellRole(&shell);
    shell::MainWindowView view(&main, data, defaults);
    view.resize(main.size());
    view.awakeFromNib();
    view.initialize();
    shell::LoginWindowController login(data, defaults);
    login.window().setWindowTitle(QStringLiteral("Sign In"));
    login.setMainWindow(&main);
    login.awakeFromNib();
    MiniaturizeWatch watch(data, main);
    main.show();
    ASSERT_TRUE(
        settle([&] { return main.windowHandle() != nullptr && main.windowHandle()->isExposed(); }));
    data.zunCoreReady = true;  // the window shows itself at once
    ASSERT_TRUE(settle(
        [&] { return login.window().isVisible() && login.window().windowHandle()->isExposed(); }));

    const auto placed = [&] {
        const QRect m = measured(main.winId());
        const QRect s = measured(login.window().winId());
        return m.width() > 0 && s.width() > 0 && std::abs(s.y() - (m.y() + 80)) <= 1 &&
               std::abs((s.x() + s.width() / 2) - (m.x() + m.width() / 2)) <= 1;
    };
    const auto describe = [&] {
        std::ostringstream text;
        const QRect m = measured(main.winId());
        const QRect s = measured(login.window().winId());
        text << "main " << m.x() << "," << m.y() << " " << m.width() << "x" << m.height()
             << "; sign-in " << s.x() << "," << s.y() << " " << s.width() << "x" << s.height();
        return text.str();
    };
    EXPECT_TRUE(settle(placed, 5000)) << describe();

    // Pictures: the panel white, the main window grey beside it.
    const QRect m = measured(main.winId());
    const QRect s = measured(login.window().winId());
    EXPECT_TRUE(settle(
        [&] { return screenPixel(s.x() + 4, s.bottom() - 4) == QColor(255, 255, 255); }, 3000))
        << "sign-in panel " << screenPixel(s.x() + 4, s.bottom() - 4).name().toStdString();
    EXPECT_EQ(screenPixel(m.x() + 10, m.y() + m.height() / 2), QColor(128, 128, 128))
        << "main window " << screenPixel(m.x() + 10, m.y() + m.height() / 2).name().toStdString();

    // Miniaturised and restored: re-attached at the same place.
    main.miniaturize();
    EXPECT_TRUE(settle([&] { return data.miniaturizedApp.get(); }));
    main.deminiaturize();
    EXPECT_TRUE(
        settle([&] { return !data.miniaturizedApp.get() && main.windowHandle()->isExposed(); }));
    EXPECT_TRUE(settle([&] { return login.window().isVisible() && placed(); }, 5000)) << describe();

    // The texts through the accessibility bus. The main window was mapped
    // before Qt's bridge had joined the bus, so it is mapped again.
    main.hide();
    main.show();
    ASSERT_TRUE(settle([&] { return main.windowHandle()->isExposed(); }));
    data.zunAuthStatus = 13;
    ASSERT_EQ(login.outlets().statusLabel->text(), kStatusText);
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(UNI_TEST_SOURCE_DIR "/data/read-texts.py")});
    ASSERT_TRUE(settle([&] { return reader.state() == QProcess::NotRunning; }, 40000));
    const QString texts = QString::fromUtf8(reader.readAllStandardOutput());
    const QString errors = QString::fromUtf8(reader.readAllStandardError());
    EXPECT_TRUE(texts.contains(QString::fromUtf8(kStatusText)))
        << texts.toStdString() << errors.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Sign In"))) << texts.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Korvanta"))) << texts.toStdString();
    data.setShellRole(nullptr);
}

TEST(SignInWindowUnderOpenbox, PlacedPaintedAndReadable) {
    for (const char* program : {"Xvfb", "openbox", "xwininfo", "xprop", "dbus-daemon"})
        ASSERT_FALSE(findProgram(program).empty())
            << program << " missing (scripts/install-deps.sh)";
    ASSERT_EQ(access("/usr/libexec/at-spi-bus-launcher", X_OK), 0) << "at-spi2-core missing";
    ScratchFolder folder;
    XvfbServer display;
    ASSERT_TRUE(display.start("1400x900x24"));
    DbusSessionBus bus;
    ASSERT_TRUE(bus.start());
    ChildProcess accessibility;
    ASSERT_TRUE(accessibility.start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                    folder / "at-spi.log"));
    ChildProcess openbox;
    ASSERT_TRUE(openbox.start({"openbox", "--sm-disable"}, folder / "openbox.log"));
    // openbox is ready once it names itself on the root window.
    ASSERT_TRUE(desktop_services::waitUntil(
        [&] {
            return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
        },
        10000));

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = platform != nullptr ? platform : "";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ChildProcess checks;
    const std::string log = folder / "checks.log";
    const bool started = checks.start(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_SignInWindowOnX11.*"},
        log);
    unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    if (platform == nullptr) {
        unsetenv("QT_QPA_PLATFORM");
    } else {
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    }
    ASSERT_TRUE(started);
    const int status = checks.wait(120000);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
