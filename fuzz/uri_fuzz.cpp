// Fuzz target of the URI parser: the first byte picks the default scheme, the
// rest is the text. Parses, prints, reparses, and works the parameter and header
// lists with pieces of the input; escaping then unescaping a text without "%"
// gives the text back, and an added item is always found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/text/UniStr.h"
#include "net/uri/URI.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

void check(bool condition) {
    if (!condition) std::abort();
}

bool sameBytes(const UniStrAbstract& a, const UniStrAbstract& b) {
    return a.length() == b.length() &&
           std::memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.length())) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    static const char* const kSchemes[] = {"sip", "sip:", "sips", "h323", "", nullptr};
    const char* defaultScheme = kSchemes[input[0] % 6];
    // An exact-size copy of the text, so that a read past the end is caught.
    const size_t textSize = size - 1;
    std::unique_ptr<char[]> buffer(new char[textSize > 0 ? textSize : 1]);
    if (textSize > 0) std::memcpy(buffer.get(), input + 1, textSize);
    UniStr text;
    text.assign(buffer.get(), static_cast<int>(textSize));

    URI uri;
    check(uri.parse(text, defaultScheme));
    const UniStr printed = uri.toString(false);
    uri.toString(true);
    uri.getPortOrDefault();
    uri.isSecure();
    const URI again(printed, defaultScheme);
    again.toString(false);
    check(uri.equals(uri));

    // Pieces of the input as names and values.
    const int half = text.length() / 2;
    const UniStr first = text.substring(0, half);
    const UniStr second = text.substring(half);
    URI edited(uri);
    edited.getParameter(first.c_str());
    edited.removeParameter(second.c_str());
    edited.addParameter(first.c_str(), second.c_str());
    if (!first.isEmpty() && first.c_str()[0] != '\0') check(edited.hasParameter(first.c_str()));
    edited.addHeader(second.c_str(), first.c_str());
    if (!second.isEmpty() && second.c_str()[0] != '\0') check(edited.hasHeader(second.c_str()));
    edited.removeHeader(first.c_str());
    edited.toString(true);

    if (text.indexOf('%') < 0) {
        URI user;
        user.setUser(text);
        check(sameBytes(URI::unescape(user.getUser()), text));
        user.setPassword(text);
        check(sameBytes(URI::unescape(user.getPassword()), text));
    }
    URI::unescape(text);
    return 0;
}
