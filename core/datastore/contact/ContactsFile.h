#pragma once

#include <functional>
#include <string>
#include <string_view>

class Contact;
class UniLogger;

// The local contacts file "contacts.db": one contact per line, twenty
// columns, each column's text followed by a blank and a TAB, the line ended
// by a blank and a line feed. Texts are escaped as TabLineText writes them;
// numbers are signed decimal.
//
//   column  0..9   name, surname, company, address, cell_phone, std_phone,
//                  email, category, position, picture_file
//   column 10..12  reserved integers 1 to 3 (written, not read)
//   column 13      the contact's id (its key)
//   column 14..16  reserved integers 4 to 6 (written, not read)
//   column 17..19  sip_id, description, group
//
// Reading drops the line end (LF, and CR before it), skips empty lines,
// splits at every TAB keeping empty columns, trims blanks from both ends of
// each column and turns the escapes back. Columns that a line lacks leave
// the initial values; columns after 19 are ignored. A line above the
// reader's bound is skipped whole with a warning.
class ContactsFile {
public:
    static constexpr int COLUMN_COUNT = 20;
    static constexpr int COLUMN_KEY = 13;
    static constexpr int COLUMN_SIP_ID = 17;
    static constexpr int COLUMN_DESCRIPTION = 18;
    static constexpr int COLUMN_GROUP = 19;
    static constexpr const char* COLUMN_END = " \t";
    static constexpr const char* LINE_END = " \n";

    enum class ReadResult {
        READ,         // every line was read (the file may be empty)
        CANNOT_OPEN,  // the file could not be opened
        FAILED,       // reading stopped on an error
    };

    // Appends the contact's line, its line end included.
    static void appendLine(std::string& out, const Contact& contact);
    // A new contact (one reference, the caller's) from one line without its
    // line end; null for an empty line.
    static Contact* parseLine(std::string_view line);

    // Reads every contact of the file in order and hands each to take, which
    // gets the reference. Too-long lines are reported to logger.
    static ReadResult read(const char* path, const std::function<void(Contact*)>& take,
                           UniLogger* logger);
};
