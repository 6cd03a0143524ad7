#pragma once

#include <string_view>

#include "base/text/UniStr.h"

class Url;

namespace uni_detail {

// Whether the URL can go into a request line and a Host line as it is: host,
// path and query hold no blank, control character or DEL, so that no URL
// (from configuration, a server's list) can split or add request lines.
bool isSendableUrl(const Url& url);

// The request target: the path ("/" when empty) followed by the query.
UniStr requestTarget(const Url& url);

// The system description that the user agents carry ("Linux 6.1.0 x86_64"),
// read once.
const UniStr& userAgentSystem();

// Parameters for a log line: "a=1&b=2&flag" becomes "a=***&b=***&***" (a
// parameter without "=" may itself be a secret).
UniStr maskParameters(std::string_view params);

// A URL text for a log line, its query's values masked as above.
UniStr maskUrl(const Url& url);

}  // namespace uni_detail
