#pragma once

#include <openssl/types.h>

// Declared here so that users of this header need not parse the PKCS#7 API.
typedef struct pkcs7_st PKCS7;

#include <memory>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

class Reader;
class UniBuffer;
class UniLogger;

// One certificate, with or without its private key: a self-signed certificate
// made here (DTLS-SRTP, the accepting side of SIP over TLS), a certificate a
// TLS or DTLS peer presented, or one delivered in the configuration. Gives the
// fingerprint text for SDP and the DTLS check, compares certificates, and
// reads the common name and subjectAltName entries for identity checks.
//
// Reference counted; built by one thread and then only read (no lock), apart
// from the attachment, which has a lock of its own.
class AuthCertificate : public ReferencedObject {
public:
    // Encodings of the held certificate.
    static constexpr int CERT_ENC_X509_ASN = 1;   // DER X.509
    static constexpr int CERT_ENC_PKCS7_ASN = 2;  // DER PKCS#7
    // Added to CERT_ENC_X509_ASN, asks loadFromBytes for PEM text; what is held
    // afterwards is CERT_ENC_X509_ASN.
    static constexpr int CERT_ENC_PEM_FLAG = static_cast<int>(0x80000000u);
    static constexpr int CERT_ENC_X509_PEM = CERT_ENC_PEM_FLAG | CERT_ENC_X509_ASN;

    // Key algorithms.
    static constexpr int KEX_ALGO_DSA = 1;
    static constexpr int KEX_ALGO_RSA = 2;
    static constexpr int KEX_ALGO_DH = 3;
    static constexpr int KEX_ALGO_EC_KEY = 4;

    // Fingerprint types; 2 to 8 also select the digest of signatures and
    // fingerprints (MD2 has no implementation here, so it computes nothing).
    static constexpr int CERT_FINGERPRINT_NONE = 1;
    static constexpr int CERT_FINGERPRINT_SHA1 = 2;
    static constexpr int CERT_FINGERPRINT_SHA224 = 3;
    static constexpr int CERT_FINGERPRINT_SHA256 = 4;
    static constexpr int CERT_FINGERPRINT_SHA384 = 5;
    static constexpr int CERT_FINGERPRINT_SHA512 = 6;
    static constexpr int CERT_FINGERPRINT_MD5 = 7;
    static constexpr int CERT_FINGERPRINT_MD2 = 8;

    // Kind bits of subjectAltName entries.
    static constexpr int SAN_OTHER_NAME = 1;
    static constexpr int SAN_EMAIL = 2;
    static constexpr int SAN_DNS = 4;
    static constexpr int SAN_X400 = 8;
    static constexpr int SAN_DIRECTORY = 16;
    static constexpr int SAN_EDI_PARTY = 32;
    static constexpr int SAN_URI = 64;
    static constexpr int SAN_IP = 128;
    static constexpr int SAN_REGISTERED_ID = 256;
    static constexpr int SAN_NONE = static_cast<int>(0x80000000u);

    // The smallest RSA key this class generates; smaller requests get this.
    static constexpr int MIN_RSA_KEY_BITS = 2048;
    // The curve of the EC keys this class generates (NIST P-256, as WebRTC
    // peers use for DTLS-SRTP, RFC 8827).
    static constexpr const char* kEcCurveName = "P-256";
    // The largest input the reader constructor accepts (exclusive).
    static constexpr int MAX_READ_BYTES = 8192;

    struct SubjectAltName {
        int kind = SAN_NONE;
        // UTF-8 text for e-mail, DNS name and URI; the raw address bytes (4 or
        // 16) for an IP address; empty for the other kinds.
        UniStr text;
    };

    // Empty: not valid, ready for loadFromBytes.
    AuthCertificate();
    // A self-signed certificate with a new key. keyKind KEX_ALGO_RSA makes an
    // RSA key (at least MIN_RSA_KEY_BITS bits, exponent 65537), KEX_ALGO_EC_KEY
    // an ECDSA key on kEcCurveName (rsaKeyBits unused); other kinds make
    // nothing. Only encoding
    // CERT_ENC_X509_ASN a certificate: version 3, the serial, CN = commonName
    // as issuer and subject, valid from now for validityDays, subjectAltName
    // "URI:" + commonName and basicConstraints CA:FALSE. It is signed with the
    // fingerprint type's digest when that is SHA-256 or stronger, else with
    // SHA-256; the fingerprint is computed with the fingerprint type.
    AuthCertificate(const UniStr& commonName, long serial, int validityDays, int rsaKeyBits,
                    int encoding, int keyKind, int fingerprintType);
    // A duplicate of a peer's X.509 certificate (null gives an empty object),
    // then the fingerprint step.
    AuthCertificate(X509* certificate, int fingerprintType);
    // A duplicate of a PKCS#7 structure (null gives an empty object).
    explicit AuthCertificate(PKCS7* bundle);
    // Reads the encoded certificate with one readBytes of at most
    // MAX_READ_BYTES; a full buffer (possibly truncated input) is not used.
    AuthCertificate(Reader* reader, int encoding, int fingerprintType);
    ~AuthCertificate() override;

    virtual bool isValid() const { return valid_; }
    virtual bool isCreatedHere() const { return createdHere_; }
    // Both valid X.509 certificates and equal.
    virtual bool isSameAs(const AuthCertificate* other) const;
    // Parses data in the encoding (CERT_ENC_X509_ASN, CERT_ENC_PKCS7_ASN or
    // CERT_ENC_X509_PEM); false when a certificate is already held, the
    // encoding is unknown or the bytes do not parse.
    virtual bool loadFromBytes(const void* data, int length, int encoding);
    // Adds the private key of the held X.509 certificate from PEM text (an
    // unencrypted key: an empty pass phrase), so that a certificate issued
    // elsewhere can be presented by a TLS server. False, and nothing kept,
    // when there is no X.509 certificate, a key is already held, the text is
    // not a key or the key does not belong to the certificate.
    bool loadPrivateKeyFromPem(const void* data, int length);

    // Recomputes the fingerprint of a certificate not created here: type 1
    // only records the type, 2 to 8 compute the text, 0 clears.
    void setFingerprintType(int type);
    // For X.509 and a type of 2 to 8: the digest of the DER certificate becomes
    // the fingerprint text and the type is stored.
    void computeFingerprint(int type);
    // "0A:FF": upper-case hex bytes joined by ':'; empty for no bytes.
    static UniStr formatFingerprint(const unsigned char* bytes, int length);

    // First CN of the subject as UTF-8 (X.509 only); empty when none.
    UniStr getCommonName() const;
    int getSubjectAltNameCount() const;
    SubjectAltName getSubjectAltName(int index) const;
    // Texts of the e-mail, DNS, URI and IP entries whose kind bit is in kinds,
    // in the certificate's order.
    UniStrList getSubjectAltNames(int kinds) const;

    // The DER encoding of the held X.509 certificate in a new buffer (one
    // reference for the caller); null when there is none.
    UniBuffer* toDer() const;
    // The PEM text of the held X.509 certificate; false when there is none.
    bool toPem(UniStr& out) const;

    static const char* getEncodingName(int encoding);
    static const char* getKeyKindName(int keyKind);
    static const char* getFingerprintTypeName(int type);

    // The held objects stay owned by this certificate.
    X509* getX509() const { return x509_; }
    PKCS7* getPKCS7() const { return pkcs7_; }
    EVP_PKEY* getPrivateKey() const { return privateKey_; }
    int getEncoding() const { return encoding_; }
    int getKeyKind() const { return keyKind_; }
    const UniStr& getFingerprint() const { return fingerprint_; }
    int getFingerprintType() const { return fingerprintType_; }

    // Something its user made from this certificate and keeps for as long
    // as the certificate lives (the DTLS connections keep their TLS context
    // here: one per certificate, not one per connection), under the user's
    // tag (the address of something of its own): another tag's attachment
    // reads as empty, and setting replaces it. Let go with the certificate.
    // Either may be called from any thread.
    std::shared_ptr<void> getAttachment(const void* tag) const;
    void setAttachment(const void* tag, std::shared_ptr<void> attachment);

private:
    void createSelfSigned(const UniStr& commonName, long serial, int validityDays, int bits,
                          int encoding, int keyKind, int fingerprintType);
    void applyFingerprintStep(int type);
    void readFrom(Reader* reader);

    UniLogger* logger_;
    X509* x509_ = nullptr;
    PKCS7* pkcs7_ = nullptr;
    EVP_PKEY* privateKey_ = nullptr;
    int keyKind_ = 0;
    int encoding_ = 0;
    int fingerprintType_ = 0;
    UniStr fingerprint_;
    bool valid_ = false;
    bool createdHere_ = false;
    mutable std::mutex attachmentMutex_;
    const void* attachmentTag_ = nullptr;
    std::shared_ptr<void> attachment_;
};
