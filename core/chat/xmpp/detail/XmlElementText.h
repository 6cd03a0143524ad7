#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace gloox {
class Tag;
}

namespace xmpp::codec {

// The longest text taken as one element: the bound of one unfinished
// top-level element on a connection as well (Client.h).
constexpr size_t kMaxElementBytes = 1024 * 1024;

// The one element a text holds (white space around it allowed), or null for
// a text that is not exactly one well-formed element or is longer than
// kMaxElementBytes.
std::unique_ptr<gloox::Tag> parseElement(const std::string& text);

}  // namespace xmpp::codec
