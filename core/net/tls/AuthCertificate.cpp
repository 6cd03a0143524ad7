/*
 * Holds one X.509 certificate or one PKCS#7 bundle, with an optional private key, and gives out
 * names, fingerprint and encoded forms. The content is generated as a self-signed certificate,
 * duplicated from an OpenSSL object or parsed from bytes, and it is loaded at most once. The
 * fields encoding_ and valid_ tell the other methods what is held; the name and fingerprint
 * methods work on an X.509 certificate only and give empty results for a bundle. A private key
 * read from PEM must come after the certificate, because it is checked against it. The object owns
 * its OpenSSL pointers, and the mutex covers the attachment alone.
 */
#include "net/tls/AuthCertificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "net/tls/OpenSSLHelper.h"

namespace {

// RSA keys above this size take minutes to make; nobody needs them here.
constexpr int kMaxRsaKeyBits = 8192;

// The digest that a fingerprint type selects; null for none (MD2 has no
// implementation in the library any more).
const EVP_MD* digestFor(int type) {
    switch (type) {
        case AuthCertificate::CERT_FINGERPRINT_SHA1:
            return EVP_sha1();
        case AuthCertificate::CERT_FINGERPRINT_SHA224:
            return EVP_sha224();
        case AuthCertificate::CERT_FINGERPRINT_SHA256:
            return EVP_sha256();
        case AuthCertificate::CERT_FINGERPRINT_SHA384:
            return EVP_sha384();
        case AuthCertificate::CERT_FINGERPRINT_SHA512:
            return EVP_sha512();
        case AuthCertificate::CERT_FINGERPRINT_MD5:
            return EVP_md5();
        // Callers have to handle null. computeFingerprint() logs it as a failure, while
        // createSelfSigned() uses it to recognise a type it does not accept.
        default:
            return nullptr;
    }
}

// Our own certificates are never signed with a digest weaker than SHA-256,
// whatever fingerprint the caller asks for.
const EVP_MD* signingDigestFor(int type) {
    switch (type) {
        case AuthCertificate::CERT_FINGERPRINT_SHA384:
            return EVP_sha384();
        case AuthCertificate::CERT_FINGERPRINT_SHA512:
            return EVP_sha512();
        // SHA-1, SHA-224, MD5 and MD2 all end here, so the signature digest may differ from the
        // fingerprint digest.
        default:
            return EVP_sha256();
    }
}

// The ASN.1 string as UTF-8. Empty when it cannot be converted or holds a NUL:
// a name such as "evil.example\0.good.example" must not reach callers that
// compare C strings.
UniStr utf8Text(const ASN1_STRING* value) {
    if (value == nullptr) return UniStr();
    unsigned char* text = nullptr;
    // The library allocates the buffer and returns a negative length on failure. The length counts
    // bytes and does not stop at a NUL, which is what makes the check below possible.
    const int length = ASN1_STRING_to_UTF8(&text, value);
    if (length < 0 || text == nullptr) return UniStr();
    UniStr result;
    if (std::memchr(text, 0, static_cast<size_t>(length)) == nullptr) {
        result = UniStr(reinterpret_cast<const char*>(text), length);
    }
    // Reached with or without a NUL in the text, so the buffer is freed in both cases.
    OPENSSL_free(text);
    return result;
}

// The results serve as bit flags in getSubjectAltNames(), so they must stay distinct bits. An
// unknown type becomes SAN_NONE, which callers treat as wrong data.
int sanKindOf(int generalNameType) {
    switch (generalNameType) {
        case GEN_OTHERNAME:
            return AuthCertificate::SAN_OTHER_NAME;
        case GEN_EMAIL:
            return AuthCertificate::SAN_EMAIL;
        case GEN_DNS:
            return AuthCertificate::SAN_DNS;
        case GEN_X400:
            return AuthCertificate::SAN_X400;
        case GEN_DIRNAME:
            return AuthCertificate::SAN_DIRECTORY;
        case GEN_EDIPARTY:
            return AuthCertificate::SAN_EDI_PARTY;
        case GEN_URI:
            return AuthCertificate::SAN_URI;
        case GEN_IPADD:
            return AuthCertificate::SAN_IP;
        case GEN_RID:
            return AuthCertificate::SAN_REGISTERED_ID;
        default:
            return AuthCertificate::SAN_NONE;
    }
}

// The text of an e-mail, DNS, URI or IP entry (raw address bytes for IP).
UniStr sanText(const GENERAL_NAME* name) {
    switch (name->type) {
        case GEN_EMAIL:
        case GEN_DNS:
        case GEN_URI:
            // The three types share the ia5 member of the union.
            return utf8Text(name->d.ia5);
        case GEN_IPADD: {
            UniStr address;  // raw bytes, which may include zeros
            address.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.iPAddress)),
                           ASN1_STRING_length(name->d.iPAddress));
            return address;
        }
        default:
            // Other kinds, such as directory names, have no plain text form here and come back
            // empty.
            return UniStr();
    }
}

// Frees the subjectAltName list it holds.
struct AltNames {
    // Decodes the extension into a new list, so each instance costs a parse. The list is null when
    // there is no certificate, no such extension or one that cannot be decoded.
    explicit AltNames(X509* certificate)
        : names(certificate == nullptr
                    ? nullptr
                    : static_cast<GENERAL_NAMES*>(
                          X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr))) {}
    ~AltNames() { GENERAL_NAMES_free(names); }
    // A copy would free the same list twice.
    AltNames(const AltNames&) = delete;
    AltNames& operator=(const AltNames&) = delete;
    // A missing list counts as empty, so loops and index checks need no null test of their own.
    int count() const { return names == nullptr ? 0 : sk_GENERAL_NAME_num(names); }

    GENERAL_NAMES* names;
};

// subjectAltName with the single entry URI:uri, built directly so that commas
// in the name cannot add entries.
bool addUriAltName(X509* certificate, const UniStr& uri) {
    // Three objects are built apart and then nested: text into name, name into names. A pointer is
    // set to null as soon as its owner changes, so that the frees at the end touch only what still
    // belongs to this function.
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    bool added = false;
    if (names != nullptr && name != nullptr && text != nullptr &&
        ASN1_STRING_set(text, uri.c_str(), uri.length()) == 1) {
        // The name owns the text from here on; freeing both would free the text twice.
        GENERAL_NAME_set0_value(name, GEN_URI, text);
        text = nullptr;
        if (sk_GENERAL_NAME_push(names, name) > 0) {
            // A successful push hands the name to the list. If the push fails, the pointer stays
            // set and the name is freed below.
            name = nullptr;
            // The extension is encoded into the certificate, so the list remains ours to free. An
            // existing subjectAltName is replaced, not doubled.
            added = X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0,
                                      X509V3_ADD_REPLACE) == 1;
        }
    }
    // Each of these free functions accepts null, so success and failure share one way out.
    ASN1_IA5STRING_free(text);
    GENERAL_NAME_free(name);
    GENERAL_NAMES_free(names);
    return added;
}

bool addNotCaConstraint(X509* certificate) {
    BASIC_CONSTRAINTS* constraints = BASIC_CONSTRAINTS_new();
    if (constraints == nullptr) return false;
    // States in the certificate that it may not issue others.
    constraints->ca = 0;
    // The certificate gets an encoded copy, hence the free that follows on success too.
    const bool added = X509_add1_ext_i2d(certificate, NID_basic_constraints, constraints, 0,
                                         X509V3_ADD_REPLACE) == 1;
    BASIC_CONSTRAINTS_free(constraints);
    return added;
}

bool setCommonNameEntry(X509_NAME* name, const UniStr& commonName) {
    // The length is explicit, -1 appends the entry at the end and 0 starts a new name component.
    // OpenSSL limits a common name to 1 to 64 characters, so an empty or longer one fails here.
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                      commonName.length(), -1, 0) == 1;
}

}  // namespace

AuthCertificate::AuthCertificate()
    : logger_(UniLogger::getLogger("dedizezuvozav.AuthCertificate")) {
    // The other constructors delegate to this one, so the library is initialised before they make
    // any OpenSSL call.
    OpenSSLHelper::initialize();
}

AuthCertificate::AuthCertificate(const UniStr& commonName, long serial, int validityDays,
                                 int rsaKeyBits, int encoding, int keyKind, int fingerprintType)
    : AuthCertificate() {
    // Marks the fingerprint as fixed: applyFingerprintStep() returns at once for such an object,
    // so a later setFingerprintType() changes nothing.
    createdHere_ = true;
    // Any other key kind leaves the object without key and certificate.
    if (keyKind != KEX_ALGO_RSA && keyKind != KEX_ALGO_EC_KEY) return;
    createSelfSigned(commonName, serial, validityDays, rsaKeyBits, encoding, keyKind,
                     fingerprintType);
}

AuthCertificate::AuthCertificate(X509* certificate, int fingerprintType) : AuthCertificate() {
    encoding_ = CERT_ENC_X509_ASN;
    // The object keeps a duplicate, so the caller still owns the certificate passed in.
    if (certificate != nullptr) x509_ = X509_dup(certificate);
    valid_ = x509_ != nullptr;
    // Has to come after encoding_ and valid_ are set, as the step does nothing for an object that
    // is not valid.
    applyFingerprintStep(fingerprintType);
}

AuthCertificate::AuthCertificate(PKCS7* bundle) : AuthCertificate() {
    encoding_ = CERT_ENC_PKCS7_ASN;
    // A duplicate again. No fingerprint step follows, because fingerprints exist only for X.509
    // content.
    if (bundle != nullptr) pkcs7_ = PKCS7_dup(bundle);
    valid_ = pkcs7_ != nullptr;
}

AuthCertificate::AuthCertificate(Reader* reader, int encoding, int fingerprintType)
    : AuthCertificate() {
    // The member names the kind of content without the PEM flag. The unchanged argument goes to
    // loadFromBytes(), which needs the flag to choose the parser.
    encoding_ = encoding & ~CERT_ENC_PEM_FLAG;
    if (reader != nullptr && reader->getLastError() == 0) {
        std::vector<unsigned char> bytes(MAX_READ_BYTES);
        const int count = reader->readBytes(bytes.data(), MAX_READ_BYTES);
        // A full buffer may be a cut-off certificate: not used.
        if (count > 0 && count < MAX_READ_BYTES) loadFromBytes(bytes.data(), count, encoding);
    }
    // Also runs when nothing was loaded; it then only resets the fingerprint, since valid_ is not
    // set.
    applyFingerprintStep(fingerprintType);
}

AuthCertificate::~AuthCertificate() {
    // First: what is attached may hold references on the key and certificate.
    attachment_.reset();
    // The three free functions accept null, so an object that was never filled needs no special
    // case.
    X509_free(x509_);
    PKCS7_free(pkcs7_);
    EVP_PKEY_free(privateKey_);
}

std::shared_ptr<void> AuthCertificate::getAttachment(const void* tag) const {
    // The tag says whose attachment this is, and another tag gets an empty pointer. The returned
    // pointer is a copy taken under the lock, so the attachment lives on for the caller even if it
    // is replaced meanwhile.
    std::lock_guard<std::mutex> guard(attachmentMutex_);
    return tag == attachmentTag_ ? attachment_ : std::shared_ptr<void>();
}

void AuthCertificate::setAttachment(const void* tag, std::shared_ptr<void> attachment) {
    // Declared outside the inner block so that it outlives the lock guard. There is one slot: a
    // new attachment replaces the old one whatever its tag was.
    std::shared_ptr<void> previous;
    {
        std::lock_guard<std::mutex> guard(attachmentMutex_);
        previous.swap(attachment_);
        attachment_ = std::move(attachment);
        attachmentTag_ = tag;
    }
    // The previous one goes outside the lock: its destructor may be slow.
}

// Ends in one of three states: nothing after a failed key, the key alone, or key and certificate
// together. The bit count matters only for RSA and is forced into range, so a request for 16384
// bits gives a key of 8192.
void AuthCertificate::createSelfSigned(const UniStr& commonName, long serial, int validityDays,
                                       int bits, int encoding, int keyKind, int fingerprintType) {
    // A P-256 key costs well under a millisecond; an RSA key of 2048 bits
    // tens to hundreds of milliseconds.
    privateKey_ = keyKind == KEX_ALGO_EC_KEY ? EVP_EC_gen(kEcCurveName)
                                             : EVP_RSA_gen(static_cast<unsigned>(std::clamp(
                                                   bits, MIN_RSA_KEY_BITS, kMaxRsaKeyBits)));
    if (privateKey_ == nullptr) {
        logger_->error("Failed to set key.");
        return;
    }
    keyKind_ = keyKind;
    if (encoding != CERT_ENC_X509_ASN) return;  // the key alone
    // A type without a digest leaves the key alone, except MD2: there the certificate is made and
    // signed with SHA-256, but its fingerprint stays empty because computeFingerprint() finds no
    // digest.
    if (digestFor(fingerprintType) == nullptr && fingerprintType != CERT_FINGERPRINT_MD2) return;

    X509* certificate = X509_new();
    X509_NAME* name = X509_NAME_new();
    // Names the first step that failed. The chain of else branches skips the steps after it, and
    // one exit below cleans up.
    const char* failure = nullptr;
    if (certificate == nullptr || name == nullptr) {
        failure = "Failed to add CN.";
    } else {
        // The version field counts from zero, so 2 means version 3, which extensions require.
        X509_set_version(certificate, 2);  // v3
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
        // Issuer and subject get the same name, which makes the certificate self-issued. Signing
        // has to stay the last step of this chain, because the signature covers every field and
        // extension set before it.
        if (!setCommonNameEntry(name, commonName)) {
            failure = "Failed to add CN.";
        } else if (X509_set_issuer_name(certificate, name) != 1) {
            failure = "Failed to add issuer.";
        } else if (X509_set_subject_name(certificate, name) != 1) {
            failure = "Failed to add subject.";
        } else if (X509_gmtime_adj(X509_getm_notBefore(certificate), 0) == nullptr ||
                   X509_time_adj_ex(X509_getm_notAfter(certificate), validityDays, 0, nullptr) ==
                       nullptr) {
            failure = "Failed to set validity.";
        } else if (X509_set_pubkey(certificate, privateKey_) != 1) {
            failure = "Failed to set public key.";
        } else if (!addUriAltName(certificate, commonName) || !addNotCaConstraint(certificate)) {
            failure = "Failed to add CA extension.";
        } else if (X509_sign(certificate, privateKey_, signingDigestFor(fingerprintType)) <= 0) {
            failure = "Failed to sign.";
        }
    }
    // The certificate took copies of the name, so it is freed here on success as well.
    X509_NAME_free(name);
    if (failure != nullptr) {
        logger_->errorText(failure);
        // Only the certificate is dropped. The private key stays, so the object ends up as if the
        // key alone had been asked for.
        X509_free(certificate);
        return;
    }
    // The members are set only after every step succeeded, so a half-built certificate is never
    // visible.
    x509_ = certificate;
    valid_ = true;
    encoding_ = encoding;
    // Called directly, because applyFingerprintStep() refuses objects made here. It reads x509_
    // and encoding_, so both must be set first.
    computeFingerprint(fingerprintType);
}

bool AuthCertificate::isSameAs(const AuthCertificate* other) const {
    // Compares the certificates alone; private key and fingerprint type do not count. Two empty
    // objects or two bundles are not the same.
    return other != nullptr && valid_ && other->valid_ && encoding_ == CERT_ENC_X509_ASN &&
           other->encoding_ == CERT_ENC_X509_ASN && x509_ != nullptr && other->x509_ != nullptr &&
           X509_cmp(x509_, other->x509_) == 0;
}

bool AuthCertificate::loadFromBytes(const void* data, int length, int encoding) {
    // An object is filled once. Replacing the content would leave the fingerprint and private key
    // of the old certificate behind.
    if (x509_ != nullptr || pkcs7_ != nullptr) return false;
    if (data == nullptr || length <= 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (encoding) {
        case CERT_ENC_X509_PEM: {
            BIO* input = BIO_new_mem_buf(bytes, length);
            if (input == nullptr) return false;
            // An empty pass phrase: encrypted PEM is not expected here.
            x509_ = PEM_read_bio_X509(input, nullptr, nullptr, const_cast<char*>(""));
            BIO_free(input);
            break;
        }
        case CERT_ENC_X509_ASN:
            // The parser moves the pointer it is given; that is the local one, so the caller's
            // data pointer is not affected.
            x509_ = d2i_X509(nullptr, &bytes, length);
            break;
        case CERT_ENC_PKCS7_ASN:
            pkcs7_ = d2i_PKCS7(nullptr, &bytes, length);
            break;
        default:
            return false;
    }
    // After a failed parse both pointers are still null, so another attempt with other bytes or
    // another encoding is possible.
    if (x509_ == nullptr && pkcs7_ == nullptr) return false;
    // PEM input is recorded as CERT_ENC_X509_ASN too, since the member describes the parsed
    // object. The other methods compare with exactly this value.
    encoding_ = x509_ != nullptr ? CERT_ENC_X509_ASN : CERT_ENC_PKCS7_ASN;
    valid_ = true;
    return true;
}

bool AuthCertificate::loadPrivateKeyFromPem(const void* data, int length) {
    // Needs a certificate to check against and accepts one key only. A certificate generated here
    // already has its key, so it is refused.
    if (x509_ == nullptr || privateKey_ != nullptr || data == nullptr || length <= 0) return false;
    BIO* input = BIO_new_mem_buf(data, length);
    if (input == nullptr) return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(input, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(input);
    if (key == nullptr) {
        // Leave no stale entry in this thread's error queue for a later
        // TLS call to misread.
        ERR_clear_error();
        logger_->error("Failed to read private key.");
        return false;
    }
    // A key of another certificate would only fail later, in the handshake.
    if (X509_check_private_key(x509_, key) != 1) {
        ERR_clear_error();
        logger_->error("Private key does not match the certificate.");
        // The key is not yet a member at this point, so the destructor would not free it.
        EVP_PKEY_free(key);
        return false;
    }
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            keyKind_ = KEX_ALGO_RSA;
            break;
        case EVP_PKEY_DSA:
            keyKind_ = KEX_ALGO_DSA;
            break;
        case EVP_PKEY_DH:
            keyKind_ = KEX_ALGO_DH;
            break;
        case EVP_PKEY_EC:
            keyKind_ = KEX_ALGO_EC_KEY;
            break;
        // A type outside the list, such as Ed25519, is kept and usable as a key but has kind 0.
        default:
            keyKind_ = 0;
            break;
    }
    // Ownership passes to the object, and the destructor frees the key.
    privateKey_ = key;
    return true;
}

void AuthCertificate::setFingerprintType(int type) {
    applyFingerprintStep(type);
}

void AuthCertificate::applyFingerprintStep(int type) {
    if (createdHere_) return;
    // The old value goes first, so a failure below leaves an empty fingerprint with type 0 and not
    // one that belongs to another type.
    fingerprint_.clear();
    fingerprintType_ = 0;
    if (type == 0 || !valid_ || encoding_ != CERT_ENC_X509_ASN) return;
    // Having no fingerprint can be a recorded choice, which is different from type 0, where
    // nothing was set.
    if (type == CERT_FINGERPRINT_NONE) {
        fingerprintType_ = type;
        return;
    }
    computeFingerprint(type);
}

void AuthCertificate::computeFingerprint(int type) {
    // The comparison relies on the type constants being consecutive from SHA1 to MD2. A new type
    // outside that range would be ignored without a message.
    if (type < CERT_FINGERPRINT_SHA1 || type > CERT_FINGERPRINT_MD2) return;
    if (encoding_ != CERT_ENC_X509_ASN || x509_ == nullptr) return;
    const EVP_MD* digest = digestFor(type);
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (digest == nullptr || X509_digest(x509_, digest, bytes, &length) != 1) {
        logger_->error("Failed to compute fingerprint.");
        return;
    }
    // Text and type are stored together and only on success, so a set type always goes with a
    // matching text.
    fingerprint_ = formatFingerprint(bytes, static_cast<int>(length));
    fingerprintType_ = type;
}

UniStr AuthCertificate::formatFingerprint(const unsigned char* bytes, int length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    UniStr text;
    if (bytes == nullptr || length <= 0) return text;
    // Two digits and a colon for each byte, one colon more than needed: a SHA-1 digest of 20 bytes
    // reserves 60 and uses 59. The bytes 0A FF become "0A:FF".
    text.reserve(length * 3);
    for (int i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

UniStr AuthCertificate::getCommonName() const {
    if (encoding_ != CERT_ENC_X509_ASN || x509_ == nullptr) return UniStr();
    const X509_NAME* subject = X509_get_subject_name(x509_);
    if (subject == nullptr) {
        logger_->error("CN not found.");
        return UniStr();
    }
    // Searching from -1 starts at the first entry, so with several common names the first one is
    // returned.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    const X509_NAME_ENTRY* entry = index < 0 ? nullptr : X509_NAME_get_entry(subject, index);
    if (entry == nullptr) {
        logger_->error("Cannot get CN.");
        return UniStr();
    }
    // The entry belongs to the certificate and is not freed. A name with a NUL inside comes back
    // empty, just as a missing one does.
    return utf8Text(X509_NAME_ENTRY_get_data(entry));
}

int AuthCertificate::getSubjectAltNameCount() const {
    if (encoding_ != CERT_ENC_X509_ASN || x509_ == nullptr) return 0;
    const AltNames altNames(x509_);
    // A certificate without the extension is logged as an error, though the result is the same 0
    // that an empty list gives.
    if (altNames.names == nullptr) {
        logger_->error("Cannot found subjectAltName items.");
        return 0;
    }
    return altNames.count();
}

AuthCertificate::SubjectAltName AuthCertificate::getSubjectAltName(int index) const {
    SubjectAltName result;
    if (encoding_ != CERT_ENC_X509_ASN || x509_ == nullptr) return result;
    const AltNames altNames(x509_);
    // Also catches a missing extension, since the count is then 0 and no index fits. The list is
    // decoded again on each call, so a loop over all entries is cheaper through
    // getSubjectAltNames().
    if (index < 0 || index >= altNames.count()) {
        logger_->error("subjectAltName[%d] not found.", index);
        return result;
    }
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(altNames.names, index);
    const int kind = name == nullptr ? SAN_NONE : sanKindOf(name->type);
    if (kind == SAN_NONE) {
        logger_->error("subjectAltName[%d] has wrong data.", index);
        return result;
    }
    // The kind is set even when the text is empty, so a caller can tell a directory name, or a DNS
    // name with a NUL inside, from an index that failed.
    result.kind = kind;
    result.text = sanText(name);
    return result;
}

UniStrList AuthCertificate::getSubjectAltNames(int kinds) const {
    UniStrList list;
    if (encoding_ != CERT_ENC_X509_ASN || x509_ == nullptr) return list;
    const AltNames altNames(x509_);
    if (altNames.names == nullptr) {
        logger_->error("Cannot found subjectAltName items.");
        return list;
    }
    if (altNames.count() == 0) {
        logger_->error("Zero subjectAltName items.");
        return list;
    }
    // Only kinds with a text form can be listed. Asking for SAN_DNS | SAN_DIRECTORY gives the DNS
    // names and passes over the directories silently.
    constexpr int kListable = SAN_EMAIL | SAN_DNS | SAN_URI | SAN_IP;
    for (int i = 0; i < altNames.count(); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(altNames.names, i);
        if (name == nullptr) continue;
        const int kind = sanKindOf(name->type);
        if ((kind & kListable & kinds) == 0) continue;
        // A name that could not be given (a NUL inside) is left out.
        const UniStr entry = sanText(name);
        // Because entries are skipped, a position in this list need not match the index that
        // getSubjectAltName() takes.
        if (!entry.isEmpty()) list.add(entry);
    }
    return list;
}

UniBuffer* AuthCertificate::toDer() const {
    if (x509_ == nullptr) return nullptr;
    unsigned char* bytes = nullptr;
    // With a null pointer passed in, the library allocates the output itself, which is why
    // OPENSSL_free() releases it. The buffer returned is a new object for the caller.
    const int length = i2d_X509(x509_, &bytes);
    if (length <= 0 || bytes == nullptr) return nullptr;
    auto* der = new UniBuffer(bytes, length);
    OPENSSL_free(bytes);
    return der;
}

bool AuthCertificate::toPem(UniStr& out) const {
    if (x509_ == nullptr) return false;
    BIO* output = BIO_new(BIO_s_mem());
    if (output == nullptr) return false;
    bool written = false;
    if (PEM_write_bio_X509(output, x509_) == 1) {
        char* text = nullptr;
        // The pointer leads into the memory of the BIO, so the text has to be taken over before
        // BIO_free().
        const long length = BIO_get_mem_data(output, &text);
        if (length > 0 && text != nullptr) {
            out = UniStr(text, static_cast<int>(length));
            written = true;
        }
    }
    // On failure out keeps its former content, and only the return value tells.
    BIO_free(output);
    return written;
}

const char* AuthCertificate::getEncodingName(int encoding) {
    switch (encoding) {
        case CERT_ENC_X509_ASN:
            return "CERT_ENC_X509_ASN";
        case CERT_ENC_PKCS7_ASN:
            return "CERT_ENC_PKCS7_ASN";
        // The PEM encoding is a separate value and ends up here as well; the names cover what
        // encoding_ holds after a load.
        default:
            return "CERT_ENC_UNKNOWN";
    }
}

const char* AuthCertificate::getKeyKindName(int keyKind) {
    switch (keyKind) {
        case KEX_ALGO_DSA:
            return "KEX_ALGO_DSA";
        case KEX_ALGO_RSA:
            return "KEX_ALGO_RSA";
        case KEX_ALGO_DH:
            return "KEX_ALGO_DH";
        case KEX_ALGO_EC_KEY:
            return "KEX_ALGO_EC_KEY";
        // Includes 0, the kind given to a loaded key of any other type.
        default:
            return "KEX_ALGO_UNKNOWN";
    }
}

const char* AuthCertificate::getFingerprintTypeName(int type) {
    // The order must follow the type constants, as the index is the distance from
    // CERT_FINGERPRINT_NONE. A new constant needs its entry at the same place, and the range check
    // must be moved along with it.
    static constexpr const char* kNames[] = {"CERT_FINGERPRINT_NONE",   "CERT_FINGERPRINT_SHA1",
                                             "CERT_FINGERPRINT_SHA224", "CERT_FINGERPRINT_SHA256",
                                             "CERT_FINGERPRINT_SHA384", "CERT_FINGERPRINT_SHA512",
                                             "CERT_FINGERPRINT_MD5",    "CERT_FINGERPRINT_MD2"};
    if (type < CERT_FINGERPRINT_NONE || type > CERT_FINGERPRINT_MD2) {
        return "CERT_FINGERPRINT_UNKNOWN";
    }
    return kNames[type - CERT_FINGERPRINT_NONE];
}
