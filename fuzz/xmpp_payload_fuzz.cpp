// Fuzz target of the XMPP layer's reading of received elements: any text
// through the one entry that turns an element into our stanza and payload
// types (the client reads every received element the same way).
// What must hold: a text is taken only as one message, presence or iq; what
// was read can be written again unless it holds raw XML that is not one
// element, and what was written reads back as the same kind of stanza with
// the same addresses, id and number of payloads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <gloox/tag.h>

#include "FuzzSupport.h"
#include "chat/xmpp/ArchivePayloads.h"
#include "chat/xmpp/StanzaText.h"
#include "chat/xmpp/detail/StanzaCodec.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

int kindOf(const xmpp::Stanza& stanza) {
    if (dynamic_cast<const xmpp::Message*>(&stanza) != nullptr) return 1;
    if (dynamic_cast<const xmpp::Presence*>(&stanza) != nullptr) return 2;
    if (dynamic_cast<const xmpp::IQ*>(&stanza) != nullptr) return 3;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<xmpp::Stanza> stanza = xmpp::parseStanzaText(text);
    if (!stanza) return 0;
    FUZZ_CHECK(kindOf(*stanza) != 0);
    for (const xmpp::PayloadRef& payload : stanza->getPayloads()) FUZZ_CHECK(payload != nullptr);

    std::unique_ptr<gloox::Tag> written(xmpp::codec::writeStanza(*stanza));
    if (!written) return 0;
    std::shared_ptr<xmpp::Stanza> again = xmpp::parseStanzaText(written->xml());
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(kindOf(*again) == kindOf(*stanza));
    FUZZ_CHECK(again->getID() == stanza->getID());
    FUZZ_CHECK(again->getFrom() == stanza->getFrom());
    FUZZ_CHECK(again->getTo() == stanza->getTo());
    FUZZ_CHECK(again->getPayloads().size() == stanza->getPayloads().size());
    return 0;
}
