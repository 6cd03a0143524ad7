// Fuzz target of the dial strings made from outside text: the input (UTF-8,
// as a URL handed over by another program) goes through the call manager's
// URL reading, and both the input and the result through the dial-string
// cleaner.
// What must hold: the URL reading gives no dial string or a non-empty one
// without "//", at most MAX_GROWTH times the input's length (host names are
// mapped to their Unicode form, which can be longer); a text with neither a
// colon nor an "@" gives none; the cleaner never lengthens its text, never
// leaves white space at either end, and of a text beginning with "+" keeps
// only the dial characters; cleaning twice changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QtCore/QString>

#include "ui/bridge/records/DialString.h"
#include "ui/state/ConfMan.h"

namespace {

constexpr size_t MAX_INPUT_BYTES = 4096;
constexpr qsizetype MAX_GROWTH = 4;

void require(bool holds) {
    if (!holds) std::abort();
}

bool isDialCharacter(QChar c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',';
}

void checkCleaned(const QString& text) {
    const QString cleaned = bridge::stripDialStringJunk(text);
    require(cleaned.size() <= text.size());
    require(cleaned.isEmpty() || (!cleaned.front().isSpace() && !cleaned.back().isSpace()));
    if (cleaned.startsWith('+')) {
        for (const QChar c : cleaned) require(isDialCharacter(c));
    }
    require(bridge::stripDialStringJunk(cleaned) == cleaned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT_BYTES) return 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString dialString = state::ConfMan::dialStringFromURL(text);
    if (!dialString.isNull()) {
        require(!dialString.isEmpty());
        require(!dialString.contains("//"));
        require(dialString.size() <= MAX_GROWTH * text.size());
        checkCleaned(dialString);
    }
    if (!text.contains(QChar(u':')) && !text.contains(QChar(u'@'))) require(dialString.isNull());
    checkCleaned(text);
    return 0;
}
