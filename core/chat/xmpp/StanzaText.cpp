#include "chat/xmpp/StanzaText.h"

#include <gloox/tag.h>

#include "chat/xmpp/detail/StanzaCodec.h"
#include "chat/xmpp/detail/XmlElementText.h"

namespace xmpp {

std::shared_ptr<Stanza> parseStanzaText(const std::string& text) {
    std::unique_ptr<gloox::Tag> element = codec::parseElement(text);
    return element ? codec::readStanza(*element) : nullptr;
}

std::shared_ptr<Message> parseMessageText(const std::string& text) {
    return std::dynamic_pointer_cast<Message>(parseStanzaText(text));
}

}  // namespace xmpp
