#include "chat/xmpp/JID.h"

#include <gloox/jid.h>

namespace xmpp {

namespace {

// The preparation (nodeprep, nameprep, resourceprep) is gloox's, over libidn.
void fromPrepared(const gloox::JID& prepared, std::string& node, std::string& domain,
                  std::string& resource) {
    if (!prepared || prepared.server().empty()) return;
    node = prepared.username();
    domain = prepared.server();
    resource = prepared.resource();
}

}  // namespace

JID::JID(const std::string& text) {
    const gloox::JID prepared(text);
    fromPrepared(prepared, node_, domain_, resource_);
}

JID::JID(const std::string& node, const std::string& domain, const std::string& resource) {
    gloox::JID prepared;
    if (!prepared.setUsername(node) || !prepared.setServer(domain) ||
        !prepared.setResource(resource)) {
        return;
    }
    fromPrepared(prepared, node_, domain_, resource_);
}

JID JID::toBare() const {
    JID bare = *this;
    bare.resource_.clear();
    return bare;
}

std::string JID::toString() const {
    if (!isValid()) return {};
    std::string text;
    if (!node_.empty()) text = node_ + "@";
    text += domain_;
    if (!resource_.empty()) text += "/" + resource_;
    return text;
}

bool JID::equals(const JID& other, CompareType type) const {
    return node_ == other.node_ && domain_ == other.domain_ &&
           (type == WithoutResource || resource_ == other.resource_);
}

}  // namespace xmpp
