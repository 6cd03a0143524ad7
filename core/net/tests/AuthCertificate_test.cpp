#include "net/tls/AuthCertificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "base/container/UniBuffer.h"
#include "base/stream/ReaderMem.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"

namespace {

using openssl_tool::run;

std::string text(const UniStr& value) {
    return std::string(value.c_str(), value.length());
}

// The fingerprint as "openssl x509 -noout -fingerprint -<digest>" prints it,
// after the "=".
std::string opensslFingerprint(const std::string& pemPath, const char* digest) {
    const std::string line =
        run(std::string("x509 -noout -fingerprint -") + digest + " -in " + pemPath);
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return "";
    std::string value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

class FailedReader : public Reader {
public:
    FailedReader() { setLastError(SOCKET_READ); }
    int readBytes(void*, int) override {
        ++reads;
        return 0;
    }
    int reads = 0;
};

// Certificates made once for the whole file with the openssl command: a CA
// (no subjectAltName), one certificate with a table of subjectAltName kinds
// and a UTF-8 common name, one without a common name, and a PKCS#7 bundle.
class AuthCertificateFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new openssl_tool::TestPki();
        ok_ = pki_->make();
        int rc1 = -1, rc2 = -1, rc3 = -1, rc4 = -1;
        run("req -x509 -utf8 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=J\xC3\xBCrgen -addext subjectAltName=DNS:a.example,URI:sip:b@example,"
            "URI:c,email:d@example,IP:10.1.2.3,RID:1.2.3.4 -keyout " +
                pki_->path("san.key") + " -out " + pki_->path("san.pem"),
            &rc1);
        run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /O=NoCommonName -keyout " +
                pki_->path("nocn.key") + " -out " + pki_->path("nocn.pem"),
            &rc2);
        run("crl2pkcs7 -nocrl -certfile " + pki_->path("server.pem") + " -certfile " +
                pki_->path("ca.pem") + " -outform DER -out " + pki_->path("bundle.p7b"),
            &rc3);
        run("x509 -in " + pki_->path("server.pem") + " -outform DER -out " +
                pki_->path("server.der"),
            &rc4);
        ok_ = ok_ && rc1 == 0 && rc2 == 0 && rc3 == 0 && rc4 == 0;
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_) << "the openssl command could not make the files"; }

    static std::string file(const char* name) { return openssl_tool::readFile(pki_->path(name)); }
    static AuthCertificate* load(const char* name, int encoding) {
        const std::string bytes = file(name);
        auto* certificate = new AuthCertificate();
        EXPECT_TRUE(
            certificate->loadFromBytes(bytes.data(), static_cast<int>(bytes.size()), encoding))
            << name;
        return certificate;
    }

    static openssl_tool::TestPki* pki_;
    static bool ok_;
};

openssl_tool::TestPki* AuthCertificateFiles::pki_ = nullptr;
bool AuthCertificateFiles::ok_ = false;

// --- self-signed certificates ---------------------------------------------------------

TEST(AuthCertificate, SelfSignedCertificateAndItsFingerprints) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // What the users ask for: 1024-bit RSA and a SHA-1 fingerprint. The key
    // and the signature are made stronger; the fingerprint stays SHA-1.
    auto* certificate =
        new AuthCertificate("alice.example", 123456, 365, 1024, AuthCertificate::CERT_ENC_X509_ASN,
                            AuthCertificate::KEX_ALGO_RSA, AuthCertificate::CERT_FINGERPRINT_SHA1);
    ASSERT_TRUE(certificate->isValid());
    EXPECT_TRUE(certificate->isCreatedHere());
    EXPECT_EQ(certificate->getEncoding(), AuthCertificate::CERT_ENC_X509_ASN);
    EXPECT_EQ(certificate->getKeyKind(), AuthCertificate::KEX_ALGO_RSA);
    EXPECT_EQ(certificate->getFingerprintType(), AuthCertificate::CERT_FINGERPRINT_SHA1);
    EXPECT_EQ(certificate->getFingerprint().length(), 59);

    X509* x509 = certificate->getX509();
    EXPECT_EQ(X509_get_version(x509), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x509)), 123456);
    EXPECT_EQ(X509_get_signature_nid(x509), NID_sha256WithRSAEncryption);
    EXPECT_GE(EVP_PKEY_get_bits(certificate->getPrivateKey()), 2048);
    EXPECT_EQ(X509_check_private_key(x509, certificate->getPrivateKey()), 1);
    EXPECT_EQ(X509_check_ca(x509), 0);  // basicConstraints CA:FALSE
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x509), X509_get_issuer_name(x509)), 0);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x509), X509_get0_notAfter(x509)),
              1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(text(certificate->getCommonName()), "alice.example");
    EXPECT_EQ(certificate->getSubjectAltNameCount(), 1);
    const AuthCertificate::SubjectAltName uri = certificate->getSubjectAltName(0);
    EXPECT_EQ(uri.kind, AuthCertificate::SAN_URI);
    EXPECT_EQ(text(uri.text), "alice.example");

    // The fingerprint is what the openssl command computes.
    UniStr pem;
    ASSERT_TRUE(certificate->toPem(pem));
    const std::string pemPath = folder.write("self.pem", text(pem));
    EXPECT_EQ(text(certificate->getFingerprint()), opensslFingerprint(pemPath, "sha1"));
    certificate->computeFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_EQ(certificate->getFingerprintType(), AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_EQ(certificate->getFingerprint().length(), 95);
    EXPECT_EQ(text(certificate->getFingerprint()), opensslFingerprint(pemPath, "sha256"));
    // Made here: the fingerprint step leaves it alone.
    certificate->setFingerprintType(AuthCertificate::CERT_FINGERPRINT_NONE);
    EXPECT_EQ(certificate->getFingerprintType(), AuthCertificate::CERT_FINGERPRINT_SHA256);

    // DER round trip through a new object.
    UniBuffer* der = certificate->toDer();
    ASSERT_NE(der, nullptr);
    auto* loaded = new AuthCertificate();
    EXPECT_TRUE(loaded->loadFromBytes(der->getData(), der->getLength(),
                                      AuthCertificate::CERT_ENC_X509_ASN));
    der->release();
    EXPECT_TRUE(loaded->isSameAs(certificate));
    EXPECT_FALSE(loaded->isCreatedHere());
    EXPECT_EQ(loaded->getPrivateKey(), nullptr);
    loaded->release();
    certificate->release();
}

TEST(AuthCertificate, SelfSignedWithSha384SignsWithIt) {
    auto* certificate = new AuthCertificate("bob", 1, 1, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                                            AuthCertificate::KEX_ALGO_RSA,
                                            AuthCertificate::CERT_FINGERPRINT_SHA384);
    ASSERT_TRUE(certificate->isValid());
    EXPECT_EQ(X509_get_signature_nid(certificate->getX509()), NID_sha384WithRSAEncryption);
    EXPECT_EQ(certificate->getFingerprint().length(), 48 * 3 - 1);
    certificate->release();
}

// The DTLS-SRTP default: an ECDSA P-256 key, signed and fingerprinted with
// SHA-256, and a fingerprint equal to what openssl computes.
TEST(AuthCertificate, SelfSignedEcdsaP256) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    auto* certificate = new AuthCertificate("carol", 7, 30, 0, AuthCertificate::CERT_ENC_X509_ASN,
                                            AuthCertificate::KEX_ALGO_EC_KEY,
                                            AuthCertificate::CERT_FINGERPRINT_SHA256);
    ASSERT_TRUE(certificate->isValid());
    EXPECT_EQ(certificate->getKeyKind(), AuthCertificate::KEX_ALGO_EC_KEY);
    EVP_PKEY* key = certificate->getPrivateKey();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
    char group[32] = {};
    size_t groupLength = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof(group), &groupLength), 1);
    EXPECT_STREQ(group, "prime256v1");
    X509* x509 = certificate->getX509();
    EXPECT_EQ(X509_get_signature_nid(x509), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_check_private_key(x509, key), 1);
    EXPECT_EQ(X509_verify(x509, key), 1);
    EXPECT_EQ(certificate->getFingerprint().length(), 95);
    UniStr pem;
    ASSERT_TRUE(certificate->toPem(pem));
    EXPECT_EQ(text(certificate->getFingerprint()),
              opensslFingerprint(folder.write("ec.pem", text(pem)), "sha256"));
    certificate->release();
}

TEST(AuthCertificate, WhatOtherKindsAndEncodingsMake) {
    auto* dsa = new AuthCertificate("x", 1, 1, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                                    AuthCertificate::KEX_ALGO_DSA,
                                    AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_FALSE(dsa->isValid());
    EXPECT_TRUE(dsa->isCreatedHere());
    EXPECT_EQ(dsa->getPrivateKey(), nullptr);
    EXPECT_EQ(dsa->getX509(), nullptr);
    EXPECT_EQ(dsa->getKeyKind(), 0);
    dsa->release();

    auto* keyOnly = new AuthCertificate("x", 1, 1, 2048, AuthCertificate::CERT_ENC_PKCS7_ASN,
                                        AuthCertificate::KEX_ALGO_RSA,
                                        AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_FALSE(keyOnly->isValid());
    EXPECT_NE(keyOnly->getPrivateKey(), nullptr);
    EXPECT_EQ(keyOnly->getX509(), nullptr);
    EXPECT_EQ(keyOnly->getPKCS7(), nullptr);
    keyOnly->release();
}

TEST(AuthCertificate, FormatsFingerprints) {
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x5c};
    EXPECT_EQ(text(AuthCertificate::formatFingerprint(bytes, 2)), "0A:FF");
    EXPECT_EQ(text(AuthCertificate::formatFingerprint(bytes, 4)), "0A:FF:00:5C");
    EXPECT_EQ(text(AuthCertificate::formatFingerprint(bytes, 1)), "0A");
    EXPECT_TRUE(AuthCertificate::formatFingerprint(bytes, 0).isEmpty());
    EXPECT_TRUE(AuthCertificate::formatFingerprint(nullptr, 3).isEmpty());
}

TEST(AuthCertificate, EnumerationNames) {
    const struct {
        int code;
        const char* encoding;
        const char* key;
        const char* fingerprint;
    } kNames[] = {
        {0, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_UNKNOWN"},
        {1, "CERT_ENC_X509_ASN", "KEX_ALGO_DSA", "CERT_FINGERPRINT_NONE"},
        {2, "CERT_ENC_PKCS7_ASN", "KEX_ALGO_RSA", "CERT_FINGERPRINT_SHA1"},
        {3, "CERT_ENC_UNKNOWN", "KEX_ALGO_DH", "CERT_FINGERPRINT_SHA224"},
        {4, "CERT_ENC_UNKNOWN", "KEX_ALGO_EC_KEY", "CERT_FINGERPRINT_SHA256"},
        {5, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_SHA384"},
        {6, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_SHA512"},
        {7, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_MD5"},
        {8, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_MD2"},
        {9, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_UNKNOWN"},
        {-1, "CERT_ENC_UNKNOWN", "KEX_ALGO_UNKNOWN", "CERT_FINGERPRINT_UNKNOWN"},
    };
    for (const auto& n : kNames) {
        EXPECT_STREQ(AuthCertificate::getEncodingName(n.code), n.encoding) << n.code;
        EXPECT_STREQ(AuthCertificate::getKeyKindName(n.code), n.key) << n.code;
        EXPECT_STREQ(AuthCertificate::getFingerprintTypeName(n.code), n.fingerprint) << n.code;
    }
    EXPECT_STREQ(AuthCertificate::getEncodingName(AuthCertificate::CERT_ENC_X509_PEM),
                 "CERT_ENC_UNKNOWN");
}

// --- loading ---------------------------------------------------------------------------

TEST_F(AuthCertificateFiles, LoadsPemDerAndPkcs7) {
    AuthCertificate* pem = load("server.pem", AuthCertificate::CERT_ENC_X509_PEM);
    AuthCertificate* der = load("server.der", AuthCertificate::CERT_ENC_X509_ASN);
    AuthCertificate* bundle = load("bundle.p7b", AuthCertificate::CERT_ENC_PKCS7_ASN);
    AuthCertificate* otherBundle = load("bundle.p7b", AuthCertificate::CERT_ENC_PKCS7_ASN);
    AuthCertificate* ca = load("ca.pem", AuthCertificate::CERT_ENC_X509_PEM);

    EXPECT_TRUE(pem->isValid());
    EXPECT_EQ(pem->getEncoding(), AuthCertificate::CERT_ENC_X509_ASN);  // PEM held as X.509
    EXPECT_TRUE(der->isValid());
    EXPECT_TRUE(pem->isSameAs(der));
    EXPECT_FALSE(pem->isSameAs(ca));
    EXPECT_FALSE(pem->isSameAs(nullptr));
    EXPECT_EQ(text(pem->getCommonName()), "localhost");
    EXPECT_EQ(pem->getFingerprintType(), 0);  // loading computes nothing

    EXPECT_TRUE(bundle->isValid());
    EXPECT_EQ(bundle->getEncoding(), AuthCertificate::CERT_ENC_PKCS7_ASN);
    EXPECT_NE(bundle->getPKCS7(), nullptr);
    EXPECT_EQ(bundle->getX509(), nullptr);
    EXPECT_FALSE(bundle->isSameAs(otherBundle));  // only X.509 certificates compare
    EXPECT_TRUE(bundle->getCommonName().isEmpty());
    EXPECT_EQ(bundle->getSubjectAltNameCount(), 0);
    bundle->computeFingerprint(AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_TRUE(bundle->getFingerprint().isEmpty());
    auto* duplicate = new AuthCertificate(bundle->getPKCS7());
    EXPECT_TRUE(duplicate->isValid());
    EXPECT_NE(duplicate->getPKCS7(), bundle->getPKCS7());
    duplicate->release();

    // An object that holds a certificate keeps it.
    const std::string caBytes = file("ca.pem");
    EXPECT_FALSE(pem->loadFromBytes(caBytes.data(), static_cast<int>(caBytes.size()),
                                    AuthCertificate::CERT_ENC_X509_PEM));
    EXPECT_EQ(text(pem->getCommonName()), "localhost");
    EXPECT_FALSE(bundle->loadFromBytes(caBytes.data(), static_cast<int>(caBytes.size()),
                                       AuthCertificate::CERT_ENC_X509_PEM));

    for (ReferencedObject* o :
         std::initializer_list<ReferencedObject*>{pem, der, bundle, otherBundle, ca}) {
        o->release();
    }
}

TEST_F(AuthCertificateFiles, RefusesWhatDoesNotParse) {
    const std::string pem = file("server.pem");
    const std::string der = file("server.der");
    const struct {
        const char* name;
        std::string bytes;
        int encoding;
    } kCases[] = {
        {"PEM given as DER", pem, AuthCertificate::CERT_ENC_X509_ASN},
        {"DER given as PEM", der, AuthCertificate::CERT_ENC_X509_PEM},
        {"X.509 given as PKCS#7", der, AuthCertificate::CERT_ENC_PKCS7_ASN},
        {"cut-off DER", der.substr(0, der.size() / 2), AuthCertificate::CERT_ENC_X509_ASN},
        {"unknown encoding", der, 3},
        {"PKCS#7 with the PEM flag", der, AuthCertificate::CERT_ENC_PEM_FLAG | 2},
        {"nothing", std::string(), AuthCertificate::CERT_ENC_X509_ASN},
    };
    for (const auto& c : kCases) {
        auto* certificate = new AuthCertificate();
        EXPECT_FALSE(certificate->loadFromBytes(c.bytes.data(), static_cast<int>(c.bytes.size()),
                                                c.encoding))
            << c.name;
        EXPECT_FALSE(certificate->isValid()) << c.name;
        certificate->release();
    }
}

// A CA-issued certificate takes its own key and then has what a TLS server
// needs; the CA's key, a second key, text that is no key, and a key for an
// empty object are refused and leave the object without a key.
TEST_F(AuthCertificateFiles, TakesOnlyTheKeyOfItsOwnCertificate) {
    const std::string own = file("server.key");
    const std::string other = file("ca.key");
    const std::string certificatePem = file("server.pem");
    const struct {
        const char* name;
        bool loadCertificate;
        std::string key;
        bool taken;
    } kCases[] = {
        {"its own key", true, own, true},
        {"the CA's key", true, other, false},
        {"a certificate instead of a key", true, certificatePem, false},
        {"cut-off key", true, own.substr(0, own.size() / 2), false},
        {"nothing", true, std::string(), false},
        {"no certificate held", false, own, false},
    };
    for (const auto& c : kCases) {
        auto* certificate = new AuthCertificate();
        if (c.loadCertificate) {
            ASSERT_TRUE(certificate->loadFromBytes(certificatePem.data(),
                                                   static_cast<int>(certificatePem.size()),
                                                   AuthCertificate::CERT_ENC_X509_PEM));
        }
        EXPECT_EQ(certificate->loadPrivateKeyFromPem(c.key.data(), static_cast<int>(c.key.size())),
                  c.taken)
            << c.name;
        EXPECT_EQ(certificate->getPrivateKey() != nullptr, c.taken) << c.name;
        EXPECT_EQ(certificate->getKeyKind(), c.taken ? AuthCertificate::KEX_ALGO_EC_KEY : 0)
            << c.name;
        if (c.taken) {
            EXPECT_EQ(X509_check_private_key(certificate->getX509(), certificate->getPrivateKey()),
                      1);
            // One key per certificate: a second one is refused, the first kept.
            EXPECT_FALSE(
                certificate->loadPrivateKeyFromPem(own.data(), static_cast<int>(own.size())));
            EXPECT_NE(certificate->getPrivateKey(), nullptr);
        }
        certificate->release();
    }
}

TEST_F(AuthCertificateFiles, ReadsFromAReader) {
    const std::string der = file("server.der");
    auto* reader = new ReaderMem(der.data(), static_cast<long>(der.size()));
    auto* certificate = new AuthCertificate(reader, AuthCertificate::CERT_ENC_X509_ASN,
                                            AuthCertificate::CERT_FINGERPRINT_NONE);
    EXPECT_TRUE(certificate->isValid());
    EXPECT_EQ(certificate->getFingerprintType(), AuthCertificate::CERT_FINGERPRINT_NONE);
    EXPECT_TRUE(certificate->getFingerprint().isEmpty());
    certificate->setFingerprintType(AuthCertificate::CERT_FINGERPRINT_SHA256);
    EXPECT_EQ(text(certificate->getFingerprint()),
              opensslFingerprint(pki_->path("server.pem"), "sha256"));
    certificate->setFingerprintType(0);
    EXPECT_EQ(certificate->getFingerprintType(), 0);
    EXPECT_TRUE(certificate->getFingerprint().isEmpty());
    certificate->release();
    reader->release();

    const std::string pem = file("server.pem");
    reader = new ReaderMem(pem.data(), static_cast<long>(pem.size()));
    certificate = new AuthCertificate(reader, AuthCertificate::CERT_ENC_X509_PEM,
                                      AuthCertificate::CERT_FINGERPRINT_SHA1);
    EXPECT_TRUE(certificate->isValid());
    EXPECT_EQ(certificate->getEncoding(), AuthCertificate::CERT_ENC_X509_ASN);
    EXPECT_EQ(text(certificate->getFingerprint()),
              opensslFingerprint(pki_->path("server.pem"), "sha1"));
    certificate->release();
    reader->release();

    // 8192 bytes or more may be a cut-off certificate: not used.
    std::string padded = pem + std::string(8192, '\n');
    reader = new ReaderMem(padded.data(), static_cast<long>(padded.size()));
    certificate = new AuthCertificate(reader, AuthCertificate::CERT_ENC_X509_PEM,
                                      AuthCertificate::CERT_FINGERPRINT_SHA1);
    EXPECT_FALSE(certificate->isValid());
    EXPECT_EQ(certificate->getEncoding(), AuthCertificate::CERT_ENC_X509_ASN);
    certificate->release();
    reader->release();

    // A reader that already failed is not read.
    auto* failed = new FailedReader();
    certificate = new AuthCertificate(failed, AuthCertificate::CERT_ENC_X509_ASN, 1);
    EXPECT_FALSE(certificate->isValid());
    EXPECT_EQ(failed->reads, 0);
    certificate->release();
    failed->release();
}

TEST_F(AuthCertificateFiles, FingerprintsMatchTheOpensslCommand) {
    const struct {
        int type;
        const char* digest;
        int bytes;
    } kDigests[] = {
        {AuthCertificate::CERT_FINGERPRINT_SHA1, "sha1", 20},
        {AuthCertificate::CERT_FINGERPRINT_SHA224, "sha224", 28},
        {AuthCertificate::CERT_FINGERPRINT_SHA256, "sha256", 32},
        {AuthCertificate::CERT_FINGERPRINT_SHA384, "sha384", 48},
        {AuthCertificate::CERT_FINGERPRINT_SHA512, "sha512", 64},
        {AuthCertificate::CERT_FINGERPRINT_MD5, "md5", 16},
    };
    AuthCertificate* pem = load("server.pem", AuthCertificate::CERT_ENC_X509_PEM);
    for (const auto& d : kDigests) {
        auto* certificate = new AuthCertificate(pem->getX509(), d.type);
        EXPECT_NE(certificate->getX509(), pem->getX509());  // a duplicate
        EXPECT_FALSE(certificate->isCreatedHere());
        EXPECT_EQ(certificate->getFingerprintType(), d.type) << d.digest;
        EXPECT_EQ(certificate->getFingerprint().length(), d.bytes * 3 - 1) << d.digest;
        EXPECT_EQ(text(certificate->getFingerprint()),
                  opensslFingerprint(pki_->path("server.pem"), d.digest))
            << d.digest;
        EXPECT_TRUE(certificate->isSameAs(pem));
        certificate->release();
    }

    // MD2 has no implementation: nothing is computed and the failure is logged.
    LogCapture captured("dedizezuvozav.AuthCertificate", UniLogger::LEVEL_ERROR);
    auto* md2 = new AuthCertificate(pem->getX509(), AuthCertificate::CERT_FINGERPRINT_MD2);
    EXPECT_EQ(md2->getFingerprintType(), 0);
    EXPECT_TRUE(md2->getFingerprint().isEmpty());
    EXPECT_TRUE(captured.has("Failed to compute fingerprint."));
    md2->computeFingerprint(9);  // above MD2: nothing
    EXPECT_EQ(md2->getFingerprintType(), 0);
    md2->release();

    auto* empty = new AuthCertificate(static_cast<X509*>(nullptr), 4);
    EXPECT_FALSE(empty->isValid());
    EXPECT_EQ(empty->getFingerprintType(), 0);
    empty->release();
    pem->release();
}

// --- common name and subjectAltName --------------------------------------------------

TEST_F(AuthCertificateFiles, CommonNameAndSubjectAltNames) {
    AuthCertificate* san = load("san.pem", AuthCertificate::CERT_ENC_X509_PEM);
    EXPECT_EQ(text(san->getCommonName()), "J\xC3\xBCrgen");

    const struct {
        int kind;
        std::string text;
    } kEntries[] = {
        {AuthCertificate::SAN_DNS, "a.example"},
        {AuthCertificate::SAN_URI, "sip:b@example"},
        {AuthCertificate::SAN_URI, "c"},
        {AuthCertificate::SAN_EMAIL, "d@example"},
        {AuthCertificate::SAN_IP, std::string("\x0a\x01\x02\x03", 4)},
        {AuthCertificate::SAN_REGISTERED_ID, ""},
    };
    ASSERT_EQ(san->getSubjectAltNameCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const AuthCertificate::SubjectAltName entry = san->getSubjectAltName(i);
        EXPECT_EQ(entry.kind, kEntries[i].kind) << i;
        EXPECT_EQ(text(entry.text), kEntries[i].text) << i;
    }
    EXPECT_EQ(san->getSubjectAltName(6).kind, AuthCertificate::SAN_NONE);
    EXPECT_EQ(san->getSubjectAltName(-1).kind, AuthCertificate::SAN_NONE);

    const struct {
        int kinds;
        std::vector<std::string> texts;
    } kLists[] = {
        {AuthCertificate::SAN_URI, {"sip:b@example", "c"}},
        {AuthCertificate::SAN_DNS, {"a.example"}},
        {AuthCertificate::SAN_DNS | AuthCertificate::SAN_EMAIL, {"a.example", "d@example"}},
        {AuthCertificate::SAN_IP, {std::string("\x0a\x01\x02\x03", 4)}},
        {AuthCertificate::SAN_REGISTERED_ID | AuthCertificate::SAN_OTHER_NAME, {}},
        {-1, {"a.example", "sip:b@example", "c", "d@example", std::string("\x0a\x01\x02\x03", 4)}},
    };
    for (const auto& l : kLists) {
        const UniStrList list = san->getSubjectAltNames(l.kinds);
        ASSERT_EQ(list.size(), static_cast<int>(l.texts.size())) << l.kinds;
        for (int i = 0; i < list.size(); ++i) EXPECT_EQ(text(list.get(i)), l.texts[i]) << l.kinds;
    }

    LogCapture captured("dedizezuvozav.AuthCertificate", UniLogger::LEVEL_ERROR);
    san->getSubjectAltName(6);
    EXPECT_TRUE(captured.has("subjectAltName[6] not found."));
    AuthCertificate* ca = load("ca.pem", AuthCertificate::CERT_ENC_X509_PEM);
    EXPECT_EQ(ca->getSubjectAltNameCount(), 0);
    EXPECT_TRUE(ca->getSubjectAltNames(-1).isEmpty());
    EXPECT_TRUE(captured.has("Cannot found subjectAltName items."));
    AuthCertificate* noCommonName = load("nocn.pem", AuthCertificate::CERT_ENC_X509_PEM);
    EXPECT_TRUE(noCommonName->getCommonName().isEmpty());
    EXPECT_TRUE(captured.has("Cannot get CN."));

    ca->release();
    noCommonName->release();
    san->release();
}

TEST_F(AuthCertificateFiles, NamesWithAnEmbeddedNulAreNotGiven) {
    // "evil.example\0.good.example" read as a C string is another name.
    AuthCertificate* base = load("server.pem", AuthCertificate::CERT_ENC_X509_PEM);
    X509* forged = X509_dup(base->getX509());
    static const char kName[] = "evil.example\0.good.example";
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* value = ASN1_IA5STRING_new();
    ASN1_STRING_set(value, kName, sizeof(kName) - 1);
    GENERAL_NAME_set0_value(name, GEN_DNS, value);
    sk_GENERAL_NAME_push(names, name);
    ASSERT_EQ(X509_add1_ext_i2d(forged, NID_subject_alt_name, names, 0, X509V3_ADD_REPLACE), 1);
    GENERAL_NAMES_free(names);
    X509_NAME* subject = X509_NAME_new();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(kName), sizeof(kName) - 1, -1,
                               0);
    X509_set_subject_name(forged, subject);
    X509_NAME_free(subject);
    // Signing makes the changed fields part of the encoding that copies use.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ASSERT_GT(X509_sign(forged, key, EVP_sha256()), 0);
    EVP_PKEY_free(key);

    auto* certificate = new AuthCertificate(forged, 0);
    ASSERT_EQ(certificate->getSubjectAltNameCount(), 1);
    EXPECT_EQ(certificate->getSubjectAltName(0).kind, AuthCertificate::SAN_DNS);
    EXPECT_TRUE(certificate->getSubjectAltName(0).text.isEmpty());
    EXPECT_TRUE(certificate->getCommonName().isEmpty());
    EXPECT_TRUE(certificate->getSubjectAltNames(AuthCertificate::SAN_DNS).isEmpty());
    certificate->release();
    X509_free(forged);
    base->release();
}

}  // namespace
