/*
 * Cleans dial strings for comparison: " +1 (555) 010" becomes "+1555010", but "555-010 x2",
 * without the plus, keeps its inner characters.
 */
#include "ui/bridge/records/DialString.h"

#include "ui/bridge/wire/TypedReads.h"

namespace bridge {

QString stripDialStringJunk(const QString& dialString) {
    QString trimmed = typed::trim(dialString);
    if (!trimmed.startsWith('+')) return trimmed;
    QString kept;
    kept.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',') kept += c;
    }
    return kept;
}

}  // namespace bridge
