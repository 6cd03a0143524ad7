#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chat/xmpp/ClientOptions.h"
#include "chat/xmpp/JID.h"
#include "chat/xmpp/Stanza.h"

namespace xmpp {

class EventLoop;
class ClientSession;

// One XMPP client connection (RFC 6120/6121) over direct TCP with STARTTLS or
// over BOSH, directly or through an HTTP CONNECT proxy, run by an event loop.
//
// Threads: made, used and destroyed on the loop's thread; every signal is
// called there. The disconnected signal is called from a posted call, never
// from inside the client, so that its handler may destroy the client.
//
// Signals: connected (the session is established: authenticated, resource
// bound); disconnected (with the error, or none after disconnect());
// message, presence and IQ received. The IQ signal carries the answers
// (result or error) to the requests sent with sendIQ. Assigning an empty
// function disconnects a signal.
class Client {
public:
    // password: copied into the session and the caller's copy zeroed.
    Client(const JID& jid, std::string& password, EventLoop& loop);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The software version (XEP-0092) that the client answers with.
    void setSoftwareVersion(const std::string& name, const std::string& version,
                            const std::string& os);

    // Starts connecting; the outcome comes as a signal.
    void connect(const ClientOptions& options);
    // Ends the session (closing the stream); disconnected follows without an
    // error.
    void disconnect();

    bool isAvailable() const;
    // Whether the stream is encrypted (STARTTLS, or BOSH over https).
    bool isTLSActive() const;
    // The JID given, then the full JID the server bound.
    JID getJID() const;

    // Sends an IQ; an empty id is replaced by a new one. Answers to it come
    // through onIQReceived. The id, or empty when the stanza could not be
    // written or the client is not connected.
    std::string sendIQ(const std::shared_ptr<IQ>& iq);
    bool sendMessage(const std::shared_ptr<Message>& message);
    bool sendPresence(const std::shared_ptr<Presence>& presence);

    std::function<void()> onConnected;
    std::function<void(std::optional<ClientError>)> onDisconnected;
    std::function<void(std::shared_ptr<Message>)> onMessageReceived;
    std::function<void(std::shared_ptr<Presence>)> onPresenceReceived;
    std::function<void(std::shared_ptr<IQ>)> onIQReceived;

private:
    friend class ClientSession;
    std::unique_ptr<ClientSession> session_;
};

}  // namespace xmpp
