#pragma once

#include <openssl/types.h>

// A BIO over a socket descriptor for the TLS connections. OpenSSL's own socket
// BIO writes with write(), which kills the process with SIGPIPE when the peer
// has gone; this one sends with MSG_NOSIGNAL. It never closes the descriptor,
// which belongs to the socket.
namespace tls_socket_bio {

// A new BIO (one reference) over the descriptor, or null.
BIO* create(int descriptor);

}  // namespace tls_socket_bio
