// The program on a desktop: under the suite's own Xvfb with openbox, the
// started program's main window is the active one, its launch finds itself
// frontmost through the window manager's _NET_ACTIVE_WINDOW and _NET_WM_PID,
// and SIGTERM ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "testsupport/ChildProcess.h"
#include "testsupport/DesktopServices.h"

namespace {

// Starts an X server, a window manager and then the program, each step waiting until the one
// before it is usable, and compares the program's own log with what xprop reports from outside.
// All the child processes share one environment, which ties them to the same display and scratch
// home. waitFor polls a condition while Qt events run, and run() gives the output of one short
// command.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        // QProcess notices a child's exit through events, so without this pass a condition on
        // state() might not change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QByteArray run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // The result is not looked at: a command that fails to start or times out gives empty or
    // partial output, and the callers judge the text.
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

TEST(ProgramDesktop, LaunchFindsItselfFrontmostUnderTheWindowManager) {
    for (const char* program : {"Xvfb", "openbox", "xprop"}) {
        if (findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start());
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"data", "config", "state", "cache", "runtime"}) {
        QDir().mkpath(home.filePath(name));
    }
    ::chmod(home.filePath("runtime").toLocal8Bit().constData(), 0700);
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_STATE_HOME", home.filePath("state"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    // The XDG rules ask for a runtime folder that only its owner can enter, hence the mode 0700
    // set above.
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("DISPLAY", QString::fromStdString(xvfb.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("UNI_RESOURCE_DIR");

    QProcess openbox;
    openbox.setProcessEnvironment(env);
    openbox.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(openbox.waitForStarted(10000));
    // A started process does not manage windows yet. The root window's property appears once the
    // window manager has taken over, and only then does xprop print a window id.
    ASSERT_TRUE(waitFor(
        [&] {
            return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, env).contains("window id");
        },
        10000));

    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QString::fromUtf8(KORVANTA_PROGRAM), QStringList{});
    ASSERT_TRUE(client.waitForStarted(10000));
    const QString log = home.filePath("data/korvanta/console.log");
    // Gives empty bytes while the log does not exist, so polling can begin before the program has
    // created it.
    auto logText = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // An early exit ends the wait too, so a failed launch does not cost the full 30 seconds; the
    // log checks below then decide.
    ASSERT_TRUE(waitFor(
        [&] { return logText().contains("active? ") || client.state() != QProcess::Running; },
        30000))
        << client.readAll().toStdString();
    const QByteArray text = logText();
    EXPECT_TRUE(text.contains("activeApp=korvanta\n")) << text.right(3000).toStdString();
    EXPECT_TRUE(text.contains("ourself=korvanta\n"));
    EXPECT_TRUE(text.contains("active? 1\n"));
    // The window manager names the program's window as the active one.
    const QByteArray active = run("xprop", {"-root", "_NET_ACTIVE_WINDOW"}, env);
    // From "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x600007" the part after '#' is " 0x600007";
    // trimmed and cut at the first comma, it leaves "0x600007".
    const QString id = QString::fromLatin1(active).section(u'#', 1).trimmed().section(u',', 0, 0);
    ASSERT_FALSE(id.isEmpty()) << active.toStdString();
    EXPECT_TRUE(run("xprop", {"-id", id, "_NET_WM_PID"}, env)
                    .contains(QByteArray::number(client.processId())));

    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return client.state() == QProcess::NotRunning; }, 45000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAll().toStdString();
    openbox.terminate();
    openbox.waitForFinished(5000);
}

}  // namespace
