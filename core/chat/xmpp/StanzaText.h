#pragma once

#include <memory>
#include <string>

#include "chat/xmpp/Stanza.h"

namespace xmpp {

// A stanza kept as text (a stored message, a service's answer) read the same
// way as one received on a connection. Null when the text is not exactly
// one message, presence or iq element, or is longer than the layer's bound
// of one element (1 MiB).
std::shared_ptr<Stanza> parseStanzaText(const std::string& text);
// The same, for a message only.
std::shared_ptr<Message> parseMessageText(const std::string& text);

}  // namespace xmpp
