#pragma once

// Compares two XML elements element by element: name, namespace, the
// attributes as a set, the text and the children in order. The stanza id
// that the client picks is left out on the outer element when asked.

#include <gloox/tag.h>

#include <map>
#include <string>

namespace xml_match {

inline std::map<std::string, std::string> attributesOf(const gloox::Tag& tag, bool withoutId) {
    std::map<std::string, std::string> found;
    for (const gloox::Tag::Attribute* attribute : tag.attributes()) {
        if (withoutId && attribute->name() == "id") continue;
        found[attribute->name()] = attribute->value();
    }
    return found;
}

// The text without the white space that lays a fixture out.
inline std::string trimmedText(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Empty when the trees match, else where and how they differ.
inline std::string difference(const gloox::Tag& expected, const gloox::Tag& actual,
                              bool ignoreOuterId = true, const std::string& path = "") {
    const std::string here = path + "/" + expected.name();
    if (expected.name() != actual.name()) return here + ": element " + actual.name();
    if (expected.xmlns() != actual.xmlns()) return here + ": namespace " + actual.xmlns();
    if (attributesOf(expected, ignoreOuterId) != attributesOf(actual, ignoreOuterId))
        return here + ": attributes of " + actual.xml();
    if (trimmedText(expected.cdata()) != trimmedText(actual.cdata()))
        return here + ": text '" + actual.cdata() + "'";
    const gloox::TagList& want = expected.children();
    const gloox::TagList& got = actual.children();
    if (want.size() != got.size()) return here + ": children of " + actual.xml();
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
        const std::string inner = difference(**w, **g, false, here);
        if (!inner.empty()) return inner;
    }
    return "";
}

}  // namespace xml_match
