#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/FormPayloads.h"
#include "chat/xmpp/JID.h"
#include "chat/xmpp/Payload.h"

namespace xmpp {

// Publish-subscribe (XEP-0060). A request or answer is <pubsub
// xmlns="http://jabber.org/protocol/pubsub"> holding one operation (the inner
// payload below); notifications are <event
// xmlns="http://jabber.org/protocol/pubsub#event"> holding items.

// Base of the operations inside <pubsub>.
class PubSubPayload {
public:
    virtual ~PubSubPayload() = default;
};

// <item id=".."> with its content kept as raw XML (one element or none).
class PubSubItem {
public:
    std::string id;
    std::vector<std::shared_ptr<RawXMLPayload>> data;
};

class PubSubItems : public PubSubPayload {
public:
    std::string node;
    std::optional<int> maximumItems;
    std::optional<std::string> subscriptionID;
    std::vector<PubSubItem> items;
};

class PubSubPublish : public PubSubPayload {
public:
    std::string node;
    std::vector<PubSubItem> items;
};

class PubSubRetract : public PubSubPayload {
public:
    std::string node;
    std::optional<bool> notify;
    std::vector<PubSubItem> items;
};

class PubSubSubscribe : public PubSubPayload {
public:
    std::string node;
    JID jid;
};

class PubSubUnsubscribe : public PubSubPayload {
public:
    std::string node;
    JID jid;
    std::optional<std::string> subscriptionID;
};

class PubSubSubscription : public PubSubPayload {
public:
    enum Type { None, Pending, Subscribed, Unconfigured };
    std::string node;
    JID jid;
    std::optional<std::string> subscriptionID;
    Type subscription = None;
};

class PubSubSubscriptions : public PubSubPayload {
public:
    std::optional<std::string> node;
    std::vector<PubSubSubscription> subscriptions;
};

class PubSubCreate : public PubSubPayload {
public:
    std::string node;
    // The <configure> that a create request carries beside it, if any.
    std::shared_ptr<Form> configure;
};

class PubSubConfigure : public PubSubPayload {
public:
    std::shared_ptr<Form> form;
};

// The <pubsub> element: one operation and, for items requests, a result set.
class PubSub : public Payload {
public:
    std::shared_ptr<PubSubPayload> getPayload() const { return payload_; }
    void setPayload(std::shared_ptr<PubSubPayload> payload) { payload_ = std::move(payload); }
    template <typename T>
    std::shared_ptr<T> getPayload() const {
        return std::dynamic_pointer_cast<T>(payload_);
    }
    std::shared_ptr<ResultSet> resultSet;

private:
    std::shared_ptr<PubSubPayload> payload_;
};

class PubSubEventItem {
public:
    std::optional<std::string> id;
    std::optional<std::string> publisher;
    std::vector<std::shared_ptr<RawXMLPayload>> data;
};

class PubSubEventRetract {
public:
    std::string id;
};

class PubSubEventPayload {
public:
    virtual ~PubSubEventPayload() = default;
};

class PubSubEventItems : public PubSubEventPayload {
public:
    std::string node;
    std::vector<PubSubEventItem> items;
    std::vector<PubSubEventRetract> retracts;
};

class PubSubEventPurge : public PubSubEventPayload {
public:
    std::string node;
};

class PubSubEventDelete : public PubSubEventPayload {
public:
    std::string node;
};

class PubSubEventConfiguration : public PubSubEventPayload {
public:
    std::string node;
    std::shared_ptr<Form> form;
};

class PubSubEvent : public Payload {
public:
    std::shared_ptr<PubSubEventPayload> getPayload() const { return payload_; }
    void setPayload(std::shared_ptr<PubSubEventPayload> payload) { payload_ = std::move(payload); }
    template <typename T>
    std::shared_ptr<T> getPayload() const {
        return std::dynamic_pointer_cast<T>(payload_);
    }

private:
    std::shared_ptr<PubSubEventPayload> payload_;
};

}  // namespace xmpp
