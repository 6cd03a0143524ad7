#include "net/auth/AuthChallenge.h"

#include "net/detail/NetText.h"

AuthChallenge::AuthChallenge(const UniStrAbstract& value) : value_(net_text::trimBlanks(value)) {}

AuthChallenge::AuthChallenge(const char* value) : AuthChallenge(UniStr(value)) {}

UniStr AuthChallenge::getScheme() const {
    const int blank = value_.indexOf(' ');
    return blank < 0 ? value_ : value_.substring(0, blank);
}

UniStr AuthChallenge::getParameters() const {
    const int blank = value_.indexOf(' ');
    return blank < 0 ? UniStr() : value_.substring(blank + 1);
}

int AuthChallenge::findParameter(const UniStrAbstract& name) const {
    if (name.isEmpty()) return -1;
    UniStr pattern(" ");
    pattern += name;
    int at = value_.indexOfIgnoreCase(pattern.c_str());
    if (at < 0) {
        pattern = ",";
        pattern += name;
        at = value_.indexOfIgnoreCase(pattern.c_str());
    }
    return at < 0 ? -1 : at + pattern.length();
}

bool AuthChallenge::hasParameter(const UniStrAbstract& name) const {
    return findParameter(name) >= 0;
}

bool AuthChallenge::hasParameter(const char* name) const {
    return hasParameter(UniStr(name));
}

UniStr AuthChallenge::getParameter(const UniStrAbstract& name) const {
    int at = findParameter(name);
    if (at < 0) return UniStr();
    const int length = value_.length();
    while (at < length && (value_.charAt(at) == '=' || net_text::isBlank(value_.charAt(at)))) ++at;
    if (at >= length) return UniStr();
    int end;
    if (value_.charAt(at) == '"') {
        ++at;
        end = value_.indexOf('"', at);
        if (end < 0) end = length;
    } else {
        end = at;
        while (end < length && !net_text::isBlank(value_.charAt(end)) &&
               value_.charAt(end) != ',') {
            ++end;
        }
    }
    return UniStr(value_, at, end - at);
}

UniStr AuthChallenge::getParameter(const char* name) const {
    return getParameter(UniStr(name));
}
