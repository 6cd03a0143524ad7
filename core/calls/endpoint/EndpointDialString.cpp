#include "calls/endpoint/EndpointDialString.h"

#include <cctype>
#include <string>

#include "base/logging/UniLogger.h"

namespace {

constexpr int kDialProtocolSip = 1;
constexpr int kDialProtocolEmulated = 2;

bool dialEndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (suffix.empty() || suffix.size() > text.size()) return false;
    const size_t from = text.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[from + i]);
        const auto b = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

bool dialStartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        const auto a = static_cast<unsigned char>(text[i]);
        if (std::tolower(a) != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
}

bool keptByFormEncoding(unsigned char c) {
    return std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

}  // namespace

UniStr EndpointDialString::formEncode(const UniStr& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < text.length(); ++i) {
        const auto c = static_cast<unsigned char>(text.c_str()[i]);
        if (keptByFormEncoding(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return UniStr(out.c_str());
}

UniStr EndpointDialString::encodeForService(const UniStr& dial, const UniStr& alias,
                                            const UniStr& registrarPort) {
    std::string text(dial.c_str(), dial.length());
    const std::string account(alias.c_str(), alias.length());
    const size_t at = account.find('@');
    if (at != std::string::npos) {
        const std::string suffix = account.substr(at);
        const std::string withPort = suffix + ":" + registrarPort.c_str();
        if (dialEndsWithNoCase(text, suffix)) {
            text.resize(text.size() - suffix.size());
        } else if (dialEndsWithNoCase(text, withPort)) {
            text.resize(text.size() - withPort.size());
        }
    }
    return formEncode(UniStr(text.c_str()));
}

bool EndpointDialString::isIPv4Address(const UniStr& text) {
    const char* p = text.c_str();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return false;
            ++p;
        }
        int digits = 0;
        int value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3) return false;
            ++p;
        }
        if (digits == 0 || value > 255) return false;
    }
    return *p == '\0';
}

UniStr EndpointDialString::expandUserPart(const UniStr& text, int protocolKind,
                                          const UniStr& protocolName) {
    std::string s(text.c_str(), text.length());
    size_t marker = s.find("##");
    if (marker == std::string::npos) marker = s.find("**");
    if (marker == std::string::npos) return text;
    const size_t begin = marker + 2;
    size_t end = s.find(';', begin);
    if (end == std::string::npos) end = s.size();
    const std::string user = s.substr(begin, end - begin);
    s.erase(marker, end - marker);

    size_t insertAt = 0;
    if (protocolKind == kDialProtocolSip) {
        if (dialStartsWithNoCase(s, "sip:")) {
            insertAt = 4;
        } else if (dialStartsWithNoCase(s, "sips:")) {
            insertAt = 5;
        }
    } else {
        const std::string prefix = std::string(protocolName.c_str()) + ":";
        if (s.compare(0, prefix.size(), prefix) == 0) insertAt = prefix.size();
    }
    s.insert(insertAt, user + "@");
    return UniStr(s.c_str());
}

PreparedCall EndpointDialString::prepare(const DialStringContext& context, int line,
                                         const UniStr& dial, const int32_t* limits,
                                         UniLogger* logger) {
    PreparedCall prepared;
    if (dial.length() == 0) {
        prepared.result = RESULT_EMPTY_DIAL_STRING;
        return prepared;
    }
    if (!context.hasEndpoint) {
        prepared.result = RESULT_NO_ENDPOINT;
        return prepared;
    }
    if (logger != nullptr) logger->info("Outgoing call to \"%s\"", dial.c_str());

    const bool forService = context.pellamorMode && context.protocolKind != kDialProtocolEmulated;
    UniStr encoded =
        forService ? encodeForService(dial, context.sipAlias, context.registrarPort) : dial;
    if (isIPv4Address(encoded) && !context.enableCallIP) {
        prepared.result = RESULT_IPV4_REFUSED;
        return prepared;
    }

    prepared.parameters = std::make_unique<CallApplicationParameters>(line, encoded, dial);
    if (forService && logger != nullptr) {
        logger->info("User dial string \"%s\" encoded as: \"%s\"", dial.c_str(), encoded.c_str());
    }
    prepared.parameters->copyMediaLimits(limits);

    if (context.standaloneMode && encoded.indexOf('@') < 0) {
        encoded = expandUserPart(encoded, context.protocolKind, context.protocolName);
    }
    prepared.dialled = encoded;
    prepared.result = RESULT_READY;
    return prepared;
}
