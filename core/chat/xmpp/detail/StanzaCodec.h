#pragma once

// The one translation between XML elements (gloox's Tag, inside the layer
// only) and the layer's stanza and payload types. The client reads every
// received stanza through readStanza, the text parser too (StanzaText.h), and
// the fuzz target drives the same path.

#include <memory>

#include "chat/xmpp/Stanza.h"

namespace gloox {
class Tag;
}

namespace xmpp::codec {

// Nesting of forwarded stanzas (a carbon of an archived message of a carbon
// ...) that the reader follows; deeper ones are dropped with their payload.
constexpr int kMaxForwardDepth = 4;

// A message, presence or iq element of "jabber:client" (or without a
// namespace, as stored texts may be) as our stanza; null for any other
// element and for an iq without a valid type. Children the layer has no type
// for become RawXMLPayloads.
std::shared_ptr<Stanza> readStanza(const gloox::Tag& element);

// The element to send for a stanza (new, the caller owns it); null when a
// payload cannot be written (a raw XML text that is not one element).
gloox::Tag* writeStanza(const Stanza& stanza);

}  // namespace xmpp::codec
