#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include "chat/xmpp/detail/XmlElementText.h"

namespace xmpp::codec {

namespace element_text {

// Keeps the first complete element the parser hands over; counts the rest.
class FirstElement : public gloox::TagHandler {
public:
    void handleTag(gloox::Tag* tag) override {
        if (!first_) {
            first_.reset(tag);
        } else {
            delete tag;
            ++extra_;
        }
    }
    std::unique_ptr<gloox::Tag> first_;
    int extra_ = 0;
};

bool onlySpace(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace element_text

std::unique_ptr<gloox::Tag> parseElement(const std::string& text) {
    if (text.size() > kMaxElementBytes || element_text::onlySpace(text)) return nullptr;
    element_text::FirstElement handler;
    {
        gloox::Parser parser(&handler, false);
        std::string data = text;
        if (parser.feed(data) >= 0) return nullptr;
        // The parser hands over an element when it closes; one still open at
        // the end of the text is incomplete.
        if (!handler.first_ || handler.extra_ != 0) return nullptr;
    }
    return std::move(handler.first_);
}

}  // namespace xmpp::codec
