#pragma once

#include <string>
#include <string_view>

namespace uni_detail {

// What the embedded HTTP server takes from a request header block (request
// line and header lines up to the empty line; lines end at CR or LF, empty
// lines are skipped):
//
//   GET /cb?token=a%20b HTTP/1.1     method SP target SP version
//   Host: localhost:8123             host, optional ":" port
//   Upgrade: websocket               (value compared without regard to case)
//
// The request line must be well formed before anything else is looked at: a
// method made of token characters starting the line, a non-empty target, and
// "HTTP/" digits "." digits as its last word, separated by spaces, with no
// control character anywhere in it. A header without such a line is answered
// "400 Bad Request" and never reaches the listener.
//
// Only GET gets a path and a query: the path is form-decoded when the target
// holds "?", the query after it stays encoded. "Host:" and "Upgrade:" are
// matched exactly at the start of their line.
struct HttpRequestHead {
    static constexpr int DEFAULT_PORT = 80;

    // Whether the request line is well formed (see above).
    bool wellFormed = false;
    std::string method;
    std::string path;
    std::string query;
    std::string host;
    int port = DEFAULT_PORT;
    bool upgradeToWebSocket = false;
};

// Parses a request header block.
HttpRequestHead parseRequestHead(std::string_view header);

// Whether line (without its line end) is a well-formed request line.
bool isWellFormedRequestLine(std::string_view line);

}  // namespace uni_detail
