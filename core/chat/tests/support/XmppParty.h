#pragma once

// Another XMPP client of the live suites: our own layer's client on a loop
// thread of its own, logged in over STARTTLS to 127.0.0.1 as user@localhost
// with the given resource, keeping every stanza it receives.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/xmpp/Client.h"
#include "support/XmppLiveSupport.h"

namespace xmpp_live {

constexpr int kPartyTimeoutMs = 30000;

// One client on a loop thread of its own, keeping what it receives.
class Party {
public:
    Party(const std::string& user, const std::string& caFile,
          const std::string& resource = "desk") {
        loop_.onCleanup([this] { client_.reset(); });
        loop_.run([&] {
            std::string password = "Secret-" + user;
            client_ = std::make_unique<xmpp::Client>(xmpp::JID(user + "@localhost/" + resource),
                                                     password, loop_.loop());
            client_->onConnected = [this] { connected_ = true; };
            client_->onDisconnected = [this](std::optional<xmpp::ClientError>) { ended_ = true; };
            client_->onMessageReceived = [this](xmpp::MessageRef m) { messages_.push_back(m); };
            client_->onIQReceived = [this](xmpp::IQRef iq) { iqs_.push_back(iq); };
            client_->onPresenceReceived = [this](xmpp::PresenceRef p) { presences_.push_back(p); };
            xmpp::ClientOptions options;
            options.useTLS = xmpp::ClientOptions::RequireTLS;
            options.manualHostname = "127.0.0.1";
            options.trustedCAFile = caFile;
            client_->connect(options);
        });
    }
    ~Party() {
        loop_.run([this] { client_.reset(); });
    }

    bool connected() {
        test_wait::waitFor([&] { return on([&] { return connected_ || ended_; }); },
                           kPartyTimeoutMs);
        return on([&] { return connected_; });
    }
    xmpp::JID jid() {
        return on([&] { return client_->getJID(); });
    }
    // Sends and waits for the answer (null without one).
    xmpp::IQRef request(const xmpp::IQRef& iq) {
        const std::string id = on([&] { return client_->sendIQ(iq); });
        xmpp::IQRef answer;
        test_wait::waitFor(
            [&] {
                answer = on([&]() -> xmpp::IQRef {
                    for (const xmpp::IQRef& got : iqs_) {
                        if (got->getID() == id) return got;
                    }
                    return nullptr;
                });
                return answer != nullptr;
            },
            kPartyTimeoutMs);
        return answer;
    }
    void send(const xmpp::StanzaRef& stanza) {
        on([&] {
            if (auto m = std::dynamic_pointer_cast<xmpp::Message>(stanza)) client_->sendMessage(m);
            if (auto p = std::dynamic_pointer_cast<xmpp::Presence>(stanza))
                client_->sendPresence(p);
            return 0;
        });
    }
    // The messages received so far, taken.
    std::vector<xmpp::MessageRef> takeMessages() {
        return on([&] {
            std::vector<xmpp::MessageRef> taken;
            taken.swap(messages_);
            return taken;
        });
    }

    // The first message received so far that the test takes, waiting for it
    // (null without one).
    template <typename Pred>
    xmpp::MessageRef waitMessage(Pred wanted, int timeoutMs = kPartyTimeoutMs) {
        xmpp::MessageRef found;
        test_wait::waitFor(
            [&] {
                found = on([&]() -> xmpp::MessageRef {
                    for (const xmpp::MessageRef& m : messages_) {
                        if (wanted(*m)) return m;
                    }
                    return nullptr;
                });
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    // The presences received so far from that full JID.
    std::vector<xmpp::PresenceRef> presencesFrom(const std::string& from) {
        return on([&] {
            std::vector<xmpp::PresenceRef> found;
            for (const xmpp::PresenceRef& p : presences_) {
                if (p->getFrom().toString() == from) found.push_back(p);
            }
            return found;
        });
    }

    // Whether a presence of that type came from that JID.
    bool hadPresence(const std::string& from, xmpp::Presence::Type type) {
        return on([&] {
            for (const xmpp::PresenceRef& p : presences_) {
                if (p->getFrom().toString() == from && p->getType() == type) return true;
            }
            return false;
        });
    }

private:
    template <typename F>
    auto on(F call) -> decltype(call()) {
        decltype(call()) result{};
        loop_.run([&] { result = call(); });
        return result;
    }

    xmpp_live::LoopThread loop_;
    std::unique_ptr<xmpp::Client> client_;
    bool connected_ = false;
    bool ended_ = false;
    std::vector<xmpp::MessageRef> messages_;
    std::vector<xmpp::IQRef> iqs_;
    std::vector<xmpp::PresenceRef> presences_;
};

}  // namespace xmpp_live
