#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/xmpp/JID.h"
#include "chat/xmpp/Payload.h"

namespace xmpp {

// A stanza (RFC 6120 section 8): addresses, id and the payloads the layer
// read from it, in document order. Messages, presences and IQs add their own
// fields. Values: made by the reader or by the caller, then passed around as
// shared pointers and no longer changed.
class Stanza {
public:
    virtual ~Stanza() = default;

    const JID& getFrom() const { return from_; }
    void setFrom(const JID& from) { from_ = from; }
    const JID& getTo() const { return to_; }
    void setTo(const JID& to) { to_ = to; }
    const std::string& getID() const { return id_; }
    void setID(const std::string& id) { id_ = id; }

    const std::vector<PayloadRef>& getPayloads() const { return payloads_; }
    void addPayload(PayloadRef payload) {
        if (payload) payloads_.push_back(std::move(payload));
    }

    // The first payload of that kind, or null.
    template <typename T>
    std::shared_ptr<T> getPayload() const {
        for (const PayloadRef& payload : payloads_) {
            if (auto typed = std::dynamic_pointer_cast<T>(payload)) return typed;
        }
        return nullptr;
    }
    template <typename T>
    std::vector<std::shared_ptr<T>> getPayloads() const {
        std::vector<std::shared_ptr<T>> found;
        for (const PayloadRef& payload : payloads_) {
            if (auto typed = std::dynamic_pointer_cast<T>(payload)) found.push_back(typed);
        }
        return found;
    }

private:
    JID from_;
    JID to_;
    std::string id_;
    std::vector<PayloadRef> payloads_;
};

class Message : public Stanza {
public:
    enum Type { Normal, Chat, Groupchat, Headline, Error };

    Type getType() const { return type_; }
    void setType(Type type) { type_ = type; }
    // The body; none when the stanza has no body element.
    const std::optional<std::string>& getBody() const { return body_; }
    void setBody(const std::string& body) { body_ = body; }

private:
    Type type_ = Normal;
    std::optional<std::string> body_;
};

class Presence : public Stanza {
public:
    enum Type {
        Available,
        Unavailable,
        Subscribe,
        Subscribed,
        Unsubscribe,
        Unsubscribed,
        Probe,
        Error
    };
    enum Show { None, Away, Chat, DND, XA };

    Type getType() const { return type_; }
    void setType(Type type) { type_ = type; }
    Show getShow() const { return show_; }
    void setShow(Show show) { show_ = show; }
    // -128 to 127 (RFC 6121 4.7.2.3); 0 when absent.
    int getPriority() const { return priority_; }
    void setPriority(int priority) { priority_ = priority; }
    const std::string& getStatus() const { return status_; }
    void setStatus(const std::string& status) { status_ = status; }

private:
    Type type_ = Available;
    Show show_ = None;
    int priority_ = 0;
    std::string status_;
};

class IQ : public Stanza {
public:
    enum Type { Get, Set, Result, Error };

    explicit IQ(Type type = Get) : type_(type) {}
    Type getType() const { return type_; }
    void setType(Type type) { type_ = type; }

private:
    Type type_;
};

using StanzaRef = std::shared_ptr<Stanza>;
using MessageRef = std::shared_ptr<Message>;
using PresenceRef = std::shared_ptr<Presence>;
using IQRef = std::shared_ptr<IQ>;

}  // namespace xmpp
