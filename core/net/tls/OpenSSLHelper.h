#pragma once

// Process-wide start-up of the OpenSSL library. Every class that uses OpenSSL
// (the TLS context, the certificates, DTLS-SRTP) calls initialize() before its
// first OpenSSL call; the first caller does the work, later and concurrent
// callers return once it is done.
//
// OpenSSL 3 guards its own shared state, so no locking callbacks are installed
// and the library is never torn down by us (it cleans up at process exit).
class OpenSSLHelper {
public:
    // Initialises the library (SSL, error strings, ciphers and digests) once per
    // process and logs "SSL initialized."; true when the library is usable.
    static bool initialize();
    // Marks the helper uninitialised and logs "SSL de-initialized."; the
    // library itself stays usable. The core does not call it.
    static void deinitialize();
    static bool isInitialized();
};
