// Fuzz target of the strings-file parser, which reads the bundle's tables and
// the user's override file, and of the format check that every translation
// passes before it is used as a format.
// What must hold: any bytes parse or are refused without a crash, in memory
// bounded by the input; a parsed table printed and parsed again is the same
// table; a translation the check admits reads exactly its key's arguments,
// so it never holds a conversion whose class its key lacks (checked here by a scan of
// our own, not the checker's).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "platform/foundation/FormatSpecifiers.h"
#include "platform/foundation/StringsFile.h"

namespace {

// The conversions of a format by class, '*' widths counted as ints; "%%"
// and a '%' that ends the text count for nothing.
std::map<char, int> conversionClasses(const QString& text) {
    std::map<char, int> classes;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text.at(at) != u'%') continue;
        if (at + 1 < text.size() && text.at(at + 1) == u'%') {
            ++at;
            continue;
        }
        ++at;
        while (at < text.size() &&
               QStringLiteral("0123456789$.-+ #'*hlqztjL").contains(text.at(at))) {
            if (text.at(at) == u'*') ++classes['d'];
            ++at;
        }
        if (at >= text.size()) break;
        const char16_t c = text.at(at).unicode();
        char kind = '?';
        if (c == 'd' || c == 'i')
            kind = 'd';
        else if (c == 'u' || c == 'o' || c == 'x' || c == 'X')
            kind = 'u';
        else if (QStringLiteral("fFeEgGaA").contains(QChar(c)))
            kind = 'f';
        else if (c < 128)
            kind = static_cast<char>(c);
        ++classes[kind];
    }
    return classes;
}

void checkPair(const QString& key, const QString& translation) {
    if (!fnd::FormatSpecifiers::agree(key, translation)) return;
    // An argument may be used more or fewer times by position, so the classes
    // are compared as sets: none of the translation's is missing in the key.
    const std::map<char, int> ours = conversionClasses(key);
    for (const auto& [kind, count] : conversionClasses(translation)) {
        if (kind == 'n' || kind == '?' || ours.count(kind) == 0) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<fnd::StringsTable> table = fnd::StringsFile::parse(bytes);
    if (table) {
        const QByteArray printed = fnd::StringsFile::print(*table);
        std::optional<fnd::StringsTable> again = fnd::StringsFile::parse(printed);
        if (!again || *again != *table) abort();
        for (auto entry = table->cbegin(); entry != table->cend(); ++entry) {
            checkPair(entry.key(), entry.value());
        }
    }
    // The input's two halves as a key and its translation, whatever they hold.
    const QString text = QString::fromUtf8(bytes);
    checkPair(text.left(text.size() / 2), text.mid(text.size() / 2));
    return 0;
}
