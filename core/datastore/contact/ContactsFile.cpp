#include "datastore/contact/ContactsFile.h"

#include <vector>

#include "base/logging/UniLogger.h"
#include "datastore/contact/Contact.h"
#include "datastore/text/LineFile.h"
#include "datastore/text/TabLineText.h"

namespace {

// What a column of the file holds: a text member, the key, or a reserved
// integer (its index).
struct ContactsFileColumn {
    enum Kind { TEXT, KEY, RESERVED } kind;
    int which;
};

constexpr ContactsFileColumn kContactsFileColumns[ContactsFile::COLUMN_COUNT] = {
    {ContactsFileColumn::TEXT, Contact::TEXT_NAME},
    {ContactsFileColumn::TEXT, Contact::TEXT_SURNAME},
    {ContactsFileColumn::TEXT, Contact::TEXT_COMPANY},
    {ContactsFileColumn::TEXT, Contact::TEXT_ADDRESS},
    {ContactsFileColumn::TEXT, Contact::TEXT_CELL_PHONE},
    {ContactsFileColumn::TEXT, Contact::TEXT_STD_PHONE},
    {ContactsFileColumn::TEXT, Contact::TEXT_EMAIL},
    {ContactsFileColumn::TEXT, Contact::TEXT_CATEGORY},
    {ContactsFileColumn::TEXT, Contact::TEXT_POSITION},
    {ContactsFileColumn::TEXT, Contact::TEXT_PICTURE_FILE},
    {ContactsFileColumn::RESERVED, 0},
    {ContactsFileColumn::RESERVED, 1},
    {ContactsFileColumn::RESERVED, 2},
    {ContactsFileColumn::KEY, 0},
    {ContactsFileColumn::RESERVED, 3},
    {ContactsFileColumn::RESERVED, 4},
    {ContactsFileColumn::RESERVED, 5},
    {ContactsFileColumn::TEXT, Contact::TEXT_SIP_ID},
    {ContactsFileColumn::TEXT, Contact::TEXT_DESCRIPTION},
    {ContactsFileColumn::TEXT, Contact::TEXT_GROUP},
};

}  // namespace

void ContactsFile::appendLine(std::string& out, const Contact& contact) {
    for (const ContactsFileColumn& column : kContactsFileColumns) {
        switch (column.kind) {
            case ContactsFileColumn::TEXT:
                TabLineText::appendEscaped(out,
                                           contact.text(static_cast<Contact::Text>(column.which)));
                break;
            case ContactsFileColumn::KEY:
                TabLineText::appendEscaped(out, contact.key().view());
                break;
            case ContactsFileColumn::RESERVED:
                out += std::to_string(contact.getReserved(column.which));
                break;
        }
        out += COLUMN_END;
    }
    out += LINE_END;
}

Contact* ContactsFile::parseLine(std::string_view line) {
    if (line.empty()) return nullptr;
    thread_local std::vector<std::string_view> columns;
    thread_local std::string value;
    TabLineText::split(line, columns);
    // Most lines hold no escape sequence: their values go from the line into
    // the contact in one copy, and their columns are not searched one by one.
    const bool mayHoldSequences = TabLineText::mayHoldSequences(line);
    // The line's length bounds its texts' (escapes only shorten them): the
    // contact and its texts take one allocation.
    Contact* contact = Contact::withTextRoom(line.size());
    const size_t count = std::min<size_t>(columns.size(), COLUMN_COUNT);
    for (size_t i = 0; i < count; ++i) {
        const ContactsFileColumn& column = kContactsFileColumns[i];
        if (column.kind == ContactsFileColumn::RESERVED) continue;
        std::string_view text = columns[i];
        // The key is a C string: what follows a NUL byte is not part of it,
        // and the blanks before the NUL are trimmed as at the line's end, so
        // that the key reads back the same once written.
        if (column.kind == ContactsFileColumn::KEY) text = text.substr(0, text.find('\0'));
        text = TabLineText::trimBlanks(text);
        // A new contact's texts and key are empty already, with the lookup
        // keys and hashes of empty texts.
        if (text.empty()) continue;
        if (mayHoldSequences && TabLineText::mayHoldSequences(text)) {
            value.clear();
            TabLineText::appendUnescaped(value, text);
            text = value;
        }
        if (column.kind == ContactsFileColumn::KEY) {
            contact->setKey(UniStr(text.data(), static_cast<int>(text.size())));
        } else {
            contact->setText(static_cast<Contact::Text>(column.which), text);
        }
    }
    return contact;
}

ContactsFile::ReadResult ContactsFile::read(const char* path,
                                            const std::function<void(Contact*)>& take,
                                            UniLogger* logger) {
    LineFileReader reader(path);
    if (!reader.isOpen()) return ReadResult::CANNOT_OPEN;
    std::string_view line;
    while (true) {
        switch (reader.next(line)) {
            case LineFileReader::Status::LINE:
                if (Contact* contact = parseLine(line)) take(contact);
                break;
            case LineFileReader::Status::TOO_LONG:
                if (logger) {
                    logger->warn("Address book file is corrupted at line %d: \"%.*s...\"",
                                 reader.getLineNumber(), static_cast<int>(line.size()),
                                 line.data());
                }
                break;
            case LineFileReader::Status::END:
                return ReadResult::READ;
            case LineFileReader::Status::FAILED:
                return ReadResult::FAILED;
        }
    }
}
