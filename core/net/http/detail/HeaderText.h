#pragma once

#include "base/text/UniStrAbstract.h"
#include "base/text/UniStrBuf.h"

namespace uni_detail {

// Appends a parameter value that goes between double quotes in a part header
// (a name, a file name). '"', CR and LF are written as %22, %0D and %0A, as
// browsers do for form data, so that a value taken from outside (a file's
// name) can neither end the parameter nor start a header line of its own.
inline void appendQuotedParameter(UniStrBuf& out, const UniStrAbstract& value) {
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.charAt(i);
        if (c == '"') {
            out.append("%22");
        } else if (c == '\r') {
            out.append("%0D");
        } else if (c == '\n') {
            out.append("%0A");
        } else {
            out.append(c);
        }
    }
}

// Appends a header value with every CR and LF made a space, so that the value
// stays on its own line.
inline void appendHeaderValue(UniStrBuf& out, const UniStrAbstract& value) {
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.charAt(i);
        out.append(c == '\r' || c == '\n' ? ' ' : c);
    }
}

}  // namespace uni_detail
