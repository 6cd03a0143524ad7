// Python's csv module (tab dialect, no quoting) as the independent reader of
// our "contacts.db" and "log.db", column for column, and as the writer of
// files our readers take.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/text/TabLineText.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "support/BookFixture.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Values that a naive TAB file loses or splits: quotes, TAB, CR, LF,
// backslashes, non-ASCII text, blanks at the ends.
const std::vector<std::string> kTricky = {
    "He said \"hi\"", "tab\tin",
    "line\nbreak",    "cr\rhere",
    "back\\slash",    "\u00fcn\u00efc\u00f6d\u00e9 \u65e5\u672c",
    "trailing\\",     "  padded  ",
    "a;b,c",          "",
};

std::string escaped(const std::string& value) {
    std::string out;
    TabLineText::appendEscaped(out, value);
    return std::string(TabLineText::trimBlanks(out));
}

std::string peer(const std::string& args) {
    int status = -1;
    const std::string out = loopback_test::runCommand(
        "/usr/bin/python3 " UNI_TEST_SOURCE_DIR "/tab_peer.py " + args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

Rows pythonRows(const std::string& path) {
    const std::string text = peer("read " + path);
    JSON_array rows;
    EXPECT_TRUE(rows.fromString(UniStr(text.c_str()))) << text;
    Rows out;
    for (int i = 0; i < rows.getCount(); ++i) {
        const JSON_array* row = rows.getArray(i);
        std::vector<std::string> columns;
        for (int c = 0; c < row->getCount(); ++c) columns.push_back(row->getString(c).c_str());
        out.push_back(columns);
    }
    return out;
}

// Writes rows through Python; line ends "crlf" or "lf".
void pythonWrite(const ScratchFolder& folder, const std::string& path, const Rows& rows,
                 const char* end) {
    JSON_array json;
    for (const auto& row : rows) {
        JSON_array columns;
        for (const std::string& value : row) columns.addString(UniStr(value.c_str()));
        json.add(columns);
    }
    const std::string rowsPath = folder.write("rows.json", json.toString().c_str());
    peer("write " + path + " " + rowsPath + " " + end);
}

TEST(TabFilesPython, PythonReadsOurContactsFile) {
    BookFixture f;
    f.loadLocal("");
    for (size_t i = 0; i < kTricky.size(); ++i) {
        UniRef<Contact> contact = BookFixture::contact(("id" + std::to_string(i)).c_str());
        contact->setText(Contact::TEXT_NAME, kTricky[i]);
        contact->setText(Contact::TEXT_SIP_ID, "sip:" + std::to_string(i) + "@x");
        contact->setText(Contact::TEXT_GROUP, kTricky[kTricky.size() - 1 - i]);
        ASSERT_EQ(f.book->addContact(contact.get()), 0);
    }
    const Rows rows = pythonRows(f.path);
    ASSERT_EQ(rows.size(), kTricky.size()) << "one record per line";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_EQ(rows[i].size(), 21u) << "twenty columns and the blank before the line end";
        EXPECT_EQ(rows[i][0], escaped(kTricky[i]));
        for (int reserved : {10, 11, 12, 14, 15, 16}) EXPECT_EQ(rows[i][reserved], "-1");
        EXPECT_EQ(rows[i][13], "id" + std::to_string(i));
        EXPECT_EQ(rows[i][17], "sip:" + std::to_string(i) + "@x");
        EXPECT_EQ(rows[i][19], escaped(kTricky[kTricky.size() - 1 - i]));
        EXPECT_EQ(rows[i][20], "");
    }
}

TEST(TabFilesPython, WeReadPythonsContactsFile) {
    BookFixture f;
    Rows rows;
    for (size_t i = 0; i < kTricky.size(); ++i) {
        std::vector<std::string> row(20);
        row[0] = kTricky[i];
        row[5] = "+49 30 " + std::to_string(i);
        row[13] = "p" + std::to_string(i);
        row[17] = kTricky[kTricky.size() - 1 - i];
        rows.push_back(row);
    }
    rows.push_back({"short", "row"});
    pythonWrite(f.folder, f.path, rows, "crlf");
    f.book->sync(AddressBook::AddressBookMode_Local, &f.listener, nullptr);
    ASSERT_EQ(f.book->getCount(), static_cast<int>(kTricky.size()) + 1);
    for (size_t i = 0; i < kTricky.size(); ++i) {
        const UniRef<Contact> contact = f.stored(("p" + std::to_string(i)).c_str());
        ASSERT_TRUE(contact) << i;
        // Blanks at the ends of a column are the file's padding.
        EXPECT_EQ(contact->text(Contact::TEXT_NAME),
                  std::string(TabLineText::trimBlanks(kTricky[i])));
        EXPECT_EQ(contact->text(Contact::TEXT_STD_PHONE), "+49 30 " + std::to_string(i));
        EXPECT_EQ(contact->text(Contact::TEXT_SIP_ID),
                  std::string(TabLineText::trimBlanks(kTricky[kTricky.size() - 1 - i])));
    }
}

TEST(TabFilesPython, PythonReadsOurCallsLogAndWeReadPythons) {
    ScratchFolder folder;
    const std::string path = folder / "log.db";
    FakeDataStoreHost host;
    UniRef<CallsLogger> logger =
        UniRef<CallsLogger>::adopt(new CallsLogger(host, UniStr(path.c_str())));
    folder.write("log.db", "");
    ASSERT_TRUE(logger->start(CallsLogger::MODE_LOCAL, nullptr, nullptr));
    for (size_t i = 0; i < kTricky.size(); ++i) {
        UniRef<LogLine> entry = UniRef<LogLine>::adopt(new LogLine(&host));
        entry->setStartDate(UniDate(2023, 12, 31, 23, 59, static_cast<int>(i), 0, -1, 0, 0));
        entry->setEndDate(UniDate(2024, 1, 1, 0, 0, static_cast<int>(i), 0, -1, 0, 0));
        entry->setRemotePartyText(UniStr(kTricky[i].c_str()));
        entry->setCallType(static_cast<int>(i % 3));
        entry->setAppCallId(UniStr(kTricky[kTricky.size() - 1 - i].c_str()));
        ASSERT_TRUE(logger->add(entry.get()));
    }
    const Rows rows = pythonRows(path);
    ASSERT_EQ(rows.size(), kTricky.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_EQ(rows[i].size(), 5u);
        char start[32];
        std::snprintf(start, sizeof(start), "2023-12-31 23:59:%02d", static_cast<int>(i));
        EXPECT_EQ(rows[i][0], start);
        EXPECT_EQ(rows[i][2], escaped(kTricky[i]));
        EXPECT_EQ(rows[i][3], std::to_string(i % 3));
        EXPECT_EQ(rows[i][4], escaped(kTricky[kTricky.size() - 1 - i]));
    }

    // Python writes the same entries back (LF line ends); we read them.
    Rows written;
    for (size_t i = 0; i < kTricky.size(); ++i) {
        written.push_back({"2024-02-03 04:05:06", "2024-02-03 04:15:06", kTricky[i],
                           std::to_string((i + 1) % 3), "call " + std::to_string(i)});
    }
    pythonWrite(folder, path, written, "lf");
    ASSERT_TRUE(logger->start(CallsLogger::MODE_LOCAL, nullptr, nullptr));
    ASSERT_EQ(logger->getCount(), static_cast<int>(kTricky.size()));
    for (size_t i = 0; i < kTricky.size(); ++i) {
        UniRecord* record = logger->getAt(static_cast<int>(i));
        const LogLine* entry = static_cast<LogLine*>(record);
        EXPECT_EQ(std::string(entry->getRemoteParty().c_str()), kTricky[i]);
        EXPECT_EQ(entry->getCallType(), static_cast<int>((i + 1) % 3));
        EXPECT_EQ(entry->getAppCallId(), ("call " + std::to_string(i)).c_str());
        EXPECT_EQ(entry->getEndDate().getMinute(), 15);
        record->release();
    }
}

}  // namespace
