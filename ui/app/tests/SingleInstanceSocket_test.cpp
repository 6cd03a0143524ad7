// The single-instance socket in this process: its private folder and
// socket, a second start's URL handed over, oversized, silent and foreign
// peers refused, and a socket left by a crashed instance taken over.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <future>

#include "ui/app/LaunchMessage.h"
#include "ui/app/SingleInstance.h"

namespace {

mode_t modeOf(const QString& path) {
    struct stat info = {};
    return ::lstat(path.toLocal8Bit().constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Hands the message over on another thread while this one runs the loop.
int handOverWhileServing(const QString& path, const QByteArray& message, int timeoutMs = 3000) {
    auto answer = std::async(std::launch::async,
                             [&] { return SingleInstance::handOver(path, message, timeoutMs); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return answer.get();
}

TEST(SingleInstanceSocket, SecondStartHandsItsUrlToThePrivateSocket) {
    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    QStringList received;
    first.setHandler([&](const QString& url) { received << url; });
    QString error;
    ASSERT_EQ(first.claim("", &error), SingleInstance::Claim::First) << error.toStdString();
    EXPECT_EQ(first.socketPath(), runtime.path() + "/korvanta/instance");
    EXPECT_EQ(modeOf(runtime.path() + "/korvanta"), 0700u);
    EXPECT_EQ(modeOf(first.socketPath()), 0600u);

    EXPECT_EQ(handOverWhileServing(first.socketPath(), "sip:bob@127.0.0.1\n"),
              SingleInstance::ACCEPTED);
    EXPECT_EQ(handOverWhileServing(first.socketPath(), "\n"), SingleInstance::ACCEPTED);
    EXPECT_EQ(received, (QStringList{"sip:bob@127.0.0.1", ""}));

    // More than a message's bound, a broken one: refused, nothing handed on.
    EXPECT_EQ(handOverWhileServing(first.socketPath(), QByteArray(launch::MAX_BYTES + 10, 'a')),
              SingleInstance::REFUSED);
    EXPECT_EQ(handOverWhileServing(first.socketPath(), "sip:\xff\n"), SingleInstance::REFUSED);
    EXPECT_EQ(received.size(), 2);
    EXPECT_EQ(first.clients(), 0u);

    // Through claim, as a second start makes it: handed over.
    SingleInstance second(runtime.path());
    auto claimed = std::async(std::launch::async, [&] { return second.claim("callto:alice"); });
    while (claimed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(claimed.get(), SingleInstance::Claim::HandedOver);
    EXPECT_EQ(received.last(), "callto:alice");
}

TEST(SingleInstanceSocket, SilentPeerIsDroppedAfterTheReadBound) {
    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    int handled = 0;
    first.setHandler([&](const QString&) { ++handled; });
    ASSERT_EQ(first.claim(""), SingleInstance::Claim::First);
    // A partial line and then nothing: answered REFUSED at the bound.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(handOverWhileServing(first.socketPath(), "sip:never-ended", 5000),
              SingleInstance::REFUSED);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(SingleInstance::READ_TIMEOUT_MS - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(SingleInstance::READ_TIMEOUT_MS + 2000));
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(first.clients(), 0u);
}

TEST(SingleInstanceSocket, LeftoverSocketIsTakenOverAndPrivacyIsChecked) {
    QTemporaryDir runtime;
    const QString folder = SingleInstance::privateFolder(runtime.path());
    ASSERT_FALSE(folder.isEmpty());
    // A socket file nobody listens on, as a crashed instance leaves it.
    const QByteArray path = (folder + "/instance").toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    EXPECT_EQ(SingleInstance::handOver(folder + "/instance", "\n", 500), 0);
    SingleInstance first(runtime.path());
    EXPECT_EQ(first.claim(""), SingleInstance::Claim::First);

    // A folder made open to others is made private again; a file in its
    // place, or a link to another folder, is not used.
    QTemporaryDir other;
    ::chmod(folder.toLocal8Bit().constData(), 0755);
    EXPECT_EQ(SingleInstance::privateFolder(runtime.path()), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    QTemporaryDir planted;
    ASSERT_EQ(::symlink(other.path().toLocal8Bit().constData(),
                        (planted.path() + "/korvanta").toLocal8Bit().constData()),
              0);
    QString error;
    EXPECT_TRUE(SingleInstance::privateFolder(planted.path(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    SingleInstance unguarded(planted.path());
    EXPECT_EQ(unguarded.claim("sip:x"), SingleInstance::Claim::Unguarded);
}

TEST(SingleInstanceSocket, PeersOfAnotherUserAreRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    int handled = 0;
    first.setHandler([&](const QString&) { ++handled; });
    ASSERT_EQ(first.claim(""), SingleInstance::Claim::First);
    // The folder alone keeps others out; opened here so that the peer check
    // is what answers.
    ::chmod(runtime.path().toLocal8Bit().constData(), 0755);
    ::chmod((runtime.path() + "/korvanta").toLocal8Bit().constData(), 0755);
    ::chmod(first.socketPath().toLocal8Bit().constData(), 0777);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const QByteArray path = first.socketPath().toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
        const int answer = SingleInstance::handOver(QString::fromLocal8Bit(path),
                                                    "sip:intruder@example.com\n", 3000);
        // 0: could not connect; -1: closed without an answer.
        _exit(answer == -1 ? 0 : answer == 0 ? 11 : 12);
    }
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: no connection, 12: answered";
    EXPECT_EQ(handled, 0);
}

}  // namespace
