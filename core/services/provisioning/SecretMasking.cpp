#include "services/provisioning/SecretMasking.h"

#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/http/HttpAction.h"

namespace {

// Reply keys that the log shows with a fixed row of asterisks.
struct FixedMask {
    const char* prefix;
    const char* mask;
};

constexpr FixedMask kFixedMasks[] = {
    {"pmqServerPort=", "*****"},
    {"pmqServerPassword=", "****************"},
    {"pmqServerUsername=", "****************************"},
};

constexpr const char* kSecretWords[] = {"password", "passwd", "token", "secret"};

}  // namespace

namespace SecretMasking {

bool isSecretKey(const UniStrAbstract& key) {
    for (const char* word : kSecretWords) {
        if (key.indexOfIgnoreCase(word) >= 0) return true;
    }
    return false;
}

UniStr replyLine(const UniStrAbstract& line) {
    for (const FixedMask& fixed : kFixedMasks) {
        const UniStr head(line, 0, static_cast<int>(std::char_traits<char>::length(fixed.prefix)));
        if (head.equalsIgnoreCase(fixed.prefix)) return head + fixed.mask;
    }
    const int equals = line.indexOf('=');
    if (equals < 0 || !isSecretKey(UniStr(line, 0, equals))) return UniStr(line);
    return UniStr(line, 0, equals + 1) + MASK;
}

UniStr query(const UniStrAbstract& text) {
    UniStrBuf out;
    const UniStrList pairs(text, "&", false);
    for (int i = 0; i < pairs.size(); ++i) {
        if (i > 0) out.append('&');
        const UniStr& pair = pairs.get(i);
        const int equals = pair.indexOf('=');
        if (equals >= 0 && isSecretKey(UniStr(pair, 0, equals))) {
            out.append(UniStr(pair, 0, equals + 1));
            out.append(MASK);
        } else {
            out.append(pair);
        }
    }
    return UniStr(out);
}

UniStr request(const HttpAction& action, bool withCookie) {
    UniStrBuf out;
    const UrlList& urls = action.getUrls();
    for (int i = 0; i < urls.size(); ++i) {
        const Url* url = urls.get(i);
        if (url == nullptr) continue;
        if (out.length() > 0) out.append(';');
        out.append(url->getScheme());
        out.append("://");
        out.append(url->getHost());
        out.append(url->getPath());
        const char* urlQuery = url->getQuery();
        if (urlQuery[0] == '?') ++urlQuery;
        if (urlQuery[0] != '\0') {
            out.append('?');
            out.append(query(UniStr(urlQuery)));
        }
    }
    if (action.getParameters().length() > 0) {
        out.append(' ');
        out.append(query(action.getParameters()));
    }
    if (withCookie) {
        out.append(" Cookie:CLIENT=");
        out.append(MASK);
    }
    return UniStr(out);
}

}  // namespace SecretMasking
