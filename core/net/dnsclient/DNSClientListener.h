#pragma once

class DNSResponse;

// Told of every response that the DNS client matched to one of its queries.
// Called on the client's reader thread; the response stays the client's (a
// listener that keeps it adds a reference). A listener removes itself from the
// client before it is destroyed.
class DNSClientListener {
public:
    virtual ~DNSClientListener() = default;

    // result is always 0 (a matched response); the RCODE is in the response.
    virtual void onDNSResponse(int result, DNSResponse* response) = 0;
};
