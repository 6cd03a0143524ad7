#pragma once

#include <utility>
#include <vector>

#include "base/text/UniStr.h"

// The body of a server message (PUBLISH of the event package
// "x-tavesh-server"): key=value lines.
//
//   cmd=UNREGISTER\r\n
//   reason=Account moved\r\n
//
// Lines end at every CR and every LF; empty lines are skipped. Each line,
// trimmed of blanks, splits at its first "=" into a key and a value (each
// trimmed); a line with an empty key is ignored. Keys are case-sensitive and
// a later pair replaces an earlier pair of the same key in its place.
// "cmd" = "UNREGISTER" (any case) is the one command acted on, with
// "reason" as its text.
class SIPServerMessage {
public:
    // At most this many bytes of a body are read: a server message is a few
    // short lines.
    static constexpr int kMaxBodyBytes = 8192;

    static SIPServerMessage parse(const UniStrAbstract& body);

    // The value of the key, empty when absent.
    UniStr getValue(const char* key) const;
    // "key=value; key=value" in order, for the log.
    UniStr toLogText() const;
    int size() const { return static_cast<int>(pairs_.size()); }

private:
    std::vector<std::pair<UniStr, UniStr>> pairs_;
};
