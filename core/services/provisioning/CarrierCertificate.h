#pragma once

#include "base/text/UniStr.h"

class AuthCertificate;
class HttpAction;
class HttpGet;
class UniLogger;

// The carrier-server certificate of the deployment (the setting
// tcsCertificate), read once: PEM text, or the base64 of the DER bytes
// (white space ignored). Attached to a carrier request it is the request's
// one trust anchor: the server's chain must end at it, whether it is the
// carrier's CA or the server's own certificate; the system's roots do not
// count. Carrier URLs carry node addresses, so the name the certificate must
// carry is given with it: the server name the address was found for, or the
// address itself.
//
// Immutable once made; any thread may attach it.
class CarrierCertificate {
public:
    CarrierCertificate(const UniStr& setting, UniLogger* logger);
    ~CarrierCertificate();
    CarrierCertificate(const CarrierCertificate&) = delete;
    CarrierCertificate& operator=(const CarrierCertificate&) = delete;

    // A certificate was configured and reads as one.
    bool isValid() const { return certificate_ != nullptr; }

    // Sets the request's verification to the certificate and the name; false,
    // with the request untouched, without a valid certificate.
    bool attachTo(HttpAction& request, const UniStr& peerName) const;
    // The same for a download, checked against the URL's host.
    bool attachTo(HttpGet& download) const;

private:
    AuthCertificate* certificate_ = nullptr;
};
