// The program itself: its desktop entry as the desktop reads it, a second
// start that hands its URL to the running instance and ends before any core
// starts, and a first start that serves later starts and quits on SIGTERM
// through the quit sequence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include "testsupport/ChildProcess.h"
#include "ui/app/SingleInstance.h"

namespace {

// A scratch home with its own XDG folders for one run of the program.
struct ScratchHome {
    // Deleted with its contents when the struct goes, so the tests declare it before the processes
    // that use it; those are then destroyed first.
    QTemporaryDir root;
    // Only builds the name; nothing is created on disk.
    QString path(const QString& name) const { return root.path() + u'/' + name; }
    // Besides returning the variables it creates the five folders, so a test calls it before it
    // uses any of them. A second call finds the folders there and leaves their contents alone.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"data", "config", "state", "cache", "runtime"}) {
            QDir().mkpath(path(name));
        }
        ::chmod(path("runtime").toLocal8Bit().constData(), 0700);
        env.insert("HOME", root.path());
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_STATE_HOME", path("state"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        // The offscreen platform needs no display, so these tests run without an X server.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A value inherited from the caller's shell must not reach the started program.
        env.remove("UNI_RESOURCE_DIR");
        return env;
    }
};

// The condition is checked before the time, so it is tried at least once. Events of this process
// run between the checks, which also lets objects living in the test, not just its child
// processes, make progress.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Every file under the folder whose name contains the text.
QStringList filesNamed(const QString& folder, const QString& text) {
    QStringList found;
    // QDir::System is needed to list FIFOs and sockets, which a plain file listing leaves out; a
    // search for "_fifo_" could otherwise come back empty though such a marker exists.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString next = it.next();
        // fileName() refers to the entry that next() has just moved to, so next() has to come
        // first.
        if (it.fileName().contains(text)) found << next;
    }
    return found;
}

// Joins the files in whatever order the folder lists them, so callers may only ask whether a text
// occurs. A missing folder gives empty text and a file that cannot be opened is passed over.
QByteArray allText(const QString& folder) {
    QByteArray text;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) text += file.readAll();
    }
    return text;
}

TEST(ProgramLive, DesktopEntryValidatesAndHandlesTheSchemes) {
    const QString entry = QString::fromUtf8(KORVANTA_DESKTOP_FILE);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The newlines on both sides make this match a whole line, so extra arguments after %u would
    // fail it.
    EXPECT_TRUE(text.contains("\nExec=korvanta %u\n"));
    EXPECT_TRUE(
        text.contains("\nMimeType=x-scheme-handler/korvanta;x-scheme-handler/"
                      "korvantavideo;x-scheme-handler/sip;x-scheme-handler/callto;\n"));
    // A skip leaves the test here, but the checks above have already run and their failures still
    // count.
    if (findProgram("desktop-file-validate").empty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    QProcess validate;
    validate.start("desktop-file-validate", {entry});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    // Registered in a scratch home, it is the default handler of sip:.
    if (findProgram("xdg-mime").empty()) GTEST_SKIP() << "xdg-mime is not installed";
    ScratchHome home;
    QProcessEnvironment env = home.environment();
    // Desktop entries are looked up in the applications folder under XDG_DATA_HOME, which is this
    // one in the scratch home.
    QDir().mkpath(home.path("data/applications"));
    ASSERT_TRUE(QFile::copy(entry, home.path("data/applications/korvanta.desktop")));
    for (const char* scheme : {"sip", "callto", "korvanta", "korvantavideo"}) {
        SCOPED_TRACE(scheme);
        const QString type = QStringLiteral("x-scheme-handler/") + scheme;
        QProcess set;
        // Both commands get the scratch environment, so the default is written there and the
        // user's own associations stay as they are.
        set.setProcessEnvironment(env);
        set.start("xdg-mime", {"default", "korvanta.desktop", type});
        ASSERT_TRUE(set.waitForFinished(10000));
        // A separate process reads the default back, which shows that it was stored and not merely
        // accepted.
        QProcess query;
        query.setProcessEnvironment(env);
        query.start("xdg-mime", {"query", "default", type});
        ASSERT_TRUE(query.waitForFinished(10000));
        EXPECT_EQ(query.readAllStandardOutput().trimmed(), "korvanta.desktop");
    }
}

TEST(ProgramLive, SecondStartHandsItsUrlOverAndEndsWithoutACore) {
    ScratchHome home;
    const QProcessEnvironment env = home.environment();
    SingleInstance running(home.path("runtime"));
    QStringList received;
    running.setHandler([&](const QString& url) { received << url; });
    // The test itself plays the first instance. The claim has to succeed before the program
    // starts, or the program could become the first one and go on running.
    ASSERT_EQ(running.claim(""), SingleInstance::Claim::First);

    QProcess second;
    second.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    second.start(QString::fromUtf8(KORVANTA_PROGRAM), {"sip:bob@127.0.0.1"});
    ASSERT_TRUE(second.waitForStarted(10000));
    // waitForFinished() would block without running this process's event loop, while the instance
    // that takes the URL lives in this same thread.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    std::printf("second start ended after %lld ms\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(received, QStringList{"sip:bob@127.0.0.1"});
    // No core, no interface state: no core marker, no folder of the program.
    EXPECT_TRUE(filesNamed(home.path("runtime"), "_fifo_").isEmpty());
    EXPECT_FALSE(QDir(home.path("data/korvanta")).exists());
    EXPECT_FALSE(QDir(home.path("config/korvanta")).exists());
    EXPECT_FALSE(QDir(home.path("state/korvanta")).exists());
}

TEST(ProgramLive, FirstStartServesLaterStartsAndQuitsOnSigterm) {
    ScratchHome home;
    const QProcessEnvironment env = home.environment();
    QProcess first;
    first.setProcessEnvironment(env);
    // Standard error joins standard output, so one readAll() gives everything the program printed.
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QString::fromUtf8(KORVANTA_PROGRAM), {"hidden"});
    ASSERT_TRUE(first.waitForStarted(10000));
    const QString socket = home.path("runtime/korvanta/instance");
    // The socket first, then the launch makes the crash reports' folder.
    const QString crashes = home.path("state/korvanta/crashes");
    // Waits for both signs of a launch or for the program's end; the check after it tells the two
    // outcomes apart.
    ASSERT_TRUE(waitUntil(
        [&] {
            return (QFile::exists(socket) && QDir(crashes).exists()) ||
                   first.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAll().toStdString();
    // The crash reports' folder is made private.
    struct stat info = {};
    ASSERT_EQ(::stat(crashes.toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions: read, write and
    // enter for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QString::fromUtf8(KORVANTA_PROGRAM), {"sip:bob@127.0.0.1"});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The running instance took it (signed out: kept until a sign-in).
    QByteArray seen;
    EXPECT_TRUE(waitUntil(
        [&] {
            // readAll() removes what it returns, so the output is collected across the passes; a
            // line read in an earlier pass would otherwise be lost. The log files are read afresh
            // each time, and the text may turn up in either place.
            seen += first.readAll();
            return (seen + allText(home.path("data/korvanta")))
                .contains("launchURL=sip:bob@127.0.0.1");
        },
        10000))
        << seen.toStdString();
    // Taking over a URL must not end the instance that serves it.
    EXPECT_EQ(first.state(), QProcess::Running);

    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 45000));
    std::printf("quit %lld ms after SIGTERM\n", static_cast<long long>(timer.elapsed()));
    // What the program printed while quitting is still buffered after its exit and is fetched
    // here, before the log is searched.
    seen += first.readAll();
    // SIGTERM's default action would end the process as a crash exit in Qt's terms; a normal exit
    // shows that the program handled the signal itself.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
    EXPECT_EQ(first.exitCode(), 0) << seen.toStdString();
    const QByteArray log = seen + allText(home.path("data/korvanta"));
    EXPECT_TRUE(log.contains("terminateConfirmed")) << log.toStdString();
    EXPECT_TRUE(log.contains("numTotalCalls=0"));
    EXPECT_TRUE(log.contains("-[AppDelegate startCrashReporting] identifier="))
        << log.toStdString();
    EXPECT_TRUE(log.contains("submission=off"));
    // The socket is gone with the instance.
    EXPECT_FALSE(QFile::exists(socket));
}

}  // namespace
