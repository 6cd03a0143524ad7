#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace fnd {

// A new random (version 4) UUID as its upper-case text with dashes,
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
QString newUuidString();

// The MD5 digest of the bytes (through OpenSSL) as 32 lower-case hex digits.
QString md5Hex(const QByteArray& bytes);

}  // namespace fnd
