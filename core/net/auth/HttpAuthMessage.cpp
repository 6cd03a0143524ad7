#include "net/auth/HttpAuthMessage.h"

#include "net/auth/AuthChallenge.h"
#include "net/auth/HttpProxyAuth.h"

namespace {

// Line-end characters count as blanks here: a value never ends in one.
bool isBlankOrLineEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

UniStr trimmedValue(const UniStrAbstract& text, int begin, int end) {
    while (begin < end && isBlankOrLineEnd(text.charAt(begin))) ++begin;
    while (end > begin && isBlankOrLineEnd(text.charAt(end - 1))) --end;
    return UniStr(text, begin, end - begin);
}

}  // namespace

int getHeaderValues(const UniStrAbstract& message, const char* headerName, UniStrList& values) {
    const UniStr name(headerName);
    if (name.isEmpty()) return 0;
    int from = 0;
    for (;;) {
        const int at = message.indexOfIgnoreCase(name.c_str(), from);
        if (at < 0) return 0;
        int lineEnd = message.indexOf("\r\n", at);
        int next = lineEnd + 2;
        if (lineEnd < 0) {
            lineEnd = message.indexOf('\n', at);
            next = lineEnd + 1;
        }
        if (lineEnd < 0) return -1;
        // The value starts after the name and its colon.
        const int valueStart = at + name.length() + 1;
        values.add(valueStart < lineEnd ? trimmedValue(message, valueStart, lineEnd) : UniStr());
        from = next;
    }
}

int getResponseCodeFromMessage(const UniStrAbstract& message) {
    const int first = message.indexOf(' ');
    if (first < 0) return -1;
    const int second = message.indexOf(' ', first + 1);
    if (second < 0) return -1;
    const UniStr code = trimmedValue(message, first + 1, second);
    // At most 9 digits: a status code has 3, and more would overflow.
    if (code.isEmpty() || code.length() > 9) return -1;
    for (int i = 0; i < code.length(); ++i) {
        if (code.charAt(i) < '0' || code.charAt(i) > '9') return -1;
    }
    return code.toInt();
}

UniStr getRequestMethod(const UniStrAbstract& request) {
    const int first = request.indexOf(' ');
    return first < 0 ? UniStr() : request.substring(0, first);
}

UniStr getRequestUri(const UniStrAbstract& request) {
    const int first = request.indexOf(' ');
    if (first < 0) return UniStr();
    const int second = request.indexOf(' ', first + 1);
    if (second < 0) return UniStr();
    return request.substring(first + 1, second - first - 1);
}

bool hasAuthScheme(const UniStrAbstract& message, const char* headerName, const char* scheme,
                   int* status, int* reason) {
    UniStrList values;
    const int result = getHeaderValues(message, headerName, values);
    for (int i = 0; i < values.size(); ++i) {
        if (AuthChallenge(values.get(i)).getScheme().equalsIgnoreCase(scheme)) return true;
    }
    if (status != nullptr) *status = HTTP_AUTH_STATUS_FAILED;
    if (reason != nullptr) {
        if (result < 0) {
            *reason = HTTP_AUTH_FAILURE_REASON_INVALID_AUTH_HEADER;
        } else if (values.isEmpty()) {
            *reason = HTTP_AUTH_FAILURE_REASON_MISSING_AUTH_HEADER;
        } else {
            *reason = HTTP_AUTH_FAILURE_REASON_UNSUPPORTED_SCHEME;
        }
    }
    return false;
}
