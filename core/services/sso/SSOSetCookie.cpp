#include "services/sso/SSOSetCookie.h"

#include "base/text/UniStrList.h"

namespace {

void readAttributes(const UniStr& value, SSOSetCookie& out) {
    const UniStrList attributes(value, ";", false);
    for (int i = 0; i < attributes.size(); ++i) {
        const UniStr& attribute = attributes.get(i);
        const int equals = attribute.indexOf('=', 1);
        if (attribute.isEmpty() || equals < 0) continue;
        const UniStr name = UniStr(attribute, 0, equals).trim();
        const UniStr text(attribute, equals + 1, attribute.length());
        if (name.indexOf(SSOSetCookie::COOKIE_NAME) >= 0) {
            out.cookie = text;
            out.hasCookie = true;
        } else if (name.indexOf("Expires") >= 0) {
            out.expires = text;
            out.hasExpiry = true;
        } else if (name.indexOf("Max-Age") >= 0) {
            out.hasExpiry = true;
        }
    }
}

}  // namespace

bool SSOSetCookie::parse(const UniStrAbstract& headerText, SSOSetCookie& out) {
    out = SSOSetCookie();
    const int headerLength = static_cast<int>(std::char_traits<char>::length(HEADER));
    int from = 0;
    for (;;) {
        const int found = headerText.indexOf(HEADER, from);
        if (found < 0) return false;
        const int start = found + headerLength;
        int end = headerText.indexOf('\r', start);
        if (end < 0) end = headerText.length();
        const UniStr value(headerText, start, end - start);
        from = end;
        if (value.indexOf(COOKIE_NAME) < 0) continue;
        readAttributes(value, out);
        return true;
    }
}
