#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/JID.h"
#include "chat/xmpp/Payload.h"

namespace xmpp {

class Stanza;
class Form;

// Delayed delivery (XEP-0203): <delay xmlns="urn:xmpp:delay" stamp=".."/>.
class Delay : public Payload {
public:
    // Microseconds since 1970 UTC.
    int64_t getStamp() const { return stamp_; }
    void setStamp(int64_t stamp) { stamp_ = stamp; }
    const JID* getFrom() const { return from_ ? &*from_ : nullptr; }
    void setFrom(const JID& from) { from_ = from; }

private:
    int64_t stamp_ = datetime::kNotATime;
    std::optional<JID> from_;
};

// Stanza forwarding (XEP-0297): <forwarded xmlns="urn:xmpp:forward:0"> with an
// optional delay and one stanza (message, presence or iq of jabber:client).
class Forwarded : public Payload {
public:
    std::shared_ptr<Delay> getDelay() const { return delay_; }
    void setDelay(std::shared_ptr<Delay> delay) { delay_ = std::move(delay); }
    std::shared_ptr<Stanza> getStanza() const { return stanza_; }
    void setStanza(std::shared_ptr<Stanza> stanza) { stanza_ = std::move(stanza); }

private:
    std::shared_ptr<Delay> delay_;
    std::shared_ptr<Stanza> stanza_;
};

// Message carbons (XEP-0280, "urn:xmpp:carbons:2"): <sent>/<received> wrap a
// forwarded copy; <enable/> is the request that turns carbons on.
class CarbonsSent : public Payload {
public:
    std::shared_ptr<Forwarded> getForwarded() const { return forwarded_; }
    void setForwarded(std::shared_ptr<Forwarded> forwarded) { forwarded_ = std::move(forwarded); }

private:
    std::shared_ptr<Forwarded> forwarded_;
};

class CarbonsReceived : public Payload {
public:
    std::shared_ptr<Forwarded> getForwarded() const { return forwarded_; }
    void setForwarded(std::shared_ptr<Forwarded> forwarded) { forwarded_ = std::move(forwarded); }

private:
    std::shared_ptr<Forwarded> forwarded_;
};

class CarbonsEnable : public Payload {};

// Result set management (XEP-0059): <set xmlns="http://jabber.org/protocol/rsm">.
// Every element is optional; "before" may be present and empty (the last page).
class ResultSet : public Payload {
public:
    std::optional<int> maxItems;
    std::optional<int> count;
    std::optional<int> index;
    std::optional<std::string> firstID;
    std::optional<int> firstIDIndex;
    std::optional<std::string> lastID;
    std::optional<std::string> before;
    std::optional<std::string> after;
};

// Message archive management in its version 0 ("urn:xmpp:mam:0"): the query
// (an IQ set), one <result> message per archived stanza and the <fin>.
class MAMQuery : public Payload {
public:
    std::optional<std::string> queryID;
    std::optional<std::string> node;
    std::shared_ptr<Form> form;
    std::shared_ptr<ResultSet> resultSet;
};

class MAMResult : public Payload {
public:
    std::string id;
    std::optional<std::string> queryID;
    std::shared_ptr<Forwarded> forwarded;
};

// The end of a query. In version 0 it comes as a message payload; a server may
// also answer with it in the IQ result, where the reader finds it as well.
class MAMFin : public Payload {
public:
    bool complete = false;
    bool stable = true;
    std::optional<std::string> queryID;
    std::shared_ptr<ResultSet> resultSet;
};

}  // namespace xmpp
