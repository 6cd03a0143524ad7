/*
 * Makes identifiers with Qt's UUID generator and checksums with OpenSSL's one-shot digest call,
 * keeping no state between calls.
 */
#include "Digest.h"

#include <openssl/evp.h>

#include <QtCore/QUuid>

namespace fnd {

QString newUuidString() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString md5Hex(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(),
                   nullptr) != 1) {
        // An empty text means the digest failed; a computed one has 32 digits.
        return QString();
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

}  // namespace fnd
