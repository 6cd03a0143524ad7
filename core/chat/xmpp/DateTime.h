#pragma once

#include <cstdint>
#include <string>

namespace xmpp {

// XMPP date-time texts (XEP-0082): "CCYY-MM-DDThh:mm:ss[.sss]TZD". Times are
// microseconds since 1970-01-01 00:00:00 UTC.
namespace datetime {

// The value for "no time" (an unparsable text, an unset stamp).
constexpr int64_t kNotATime = INT64_MIN;

// UTC with a final "Z"; fractional seconds (as many digits as they need, up
// to six) only when they are not zero.
std::string toString(int64_t microsecondsUtc);
// A date-time with "Z" or a numeric offset, fractions of any length (digits
// past the sixth ignored); kNotATime for anything else.
int64_t fromString(const std::string& text);
// The current UTC time.
int64_t nowUtc();

}  // namespace datetime

}  // namespace xmpp
