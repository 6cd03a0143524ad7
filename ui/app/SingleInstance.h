#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

// One running program per user: the first start listens on a local socket
// in the user's private runtime folder, and a later start hands its URL
// there (LaunchMessage) and ends before its core starts, so the core's own
// marker never sees two cores.
//
//   $XDG_RUNTIME_DIR/korvanta/         0700, this user's, a real folder
//                    instance          the socket, 0600
//                    instance.lock     held while a start decides
//
// Without $XDG_RUNTIME_DIR the folder is /tmp/korvanta-<uid>, under the same
// checks. A folder that fails them (another user's, a link, not private) is
// not used: the program then runs without a single-instance socket.
//
// The server admits peers of the same user only (SO_PEERCRED), reads at
// most launch::MAX_BYTES from each within READ_TIMEOUT_MS, serves at most
// MAX_CLIENTS at once, and answers one byte: ACCEPTED or REFUSED. Main
// thread only (the server's notifications come on the main loop).
class SingleInstance : public QObject {
public:
    static constexpr const char* FOLDER_NAME = "korvanta";
    static constexpr const char* SOCKET_NAME = "instance";
    static constexpr const char* LOCK_NAME = "instance.lock";
    static constexpr int CONNECT_TIMEOUT_MS = 1000;
    static constexpr int READ_TIMEOUT_MS = 2000;
    static constexpr int MAX_CLIENTS = 8;
    static constexpr char ACCEPTED = '1';
    static constexpr char REFUSED = '0';

    enum class Claim {
        // This start is the one instance: it listens now.
        First,
        // A running instance took the URL: this start ends.
        HandedOver,
        // A running instance answered but refused the URL, or did not
        // answer: this start ends too.
        Refused,
        // No usable folder or socket: this start runs alone, unguarded.
        Unguarded,
    };

    // Messages (URLs, empty for a plain start) go to the handler.
    using Handler = std::function<void(const QString& url)>;

    // The folder in `runtimeDir` (empty: from the environment).
    explicit SingleInstance(const QString& runtimeDir = QString());
    ~SingleInstance() override;

    // Made and checked as above; empty when unusable (the reason in error).
    static QString privateFolder(const QString& runtimeDir, QString* error = nullptr);
    const QString& socketPath() const { return socketPath_; }

    // Hands the URL to a running instance, else starts listening.
    Claim claim(const QString& url, QString* error = nullptr);
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Connects to the socket at path and hands the message over; the
    // instance's answer byte, or 0 when nothing listens there (-1 when it
    // did not answer in time).
    static int handOver(const QString& path, const QByteArray& message, int timeoutMs);

    // How many clients are being read now.
    size_t clients() const { return clients_.size(); }

private:
    struct Client;
    bool listen(QString* error);
    void accept();
    void read(Client& client);
    void finish(QLocalSocket* socket, char answer);
    static bool samePeerUser(QLocalSocket& socket);

    QString folder_;
    QString socketPath_;
    QString folderError_;
    std::unique_ptr<QLocalServer> server_;
    std::vector<std::unique_ptr<Client>> clients_;
    // Finished clients, released on the next pass of the loop.
    std::vector<std::unique_ptr<Client>> retired_;
    Handler handler_;
};
