#include "net/dnsclient/LogContextDNSErrors.h"

#include "base/text/UniStrBuf.h"

LogContextDNSErrors::LogContextDNSErrors() {
    intervalMs = 5000;
    rateLimiting = true;
}

LogContextDNSErrors::~LogContextDNSErrors() = default;

UniStr LogContextDNSErrors::getPrefix() {
    return UniStr();
}

UniStr LogContextDNSErrors::getSuppressedText() {
    UniStrBuf text;
    text.appendFormat("Total DNS resolve errors = %d. Event will not be logged for %s",
                      static_cast<int>(occurrences),
                      ContextLogger::formatInterval(intervalMs).c_str());
    return UniStr(text);
}

UniStr LogContextDNSErrors::getSummary(int /*level*/) {
    return UniStr();
}

void LogContextDNSErrors::reset() {}
