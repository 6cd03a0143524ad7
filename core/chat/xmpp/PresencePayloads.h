#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/Payload.h"

namespace xmpp {

// Last user interaction in presence (XEP-0319): <idle xmlns="urn:xmpp:idle:1"
// since=".."/>.
class Idle : public Payload {
public:
    Idle() = default;
    explicit Idle(int64_t since) : since_(since) {}
    // Microseconds since 1970 UTC.
    int64_t getSince() const { return since_; }
    void setSince(int64_t since) { since_ = since; }

private:
    int64_t since_ = datetime::kNotATime;
};

// Entity time (XEP-0202): <time xmlns="urn:xmpp:time"> with <utc> and <tzo>;
// empty in the request.
class EntityTime : public Payload {
public:
    int64_t utc = datetime::kNotATime;
    std::string tzo;
};

// Multi-user chat presence (XEP-0045): <x xmlns="http://jabber.org/protocol/muc">
// with an optional password and history limits.
class MUCPayload : public Payload {
public:
    std::optional<std::string> password;
    std::optional<int> maxStanzas;
    std::optional<int> maxChars;
    std::optional<int> seconds;
};

// The occupant's view in room presence: <x xmlns="http://jabber.org/protocol/muc#user">
// with the item's affiliation, role and, when the room reveals it, the JID, and
// the status codes.
class MUCUserPayload : public Payload {
public:
    std::string affiliation;
    std::string role;
    std::optional<std::string> jid;
    std::vector<int> statusCodes;
};

// Software version (XEP-0092), <query xmlns="jabber:iq:version">.
class SoftwareVersion : public Payload {
public:
    std::string name;
    std::string version;
    std::string os;
};

}  // namespace xmpp
