#include "chat/xmpp/Client.h"

#include <gloox/client.h>
#include <gloox/connectionbosh.h>
#include <gloox/connectionlistener.h>
#include <gloox/disco.h>
#include <gloox/tag.h>

#include <algorithm>
#include <set>

#include "base/logging/UniLogger.h"
#include "chat/xmpp/EventLoop.h"
#include "chat/xmpp/detail/StanzaCodec.h"
#include "chat/xmpp/detail/Transport.h"
#include "chat/xmpp/detail/UrlParts.h"

namespace xmpp {

namespace client_session {

constexpr int kDefaultPort = 5222;
constexpr const char* kBoshDefaultPath = "/http-bind";

UniLogger* logger() {
    static UniLogger* const instance = UniLogger::getLogger("XmppClient");
    return instance;
}

void zero(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

}  // namespace client_session

const char* ClientError::name(Type type) {
    static const char* const kNames[] = {"UnknownError",
                                         "DomainNameResolveError",
                                         "ConnectionError",
                                         "ConnectionReadError",
                                         "ConnectionWriteError",
                                         "XMLError",
                                         "AuthenticationFailedError",
                                         "CompressionFailedError",
                                         "ServerVerificationFailedError",
                                         "NoSupportedAuthMechanismsError",
                                         "UnexpectedElementError",
                                         "ResourceBindError",
                                         "SessionStartError",
                                         "StreamError",
                                         "TLSError",
                                         "ProxyError",
                                         "StanzaTooLargeError",
                                         "TLSNotOfferedError"};
    const int index = static_cast<int>(type);
    return index >= 0 && index < static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))
               ? kNames[index]
               : "Invalid";
}

// gloox's client with the layer's hooks: every received element goes through
// the one reader, the bound of one unfinished element is reset per element,
// and SASL PLAIN is offered to the server only over TLS.
class GlooxClient : public gloox::Client, public gloox::ConnectionListener {
public:
    GlooxClient(ClientSession& session, const gloox::JID& jid, const std::string& password)
        : gloox::Client(jid, password), session_(session) {}

    void handleTag(gloox::Tag* tag) override;
    void handleReceivedData(const gloox::ConnectionBase* connection,
                            const std::string& data) override;
    void handleHandshakeResult(const gloox::TLSBase* base, bool success,
                               gloox::CertInfo& certinfo) override;

    void onConnect() override;
    void onDisconnect(gloox::ConnectionError error) override;
    bool onTLSConnect(const gloox::CertInfo& info) override { return info.status == gloox::CertOk; }

    // Overwrites gloox's copy of the password once it is no longer needed.
    void forgetPassword() {
        std::string& held = const_cast<std::string&>(password());
        client_session::zero(held);
    }

    bool boshMode = false;

private:
    ClientSession& session_;
};

class ClientSession {
public:
    ClientSession(Client& owner, const JID& jid, std::string& password, EventLoop& loop)
        : owner_(owner), jid_(jid), loop_(loop), alive_(std::make_shared<bool>(true)) {
        settings_ = std::make_shared<transport::Settings>();
        settings_->loop = &loop;
        settings_->verifyName = jid.getDomain();
        gloox_ = std::make_unique<GlooxClient>(*this, gloox::JID(jid.toString()), password);
        client_session::zero(password);
        gloox_->registerConnectionListener(gloox_.get());
        gloox_->disableRoster();
        settings_->onReadable = [this] { pump(); };
    }

    ~ClientSession() {
        *alive_ = false;
        gloox_->removeConnectionListener(gloox_.get());
        if (gloox_->state() != gloox::StateDisconnected) gloox_->disconnect();
        gloox_->forgetPassword();
        loop_.setIdleCall(nullptr);
    }

    void pump() {
        if (gloox_->connectionImpl() != nullptr) gloox_->recv(0);
    }

    void connect(const ClientOptions& options);
    void disconnectByUser() {
        userDisconnect_ = true;
        gloox_->disconnect();
    }

    // Deferred: the handler may destroy the client.
    void postDisconnected(std::optional<ClientError> error) {
        available_ = false;
        loop_.setIdleCall(nullptr);
        if (disconnectPosted_) return;
        disconnectPosted_ = true;
        std::weak_ptr<bool> alive = alive_;
        loop_.post([this, alive, error] {
            if (alive.expired()) return;
            if (owner_.onDisconnected) owner_.onDisconnected(error);
        });
    }

    std::optional<ClientError> errorFor(gloox::ConnectionError error) const;

    void connected() {
        available_ = true;
        gloox_->forgetPassword();
        if (gloox_->encryptionImpl() == nullptr || !gloox_->encryptionImpl()->isSecure()) {
            if (!boshOverTls_) {
                client_session::logger()->warn(
                    "XMPP session of %s is not encrypted: chat travels in clear",
                    jid_.toString().c_str());
            }
        }
        if (owner_.onConnected) owner_.onConnected();
    }

    void received(const std::shared_ptr<Stanza>& stanza, bool answer) {
        if (auto message = std::dynamic_pointer_cast<Message>(stanza)) {
            if (owner_.onMessageReceived) owner_.onMessageReceived(message);
        } else if (auto presence = std::dynamic_pointer_cast<Presence>(stanza)) {
            if (owner_.onPresenceReceived) owner_.onPresenceReceived(presence);
        } else if (auto iq = std::dynamic_pointer_cast<IQ>(stanza)) {
            if (answer && owner_.onIQReceived) owner_.onIQReceived(iq);
        }
    }

    bool takeAnswer(const std::string& id) { return pendingIDs_.erase(id) > 0; }

    bool send(const Stanza& stanza) {
        if (!available_) return false;
        gloox::Tag* tag = codec::writeStanza(stanza);
        if (tag == nullptr) {
            client_session::logger()->warn("XMPP client: a stanza could not be written");
            return false;
        }
        // Inside a BOSH body the default namespace is httpbind's: a stanza
        // not qualified by jabber:client reached the peer with its children
        // (a message's body among them) in that namespace, so the message
        // arrived without its text.
        if (gloox_->boshMode) tag->setXmlns("jabber:client");
        gloox_->send(tag);
        return true;
    }

    std::string sendIQ(const std::shared_ptr<IQ>& iq) {
        if (!available_ || !iq) return {};
        if (iq->getID().empty()) iq->setID(gloox_->getID());
        if (!send(*iq)) return {};
        pendingIDs_.insert(iq->getID());
        return iq->getID();
    }

    Client& owner_;
    JID jid_;
    EventLoop& loop_;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<transport::Settings> settings_;
    std::unique_ptr<GlooxClient> gloox_;
    std::set<std::string> pendingIDs_;
    bool available_ = false;
    bool boshOverTls_ = false;
    bool tlsRequired_ = false;
    bool userDisconnect_ = false;
    bool disconnectPosted_ = false;
};

void GlooxClient::handleTag(gloox::Tag* tag) {
    session_.settings_->pendingBytes = 0;
    std::shared_ptr<Stanza> stanza;
    bool answer = false;
    if (tag != nullptr && authed()) {
        stanza = codec::readStanza(*tag);
        if (auto iq = std::dynamic_pointer_cast<IQ>(stanza)) {
            answer = (iq->getType() == IQ::Result || iq->getType() == IQ::Error) &&
                     session_.takeAnswer(iq->getID());
        }
    }
    gloox::Client::handleTag(tag);
    if (stanza && session_.available_) session_.received(stanza, answer);
}

void GlooxClient::handleReceivedData(const gloox::ConnectionBase* connection,
                                     const std::string& data) {
    // Under BOSH every delivery is a whole body.
    if (boshMode) session_.settings_->pendingBytes = 0;
    gloox::Client::handleReceivedData(connection, data);
}

void GlooxClient::handleHandshakeResult(const gloox::TLSBase* base, bool success,
                                        gloox::CertInfo& certinfo) {
    if (success) setSASLMechanisms(gloox::SaslMechAll);
    gloox::Client::handleHandshakeResult(base, success, certinfo);
}

void GlooxClient::onConnect() {
    session_.connected();
}

void GlooxClient::onDisconnect(gloox::ConnectionError error) {
    session_.postDisconnected(session_.errorFor(error));
}

std::optional<ClientError> ClientSession::errorFor(gloox::ConnectionError error) const {
    ClientError result;
    if (settings_->oversize) {
        result.type = ClientError::StanzaTooLargeError;
        return result;
    }
    switch (error) {
        case gloox::ConnNoError:
        case gloox::ConnUserDisconnected:
            if (userDisconnect_) return std::nullopt;
            result.type = ClientError::ConnectionReadError;
            break;
        case gloox::ConnStreamError:
        case gloox::ConnStreamVersionError:
            result.type = ClientError::StreamError;
            break;
        case gloox::ConnStreamClosed:
        case gloox::ConnIoError:
            result.type = ClientError::ConnectionReadError;
            break;
        case gloox::ConnProxyAuthRequired:
        case gloox::ConnProxyAuthFailed:
        case gloox::ConnProxyNoSupportedAuth:
            result.type = ClientError::ProxyError;
            break;
        case gloox::ConnParseError:
            result.type = ClientError::XMLError;
            break;
        case gloox::ConnConnectionRefused:
        case gloox::ConnNotConnected:
            result.type =
                settings_->proxyRefused ? ClientError::ProxyError : ClientError::ConnectionError;
            break;
        case gloox::ConnDnsError:
            result.type = ClientError::DomainNameResolveError;
            break;
        case gloox::ConnNoSupportedAuth:
            result.type = ClientError::NoSupportedAuthMechanismsError;
            break;
        case gloox::ConnTlsFailed:
            result.type = settings_->certificateRefused ? ClientError::ServerVerificationFailedError
                                                        : ClientError::TLSError;
            break;
        case gloox::ConnTlsNotAvailable:
            result.type = ClientError::TLSNotOfferedError;
            break;
        case gloox::ConnCompressionFailed:
            result.type = ClientError::CompressionFailedError;
            break;
        case gloox::ConnAuthenticationFailed:
            result.type = ClientError::AuthenticationFailedError;
            break;
        default:
            result.type = ClientError::UnknownError;
            break;
    }
    if (settings_->certificateRefused) result.type = ClientError::ServerVerificationFailedError;
    return result;
}

void ClientSession::connect(const ClientOptions& options) {
    settings_->timeoutMs = options.connectTimeoutMs;
    settings_->trustedCAFile = options.trustedCAFile;
    settings_->filter = options.httpTrafficFilter;
    const std::string host =
        options.manualHostname.empty() ? jid_.getDomain() : options.manualHostname;
    const int port = options.manualPort > 0 ? options.manualPort : client_session::kDefaultPort;
    gloox_->setCompression(options.useStreamCompression);
    gloox_->setStreamManagement(options.useAcks, false);
    int mechanisms = gloox::SaslMechAll;
    if (!options.allowPLAINWithoutTLS) mechanisms &= ~gloox::SaslMechPlain;

    gloox::ConnectionBase* connection = nullptr;
    if (options.boshURL.empty()) {
        tlsRequired_ = options.useTLS == ClientOptions::RequireTLS;
        gloox_->setTls(options.useTLS == ClientOptions::NeverUseTLS  ? gloox::TLSDisabled
                       : options.useTLS == ClientOptions::RequireTLS ? gloox::TLSRequired
                                                                     : gloox::TLSOptional);
        if (options.useTLS != ClientOptions::NeverUseTLS) {
            gloox_->setEncryptionImpl(new transport::TlsSession(gloox_.get(), settings_));
        }
        connection = new transport::TcpConnection(gloox_.get(), settings_, host, port);
    } else {
        const url_parts::Parts bosh = url_parts::split(options.boshURL);
        if (!bosh.valid) {
            client_session::logger()->warn("XMPP client: BOSH URL not usable");
            postDisconnected(ClientError{ClientError::ConnectionError});
            return;
        }
        const url_parts::Parts proxy = url_parts::split(options.boshHTTPConnectProxyURL);
        if (proxy.valid) {
            settings_->proxyHost = proxy.host;
            settings_->proxyPort = proxy.port;
        }
        boshOverTls_ = bosh.secure;
        if (boshOverTls_) mechanisms = gloox::SaslMechAll;
        gloox_->setTls(gloox::TLSDisabled);
        gloox_->boshMode = true;
        gloox::ConnectionBase* stream =
            new transport::TcpConnection(nullptr, settings_, bosh.host, bosh.port);
        if (bosh.secure) {
            stream =
                new transport::TlsConnection(nullptr, stream, gloox_->logInstance(), settings_);
        }
        auto* boshConnection =
            new gloox::ConnectionBOSH(gloox_.get(), stream, gloox_->logInstance(), bosh.hostHeader,
                                      jid_.getDomain(), client_session::kDefaultPort);
        boshConnection->setPath(bosh.path.empty() ? client_session::kBoshDefaultPath : bosh.path);
        boshConnection->setMode(gloox::ConnectionBOSH::ModePersistentHTTP);
        connection = boshConnection;
        // BOSH sends its next request from its own read call.
        loop_.setIdleCall([this] { pump(); });
    }
    gloox_->setSASLMechanisms(mechanisms);
    gloox_->setConnectionImpl(connection);
    if (!gloox_->connect(false) && !disconnectPosted_) {
        postDisconnected(errorFor(gloox::ConnConnectionRefused));
    }
}

Client::Client(const JID& jid, std::string& password, EventLoop& loop)
    : session_(std::make_unique<ClientSession>(*this, jid, password, loop)) {}

Client::~Client() = default;

void Client::setSoftwareVersion(const std::string& name, const std::string& version,
                                const std::string& os) {
    session_->gloox_->disco()->setVersion(name, version, os);
}

void Client::connect(const ClientOptions& options) {
    session_->connect(options);
}

void Client::disconnect() {
    session_->disconnectByUser();
}

bool Client::isAvailable() const {
    return session_->available_;
}

bool Client::isTLSActive() const {
    gloox::TLSBase* encryption = session_->gloox_->encryptionImpl();
    return session_->boshOverTls_ || (encryption != nullptr && encryption->isSecure());
}

JID Client::getJID() const {
    if (!session_->available_) return session_->jid_;
    return JID(session_->gloox_->jid().full());
}

std::string Client::sendIQ(const std::shared_ptr<IQ>& iq) {
    return session_->sendIQ(iq);
}

bool Client::sendMessage(const std::shared_ptr<Message>& message) {
    return message && session_->send(*message);
}

bool Client::sendPresence(const std::shared_ptr<Presence>& presence) {
    return presence && session_->send(*presence);
}

}  // namespace xmpp
