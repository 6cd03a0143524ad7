#pragma once

#include "base/object/ReferencedObject.h"

class AuthCertificate;

// An extra approval of a TLS server's certificate, asked by the TLS context
// after the standard checks have passed: a checker can refuse a server that
// the trust store accepts, never accept one that failed those checks.
// Reference counted; the context keeps one reference while it is set.
class AuthCertificateChecker : public virtual ReferencedObject {
public:
    ~AuthCertificateChecker() override = default;

    // Whether this checker wants to see the certificate at all.
    virtual bool isChecking() = 0;
    // True to accept the server that presented the certificate. The
    // certificate is valid for the call only (add a reference to keep it).
    virtual bool checkCertificate(AuthCertificate* certificate) = 0;
};
