#include "ui/app/SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <chrono>
#include <cstring>

#include "ui/app/LaunchMessage.h"
#include "ui/state/DataManager.h"

namespace {

// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
public:
    explicit FileLock(const QString& path) {
        fd_ =
            ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void logLine(const char* method, const QString& message) {
    state::DataManager::log(method, "%s", message.toUtf8().constData());
}

}  // namespace

struct SingleInstance::Client {
    std::unique_ptr<QLocalSocket> socket;
    QByteArray bytes;
    QTimer deadline;
};

SingleInstance::SingleInstance(const QString& runtimeDir) {
    folder_ = privateFolder(runtimeDir, &folderError_);
    if (!folder_.isEmpty()) socketPath_ = folder_ + u'/' + QLatin1String(SOCKET_NAME);
}

SingleInstance::~SingleInstance() {
    clients_.clear();
    retired_.clear();
    if (server_) server_->close();
}

QString SingleInstance::privateFolder(const QString& runtimeDir, QString* error) {
    QString base = runtimeDir;
    if (base.isEmpty()) base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!base.isEmpty() && base.startsWith(u'/')) {
        folder = base + u'/' + QLatin1String(FOLDER_NAME);
    } else {
        folder = QStringLiteral("/tmp/%1-%2").arg(QLatin1String(FOLDER_NAME)).arg(getuid());
    }
    const QByteArray path = folder.toLocal8Bit();
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = QStringLiteral("cannot make %1: %2").arg(folder, strerror(errno));
        return QString();
    }
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid()) {
        if (error) *error = folder + QStringLiteral(" is not a folder of this user");
        return QString();
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        if (error) *error = folder + QStringLiteral(" cannot be made private");
        return QString();
    }
    return folder;
}

int SingleInstance::handOver(const QString& path, const QByteArray& message, int timeoutMs) {
    const QByteArray target = path.toLocal8Bit();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (target.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return 0;
    std::memcpy(address.sun_path, target.constData(), static_cast<size_t>(target.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // A socket file nobody listens on (left by an instance that crashed)
    // refuses at once: this start is then the first.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype sent = 0;
    while (sent < message.size()) {
        pollfd ready = {fd, POLLOUT, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0) break;
        const ssize_t n = ::send(fd, message.constData() + sent,
                                 static_cast<size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    char answer = 0;
    int result = -1;
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0) break;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1) result = static_cast<unsigned char>(answer);
        break;
    }
    ::close(fd);
    return result;
}

SingleInstance::Claim SingleInstance::claim(const QString& url, QString* error) {
    if (folder_.isEmpty()) {
        if (error) *error = folderError_;
        return Claim::Unguarded;
    }
    const std::optional<QByteArray> message = launch::encode(url);
    // Two starts at once decide one after the other.
    FileLock lock(folder_ + u'/' + QLatin1String(LOCK_NAME));
    if (!lock.held()) {
        if (error) *error = QStringLiteral("cannot lock ") + folder_;
        return Claim::Unguarded;
    }
    const int answer = handOver(socketPath_, message.value_or(QByteArray("\n")),
                                CONNECT_TIMEOUT_MS + READ_TIMEOUT_MS);
    if (answer != 0) {
        if (answer == ACCEPTED && message) return Claim::HandedOver;
        if (error) {
            *error = answer < 0 ? QStringLiteral("the running instance did not answer")
                                : QStringLiteral("the running instance refused the URL");
        }
        return Claim::Refused;
    }
    return listen(error) ? Claim::First : Claim::Unguarded;
}

bool SingleInstance::listen(QString* error) {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(MAX_CLIENTS);
    // Nothing answered there: a socket left behind goes (the lock keeps
    // another start from listening meanwhile).
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        if (error) *error = server_->errorString();
        server_.reset();
        return false;
    }
    ::chmod(socketPath_.toLocal8Bit().constData(), 0600);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
}

bool SingleInstance::samePeerUser(QLocalSocket& socket) {
    ucred peer = {};
    socklen_t length = sizeof(peer);
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return length == sizeof(peer) && peer.uid == getuid();
}

void SingleInstance::accept() {
    while (QLocalSocket* next = server_->nextPendingConnection()) {
        std::unique_ptr<QLocalSocket> socket(next);
        socket->setParent(nullptr);
        if (!samePeerUser(*socket) || clients_.size() >= static_cast<size_t>(MAX_CLIENTS)) {
            logLine("-[SingleInstance accept]", QStringLiteral("peer refused"));
            socket->abort();
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = std::move(socket);
        Client* raw = client.get();
        raw->deadline.setSingleShot(true);
        connect(&raw->deadline, &QTimer::timeout, this, [this, raw] {
            logLine("-[SingleInstance read]", QStringLiteral("launch message timed out"));
            finish(raw->socket.get(), REFUSED);
        });
        connect(raw->socket.get(), &QLocalSocket::readyRead, this, [this, raw] { read(*raw); });
        connect(raw->socket.get(), &QLocalSocket::disconnected, this,
                [this, raw] { finish(raw->socket.get(), 0); });
        raw->deadline.start(READ_TIMEOUT_MS);
        clients_.push_back(std::move(client));
        read(*raw);
    }
}

void SingleInstance::read(Client& client) {
    // Never more than one message's worth, and never past its line end.
    while (client.socket->bytesAvailable() > 0) {
        const qint64 room = launch::MAX_BYTES - client.bytes.size();
        if (room <= 0) break;
        char c = 0;
        if (client.socket->read(&c, 1) != 1) break;
        client.bytes.append(c);
        if (c == '\n') break;
    }
    const bool complete = !client.bytes.isEmpty() && client.bytes.back() == '\n';
    if (!complete && client.bytes.size() < launch::MAX_BYTES) return;
    const std::optional<QString> url = launch::decode(client.bytes);
    QLocalSocket* socket = client.socket.get();
    finish(socket, url ? ACCEPTED : REFUSED);
    if (url && handler_) {
        handler_(*url);
    } else if (!url) {
        logLine("-[SingleInstance read]", QStringLiteral("launch message refused"));
    }
}

void SingleInstance::finish(QLocalSocket* socket, char answer) {
    auto found = std::find_if(clients_.begin(), clients_.end(), [socket](const auto& client) {
        return client->socket.get() == socket;
    });
    if (found == clients_.end()) return;
    std::unique_ptr<Client> client = std::move(*found);
    clients_.erase(found);
    client->deadline.stop();
    QObject::disconnect(client->socket.get(), nullptr, this, nullptr);
    if (answer != 0 && client->socket->state() == QLocalSocket::ConnectedState) {
        client->socket->write(&answer, 1);
        client->socket->waitForBytesWritten(100);
        client->socket->disconnectFromServer();
    }
    // Deleted on the main loop: this may run inside a signal of the socket
    // or of the timer.
    client->socket.release()->deleteLater();
    retired_.push_back(std::move(client));
    QMetaObject::invokeMethod(
        this, [this] { retired_.clear(); }, Qt::QueuedConnection);
}
