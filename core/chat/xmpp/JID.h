#pragma once

#include <string>

namespace xmpp {

// An XMPP address, node@domain/resource (RFC 7622), prepared the way the
// server compares them: node and domain case-folded, the resource kept as
// given. A text that is no address (empty domain, a part too long, characters
// the preparation refuses) gives an invalid JID whose parts are all empty.
class JID {
public:
    JID() = default;
    explicit JID(const std::string& text);
    JID(const std::string& node, const std::string& domain, const std::string& resource = {});

    bool isValid() const { return !domain_.empty(); }
    const std::string& getNode() const { return node_; }
    const std::string& getDomain() const { return domain_; }
    const std::string& getResource() const { return resource_; }
    bool isBare() const { return resource_.empty(); }

    // node@domain (domain alone without a node).
    JID toBare() const;
    // The full text form; empty for an invalid JID.
    std::string toString() const;

    enum CompareType { WithResource, WithoutResource };
    // Equality with or without the resources.
    bool equals(const JID& other, CompareType type) const;
    bool operator==(const JID& other) const { return equals(other, WithResource); }
    bool operator!=(const JID& other) const { return !(*this == other); }
    bool operator<(const JID& other) const { return toString() < other.toString(); }

private:
    std::string node_;
    std::string domain_;
    std::string resource_;
};

}  // namespace xmpp
