#include "net/auth/HttpProxyAuth.h"

#include <cstdio>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/auth/AuthChallenge.h"
#include "net/auth/DigestAnswer.h"
#include "net/auth/HttpAuthMessage.h"
#include "net/auth/NtlmAuthentication.h"
#include "net/auth/NtlmCodec.h"

namespace {

constexpr const char* kHttpAuthLoggerName = "dedizezuvozav.HttpAuth";
constexpr const char* kAuthenticateHeader = "Proxy-Authenticate";
constexpr const char* kAuthorizationHeader = "Proxy-Authorization";
constexpr const char* kDigestNc = "00000001";
constexpr int kNtlmSessionKeyLength = 16;
constexpr int kNtlmVersion2 = 2;

const char* const kStatusNames[] = {
    "HTTP_AUTH_STATUS_UNKNOWN",     "HTTP_AUTH_STATUS_SUCCESS",
    "HTTP_AUTH_STATUS_FAILED",      "HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS",
    "HTTP_AUTH_STATUS_IN_PROGRESS",
};

const char* const kReasonNames[] = {
    "HTTP_AUTH_FAILURE_REASON_NONE",
    "HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_SCHEME",
    "HTTP_AUTH_FAILURE_REASON_INVALID_CREDENTIALS",
    "HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_ALGORITHM",
    "HTTP_AUTH_FAILURE_REASON_MISSING_AUTH_HEADER",
    "HTTP_AUTH_FAILURE_REASON_INVALID_AUTH_HEADER",
    "HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_QOP",
    "HTTP_AUTH_FAILURE_REASON_MISSING_CREDENTIALS",
    "HTTP_AUTH_FAILURE_REASON_NOT_PROXY_AUTH",
    "HTTP_AUTH_FAILURE_REASON_NON_AUTH_FAILURE",
    "HTTP_AUTH_FAILURE_REASON_INVALID_MESSAGE",
    "HTTP_AUTH_FAILURE_REASON_UNKNOWN",
};

UniLogger* defaultLogger() {
    static UniLogger* logger = UniLogger::getLogger(kHttpAuthLoggerName);
    return logger;
}

void setReason(int* reason, int value) {
    if (reason != nullptr) *reason = value;
}

int failAuth(UniStr& line, int* reason, int value) {
    line.clear();
    setReason(reason, value);
    return HTTP_AUTH_STATUS_FAILED;
}

// A credential that would end its header line cannot be sent.
bool hasLineBreak(const UniStrAbstract& text) {
    return text.indexOf('\r') >= 0 || text.indexOf('\n') >= 0;
}

// The qop option to answer: the first "auth" among comma-separated options
// (empty parts dropped, blanks kept), else the last one.
UniStr chooseQop(const UniStr& qop) {
    if (qop.indexOf(',') < 0) return qop;
    UniStrList options(qop, ',', true);
    for (int i = 0; i < options.size(); ++i) {
        if (options.get(i).equalsIgnoreCase("auth")) return options.get(i);
    }
    return options.isEmpty() ? UniStr() : options.get(options.size() - 1);
}

UniStr makeCnonce() {
    unsigned char bytes[8];
    UniRand::fillSecure(bytes, sizeof(bytes));
    const unsigned first = (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) |
                           (unsigned{bytes[2]} << 8) | bytes[3];
    const unsigned second = (unsigned{bytes[4]} << 24) | (unsigned{bytes[5]} << 16) |
                            (unsigned{bytes[6]} << 8) | bytes[7];
    char text[17];
    std::snprintf(text, sizeof(text), "%08x%08x", first, second);
    return UniStr(text);
}

UniStr base64Of(const UniStrAbstract& text) {
    auto* encoder = new EncoderBase64(CodecBase64::ALPHABET_STANDARD);
    UniStr encoded = encoder->encode(text.c_str(), text.length());
    encoder->release();
    return encoded;
}

// The line reduced to its header name and scheme, for the log.
UniStr lineForLog(const UniStr& line) {
    const int colon = line.indexOf(':');
    if (colon < 0) return UniStr();
    const int schemeEnd = line.indexOf(' ', colon + 2);
    return schemeEnd < 0 ? line.substring(0, colon) : line.substring(0, schemeEnd);
}

// The first value of the reply's challenge header with that scheme.
UniStr firstChallengeWithScheme(const UniStrAbstract& reply, const char* scheme) {
    UniStrList values;
    getHeaderValues(reply, kAuthenticateHeader, values);
    for (int i = 0; i < values.size(); ++i) {
        if (AuthChallenge(values.get(i)).getScheme().equalsIgnoreCase(scheme)) return values.get(i);
    }
    return UniStr();
}

}  // namespace

const char* httpAuthStatusName(int status) {
    return status >= 0 && status <= HTTP_AUTH_STATUS_IN_PROGRESS ? kStatusNames[status] : "ERROR";
}

const char* httpAuthFailureReasonName(int reason) {
    return reason >= 0 && reason <= HTTP_AUTH_FAILURE_REASON_UNKNOWN ? kReasonNames[reason]
                                                                     : "ERROR";
}

UniStr HttpAuthCredentials::toString() const {
    char text[64];
    std::snprintf(text, sizeof(text), "HttpAuth uLen %d, pLen %d, host:", user.length(),
                  password.length());
    return UniStr(text) + host;
}

UniStr maskAuthorizationHeaders(const UniStrAbstract& message) {
    UniStrBuf out;
    int from = 0;
    while (from < message.length()) {
        int end = message.indexOf('\n', from);
        end = end < 0 ? message.length() : end + 1;
        const UniStr line(message, from, end - from);
        const bool secret = line.indexOfIgnoreCase("proxy-authorization:") == 0 ||
                            line.indexOfIgnoreCase("authorization:") == 0;
        if (secret) {
            const int colon = line.indexOf(':');
            AuthChallenge value(UniStr(line, colon + 1, line.length()).trim());
            out.append(line.substring(0, colon + 1));
            out.append(' ');
            out.append(value.getScheme());
            out.append(" ***");
            if (line.endsWith("\r\n")) {
                out.append("\r\n");
            } else if (line.endsWith('\n')) {
                out.append('\n');
            }
        } else {
            out.append(line);
        }
        from = end;
    }
    return UniStr(out);
}

UniStr computeDigestResponse(const UniStrAbstract& user, const UniStrAbstract& realm,
                             const UniStrAbstract& password, const UniStrAbstract& method,
                             const UniStrAbstract& uri, const UniStrAbstract& nonce,
                             const UniStrAbstract& nc, const UniStrAbstract& cnonce,
                             const UniStrAbstract& qop) {
    digest_answer::Fields fields;
    fields.user = UniStr(user);
    fields.realm = UniStr(realm);
    fields.password = UniStr(password);
    fields.method = UniStr(method);
    fields.uri = UniStr(uri);
    fields.nonce = UniStr(nonce);
    fields.nc = UniStr(nc);
    fields.cnonce = UniStr(cnonce);
    fields.qop = UniStr(qop);
    return digest_answer::response(fields);
}

int performBasicAuth(const HttpAuthCredentials& credentials, const char* headerName,
                     const AuthChallenge& /*challenge*/, UniStr& line, int* reason) {
    setReason(reason, HTTP_AUTH_FAILURE_REASON_NONE);
    if (credentials.user.isEmpty() || credentials.password.isEmpty()) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_MISSING_CREDENTIALS);
    }
    line = UniStr(headerName) + ": Basic " +
           base64Of(credentials.user + ":" + credentials.password) + "\r\n";
    return HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS;
}

int performDigestAuth(const HttpAuthCredentials& credentials, const char* headerName,
                      const UniStrAbstract& request, const AuthChallenge& challenge, UniStr& line,
                      int* reason) {
    setReason(reason, HTTP_AUTH_FAILURE_REASON_NONE);
    const UniStr realm = challenge.getParameter("realm");
    const bool hasOpaque = challenge.hasParameter("opaque");
    const UniStr opaque = challenge.getParameter("opaque");
    const UniStr nonce = challenge.getParameter("nonce");
    const UniStr qop = chooseQop(challenge.getParameter("qop"));
    UniStr algorithm = challenge.getParameter("algorithm");
    if (algorithm.isEmpty()) algorithm = "MD5";

    if (nonce.isEmpty() || realm.isEmpty()) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_INVALID_AUTH_HEADER);
    }
    if (!algorithm.equalsIgnoreCase("MD5")) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_ALGORITHM);
    }
    if (!qop.equalsIgnoreCase("auth")) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_QOP);
    }
    if (credentials.user.isEmpty() || credentials.password.isEmpty() ||
        hasLineBreak(credentials.user)) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_MISSING_CREDENTIALS);
    }

    digest_answer::Fields fields;
    fields.user = credentials.user;
    fields.realm = realm;
    fields.password = credentials.password;
    fields.method = getRequestMethod(request);
    fields.uri = getRequestUri(request);
    fields.nonce = nonce;
    fields.algorithm = algorithm;
    fields.hasOpaque = hasOpaque;
    fields.opaque = opaque;
    fields.qop = qop;
    fields.nc = UniStr(kDigestNc);
    fields.cnonce = makeCnonce();
    UniStrBuf out;
    out.append(headerName);
    out.append(": Digest ");
    out.append(digest_answer::credentials(fields));
    out.append("\r\n");
    line = UniStr(out);
    return HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS;
}

int performNtlmAuth(const HttpAuthCredentials& credentials, const char* headerName,
                    const AuthChallenge& challenge, UniStr& line, int* reason) {
    setReason(reason, HTTP_AUTH_FAILURE_REASON_NONE);
    if (credentials.user.isEmpty() || credentials.password.isEmpty()) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_MISSING_CREDENTIALS);
    }
    UniStr domain;
    UniStr user = credentials.user;
    const int backslash = credentials.user.indexOf('\\');
    if (backslash >= 0) {
        domain = credentials.user.substring(0, backslash);
        user = credentials.user.substring(backslash + 1);
    }

    const UniStr serverMessage = challenge.getParameters();
    UniStr message;
    if (serverMessage.isEmpty()) {
        message = NtlmCodec().getNegotiateMessageBase64(domain, credentials.host);
    } else {
        // Only NTLMv2: the LMv1 and NTLMv1 responses are password
        // equivalents that anyone on the path can crack, so a challenge
        // without target information (which NTLMv2 needs) is refused.
        unsigned char keyBytes[kNtlmSessionKeyLength];
        UniRand::fillSecure(keyBytes, sizeof(keyBytes));
        auto* sessionKey = new UniBuffer(keyBytes, kNtlmSessionKeyLength);
        int version = -1;
        const bool built = getNtlmAuthenticationRequestBase64(
            message, version, *sessionKey, domain, credentials.host, user, credentials.password,
            serverMessage, UniStr());
        sessionKey->release();
        if (!built) return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_INVALID_AUTH_HEADER);
        if (version != kNtlmVersion2) {
            defaultLogger()->warn("performNtlmAuth - NTLMv1 challenge refused");
            return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_ALGORITHM);
        }
    }
    if (message.isEmpty()) {
        return failAuth(line, reason, HTTP_AUTH_FAILURE_REASON_INVALID_AUTH_HEADER);
    }
    line = UniStr(headerName) + ": NTLM " + message + "\r\n";
    return HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS;
}

int handleChallenge(const HttpAuthCredentials& credentials, const UniStrAbstract& request,
                    const UniStrAbstract& reply, int* reason, UniStr& headerLine,
                    UniLogger* logger) {
    if (logger == nullptr) logger = defaultLogger();
    if (logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger->debug("handleChallenge - original request - %s",
                      maskAuthorizationHeaders(request).c_str());
        logger->debug("handleChallenge - response received - %s",
                      maskAuthorizationHeaders(reply).c_str());
    }

    const int code = getResponseCodeFromMessage(reply);
    if (code == -1) {
        setReason(reason, HTTP_AUTH_FAILURE_REASON_INVALID_MESSAGE);
        logger->error("handleChallenge - getResponseCodeFromMessage returned -1");
        return HTTP_AUTH_STATUS_FAILED;
    }
    if (code <= 199) {
        setReason(reason, HTTP_AUTH_FAILURE_REASON_NONE);
        logger->info("handleChallenge - returning status in progress. Response code %d", code);
        return HTTP_AUTH_STATUS_IN_PROGRESS;
    }
    if (code <= 299) {
        setReason(reason, HTTP_AUTH_FAILURE_REASON_NONE);
        logger->info("handleChallenge - returning status success. Response code %d", code);
        return HTTP_AUTH_STATUS_SUCCESS;
    }
    if (code == 401) {
        setReason(reason, HTTP_AUTH_FAILURE_REASON_NOT_PROXY_AUTH);
        logger->error("handleChallenge - returning status failed. Received 401 instead of 407");
        return HTTP_AUTH_STATUS_FAILED;
    }
    if (code != 407) {
        setReason(reason, HTTP_AUTH_FAILURE_REASON_NON_AUTH_FAILURE);
        logger->info("handleChallenge - returning status failed. Response code %d", code);
        return HTTP_AUTH_STATUS_FAILED;
    }

    // Credentials that were sent and answered with another 407 are wrong:
    // never retried.
    if (hasAuthScheme(request, kAuthorizationHeader, "Basic", nullptr, nullptr) ||
        hasAuthScheme(request, kAuthorizationHeader, "Digest", nullptr, nullptr)) {
        setReason(reason, HTTP_AUTH_FAILURE_REASON_INVALID_CREDENTIALS);
        logger->error("handleChallenge - returning status failed. Invalid credentials");
        return HTTP_AUTH_STATUS_FAILED;
    }
    if (hasAuthScheme(request, kAuthorizationHeader, "NTLM", nullptr, nullptr) &&
        hasAuthScheme(reply, kAuthenticateHeader, "NTLM", nullptr, nullptr)) {
        // A bare NTLM challenge after our NTLM message ends the exchange.
        if (AuthChallenge(firstChallengeWithScheme(reply, "NTLM")).getParameters().isEmpty()) {
            setReason(reason, HTTP_AUTH_FAILURE_REASON_INVALID_CREDENTIALS);
            logger->error(
                "handleChallenge - returning status failed. Invalid credentials for NTLM");
            return HTTP_AUTH_STATUS_FAILED;
        }
    }

    int status = HTTP_AUTH_STATUS_FAILED;
    int lastReason = HTTP_AUTH_FAILURE_REASON_UNKNOWN;
    static const char* const kSchemes[] = {"Digest", "NTLM", "Basic"};
    for (const char* scheme : kSchemes) {
        if (!hasAuthScheme(reply, kAuthenticateHeader, scheme, &status, &lastReason)) continue;
        const AuthChallenge challenge(firstChallengeWithScheme(reply, scheme));
        int handlerReason = HTTP_AUTH_FAILURE_REASON_NONE;
        const char* handlerName;
        if (scheme[0] == 'D') {
            handlerName = "performDigestAuth";
            status = performDigestAuth(credentials, kAuthorizationHeader, request, challenge,
                                       headerLine, &handlerReason);
        } else if (scheme[0] == 'N') {
            handlerName = "performNtlmAuth";
            status = performNtlmAuth(credentials, kAuthorizationHeader, challenge, headerLine,
                                     &handlerReason);
        } else {
            handlerName = "performBasicAuth";
            status = performBasicAuth(credentials, kAuthorizationHeader, challenge, headerLine,
                                      &handlerReason);
        }
        setReason(reason, handlerReason);
        logger->info("handleChallenge %s - returning status %d reason %d proxyAuthHeader %s",
                     handlerName, status, handlerReason, lineForLog(headerLine).c_str());
        return status;
    }

    UniStrList values;
    getHeaderValues(reply, kAuthenticateHeader, values);
    UniStrBuf offered;
    for (int i = 0; i < values.size(); ++i) {
        offered.append('"');
        offered.append(AuthChallenge(values.get(i)).getScheme());
        offered.append("\";");
    }
    logger->warn("handleChallenge unsupported schemes %s", offered.c_str());
    setReason(reason, lastReason);
    return HTTP_AUTH_STATUS_FAILED;
}
