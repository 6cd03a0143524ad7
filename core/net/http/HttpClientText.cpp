#include "net/http/detail/HttpClientText.h"

#include "base/sysinfo/UniSysInfo.h"
#include "base/text/UniStrBuf.h"
#include "net/uri/Url.h"

namespace uni_detail {

namespace {

bool isSendableText(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

bool isSendableUrl(const Url& url) {
    return isSendableText(url.getHost()) && isSendableText(url.getPath()) &&
           isSendableText(url.getQuery());
}

UniStr requestTarget(const Url& url) {
    UniStrBuf target;
    target.append(url.getPath()[0] == '\0' ? "/" : url.getPath());
    target.append(url.getQuery());
    return UniStr(target);
}

const UniStr& userAgentSystem() {
    static const UniStr description = UniSysInfo::getOSDescription();
    return description;
}

UniStr maskParameters(std::string_view params) {
    UniStrBuf masked;
    while (!params.empty()) {
        const size_t end = params.find('&');
        const std::string_view parameter = params.substr(0, end);
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            if (!parameter.empty()) masked.append("***");
        } else {
            masked.append(parameter.data(), static_cast<int>(equals + 1));
            masked.append("***");
        }
        if (end == std::string_view::npos) break;
        masked.append('&');
        params.remove_prefix(end + 1);
    }
    return UniStr(masked);
}

UniStr maskUrl(const Url& url) {
    std::string_view query = url.getQuery();
    if (query.empty()) return url.toString();
    UniStrBuf text;
    // The text is scheme://host:port + path + query: keep all but the query.
    const std::string_view whole = url.c_str();
    text.append(whole.data(), static_cast<int>(whole.size() - query.size()));
    if (query.front() == '?') {
        text.append('?');
        query.remove_prefix(1);
    }
    text.append(maskParameters(query));
    return UniStr(text);
}

}  // namespace uni_detail
