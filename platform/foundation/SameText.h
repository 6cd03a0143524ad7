#pragma once

#include <QtCore/QString>
#include <cstring>

namespace fnd {

// Exact equality of two texts for the hot look-ups of names and keys:
// QString's operator== goes through Qt's general comparison, which costs more
// than the rest of a notification. Equal data pointers (a shared copy) are
// equal at once; otherwise the sizes, then the UTF-16 units.
inline bool sameText(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    if (a.constData() == b.constData()) return true;
    return std::memcmp(a.constData(), b.constData(),
                       static_cast<size_t>(a.size()) * sizeof(QChar)) == 0;
}

}  // namespace fnd
