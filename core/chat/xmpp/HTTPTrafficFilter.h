#pragma once

#include <string>

namespace xmpp {

// Asked by the HTTP CONNECT proxy exchange for every answer of the proxy that
// is not a success: the filter may answer with the next request to send (an
// answered authentication challenge) and say whether the proxy closes the
// present connection, in which case the request goes over a new one. An empty
// new request ends the exchange as failed. Called on the event loop's thread.
class HTTPTrafficFilter {
public:
    virtual ~HTTPTrafficFilter() = default;

    // response: the proxy's answer header (status line and fields, ending in
    // an empty line). close arrives set when the answer itself says the
    // proxy closes (HTTP/1.0 without keep-alive, a "close" connection field).
    virtual void filterHTTPResponseHeader(const std::string& response, std::string& newRequest,
                                          bool& close) = 0;
};

}  // namespace xmpp
