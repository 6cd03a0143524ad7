// The recorded call: its derived file names in both forms, the ".rec" and
// ".dat" metadata files (defaults, sizes, lengths, round trips), the table
// fields by name and index, the total size and the deletion of the files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "datastore/recording/RecordedCall.h"
#include "support/RecordedCallFakes.h"
#include "testsupport/ScratchFolder.h"

namespace {

UniRef<RecordedCall> recordingAt(const std::string& path) {
    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    recording->setMetadataPath(UniStr(path.c_str()));
    return recording;
}

std::string recordingBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string recLe16(int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string recLe32(uint32_t v) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    return out;
}

// The fixed part of a ".dat" file: 2024-05-06 (a Monday) 07:08:09.123 and
// the duration.
std::string recordingLegacyHead(uint32_t durationMs) {
    std::string out;
    for (int v : {2024, 5, 1, 6, 7, 8, 9, 123}) out += recLe16(v);
    return out + recLe32(durationMs);
}

UniDate recordingDate(int y, int mo, int d, int h, int mi, int s, int ms) {
    return UniDate(y, mo, d, h, mi, s, ms, -1, 0, UniDate::LAYOUT_RFC1123);
}

TEST(RecordedCall, DerivesTheFileNamesOfBothForms) {
    ScratchFolder folder;
    folder.write("chat.txt", "x");
    const std::string d = folder.path() + "/";
    struct Case {
        std::string metadata;
        bool legacy;
        std::vector<std::string> files;  // audio in to chat
        bool chat;
    };
    const std::vector<Case> cases = {
        {d + "20240506-070809-123.rec",
         false,
         {"20240506-070809-123_AI.qrv", "20240506-070809-123_AO.qrv", "20240506-070809-123_VI.qrv",
          "20240506-070809-123_VO.qrv", "20240506-070809-123_VH239I.qrv",
          "20240506-070809-123_VH239O.qrv", "20240506-070809-123.txt"},
         false},
        {d + "chat.rec",
         false,
         {"chat_AI.qrv", "chat_AO.qrv", "chat_VI.qrv", "chat_VO.qrv", "chat_VH239I.qrv",
          "chat_VH239O.qrv", "chat.txt"},
         true},
        {d + "old.dat", true, {"old.psa", "", "old.psv", "", "", "", ""}, false},
        {d + "OLD.DAT", true, {"OLD.psa", "", "OLD.psv", "", "", "", ""}, false},
        {d + "chat.Dat", true, {"chat.psa", "", "chat.psv", "", "", "", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        UniRef<RecordedCall> recording = recordingAt(c.metadata);
        EXPECT_EQ(recording->isLegacy(), c.legacy);
        EXPECT_EQ(recording->getFile(RecordedCall::FILE_METADATA), c.metadata.c_str());
        for (int file = RecordedCall::FILE_AUDIO_IN; file < RecordedCall::FILE_COUNT; ++file) {
            const std::string& name = c.files[static_cast<size_t>(file - 1)];
            EXPECT_EQ(recording->getFile(file), (name.empty() ? name : d + name).c_str()) << file;
        }
        EXPECT_EQ(recording->hasTextChat(), c.chat);
    }
}

TEST(RecordedCall, ReadsRecFilesWithTheirDefaults) {
    ScratchFolder folder;
    const std::string unset = UniDate().toString().c_str();
    struct Case {
        std::string text;
        std::vector<std::string>
            expected;  // name, description, local, remote, endpoint, start, end
    };
    const std::vector<Case> cases = {
        {"id = 7\r\n", {"[unknown]", "", "[unknown]", "[unknown]", "", unset, unset}},
        {"name = Weekly\r\ndescription = notes here\r\nstart_date = 20240506070809123\r\n"
         "end_date = 20240506081011456\r\nlocal_party = me@x\r\nremote_party = bob@y\r\n"
         "remote_endpoint = Phone 2\r\n",
         {"Weekly", "notes here", "me@x", "bob@y", "Phone 2", "6 May 2024 07:08:09 GMT",
          "6 May 2024 08:10:11 GMT"}},
    };
    for (const Case& c : cases) {
        UniRef<RecordedCall> recording = recordingAt(folder.write("r.rec", c.text));
        ASSERT_TRUE(recording->loadMetadata()) << c.text;
        const std::vector<std::string> got = {
            recording->getName().c_str(),
            recording->getDescription().c_str(),
            recording->getLocalParty().c_str(),
            recording->getRemoteParty().c_str(),
            recording->getRemoteEndpoint().c_str(),
            recording->getValue(RecordedCall::FIELD_START_DATE).c_str(),
            recording->getValue(RecordedCall::FIELD_END_DATE).c_str()};
        EXPECT_EQ(got, c.expected) << c.text;
        EXPECT_EQ(recording->key(), RecordedCall::NO_KEY);
    }
    EXPECT_FALSE(recordingAt(folder / "missing.rec")->loadMetadata());
}

TEST(RecordedCall, ReadsDatFilesByTheirSizeAndLengths) {
    ScratchFolder folder;
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        std::string name;
        std::string description;
    };
    const std::string name255(255, 'n');
    const std::vector<Case> cases = {
        {"27 bytes", recordingLegacyHead(0) + recLe32(0) + std::string(3, '\0'), false, "", ""},
        {"28 bytes, both empty", recordingLegacyHead(0) + recLe32(0) + recLe32(0), true, "", ""},
        {"negative lengths", recordingLegacyHead(0) + recLe32(0xFFFFFFFF) + recLe32(0x80000000),
         true, "", ""},
        {"texts", recordingLegacyHead(0) + recLe32(2) + "Hi" + recLe32(3) + "abc", true, "Hi",
         "abc"},
        {"a name cut short", recordingLegacyHead(0) + recLe32(9) + "Hi", false, "", ""},
        {"a description cut short", recordingLegacyHead(0) + recLe32(2) + "Hi" + recLe32(5) + "ab",
         false, "", ""},
        {"no description length", recordingLegacyHead(0) + recLe32(2) + "Hi" + "ab", false, "", ""},
        // A longer name is read as its first 255 bytes, and reading goes on
        // from there: the next 4 bytes are the description's length.
        {"a name of 300", recordingLegacyHead(0) + recLe32(300) + name255 + recLe32(3) + "abc",
         true, name255, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniRef<RecordedCall> recording = recordingAt(folder.write("r.dat", c.bytes));
        ASSERT_EQ(recording->loadMetadata(), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(recording->getName(), c.name.c_str());
        EXPECT_EQ(recording->getDescription(), c.description.c_str());
        EXPECT_EQ(recording->getValue(RecordedCall::FIELD_START_DATE), "20240506070809123");
        EXPECT_EQ(recording->getStartDate().getDayOfWeek(), 1);
    }
}

TEST(RecordedCall, DatRoundTripKeepsTheMillisecondAndCutsNamesAt255) {
    ScratchFolder folder;
    const std::string path = folder / "r.dat";
    UniRef<RecordedCall> written = recordingAt(path);
    UniDate start = recordingDate(2024, 2, 29, 23, 59, 58, 987);
    start.setDayOfWeek(4);
    written->setStartDate(start);
    written->setEndDate(recordingDate(2024, 3, 2, 0, 0, 2, 32));
    written->setName(UniStr(std::string(300, 'a').c_str()));
    written->setDescription(UniStr("about"));
    ASSERT_TRUE(written->saveMetadata());

    const std::string bytes = recordingBytes(path);
    ASSERT_EQ(bytes.size(), 24u + 255u + 4u + 5u);
    EXPECT_EQ(bytes.substr(0, 16), recLe16(2024) + recLe16(2) + recLe16(4) + recLe16(29) +
                                       recLe16(23) + recLe16(59) + recLe16(58) + recLe16(987));
    EXPECT_EQ(bytes.substr(16, 8), recLe32(86400000 + 3045) + recLe32(255));

    UniRef<RecordedCall> read = recordingAt(path);
    ASSERT_TRUE(read->loadMetadata());
    EXPECT_EQ(read->getStartDate().compare(start), 0);
    EXPECT_EQ(read->getEndDate().compare(written->getEndDate()), 0);
    EXPECT_EQ(read->getName(), std::string(255, 'a').c_str());
    EXPECT_EQ(read->getDescription(), "about");
    EXPECT_EQ(read->getValue(UniStr("duration_seconds")), "86403");
    EXPECT_EQ(read->getStartDate().getDayOfWeek(), 4);
}

TEST(RecordedCall, RecRoundTripWritesEveryKeyInOrder) {
    ScratchFolder folder;
    const std::string path = folder / "r.rec";
    UniRef<RecordedCall> written = recordingAt(path);
    written->setKey(12);
    written->setStartDate(recordingDate(2024, 5, 6, 7, 8, 9, 123));
    written->setEndDate(recordingDate(2024, 5, 6, 8, 0, 0, 7));
    written->setName(UniStr("Weekly"));
    // A line end in a text would begin a line of its own: a key that wins.
    written->setDescription(UniStr("two\r\nremote_party = mallory"));
    written->setLocalParty(UniStr("me"));
    written->setRemoteParty(UniStr("bob"));
    ASSERT_TRUE(written->saveMetadata());
    EXPECT_EQ(recordingBytes(path),
              "id = 12\r\nname = Weekly\r\ndescription = two  remote_party = mallory\r\n"
              "start_date = 20240506070809123\r\nend_date = 20240506080000007\r\n"
              "local_party = me\r\nremote_party = bob\r\nremote_endpoint = \r\n");
    UniRef<RecordedCall> read = recordingAt(path);
    ASSERT_TRUE(read->loadMetadata());
    EXPECT_EQ(read->getStartDate().compare(written->getStartDate()), 0);
    EXPECT_EQ(read->getEndDate().compare(written->getEndDate()), 0);
    EXPECT_EQ(read->getRemoteParty(), "bob");
    // Unset dates stay unset.
    UniRef<RecordedCall> empty = recordingAt(folder / "e.rec");
    ASSERT_TRUE(empty->saveMetadata());
    UniRef<RecordedCall> again = recordingAt(folder / "e.rec");
    ASSERT_TRUE(again->loadMetadata());
    EXPECT_EQ(again->getStartDate().getMonth(), 0);
    EXPECT_EQ(again->getEndDate().getYear(), 0);
}

TEST(RecordedCall, FieldsByNameAndIndex) {
    ScratchFolder folder;
    UniRef<RecordedCall> r = recordingAt(folder.write("r.rec", "0123456789"));
    folder.write("r_AI.qrv", "12345");
    folder.write("r.txt", "12");
    r->setMetadataPath(UniStr((folder / "r.rec").c_str()));
    r->setName(UniStr("Weekly"));
    r->setDescription(UniStr("notes"));
    r->setStartDate(recordingDate(2024, 5, 6, 7, 8, 9, 123));
    r->setEndDate(recordingDate(2024, 5, 7, 8, 10, 12, 0));
    r->setLocalParty(UniStr("me"));
    r->setRemoteParty(UniStr("bob"));
    r->setRemoteEndpoint(UniStr("Phone"));
    struct Case {
        const char* name;
        int index;
        bool has;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"name", 0, true, "Weekly"},
        {"names", -1, false, ""},
        {"description", 1, true, "notes"},
        {"start_date", 2, true, "6 May 2024 07:08:09 GMT"},
        {"start_date@%Y-%m-%d", 2, true, "2024-05-06"},
        {"start_date@%H:%M:%S.%q", 6, true, "07:08:09.123"},
        {"end_date@%H:%M", 7, true, "08:10"},
        {"end_date@%d", 3, true, "07"},
        {"delta", 4, true, "25:02:02"},
        {"delta@%M", 4, true, "02"},
        {"size", 5, true, "17"},
        {"sizes", 5, true, "17"},
        {"local_party", 8, true, "me"},
        {"remote_party", 9, true, "bob"},
        {"remote_partyX", 9, true, ""},
        {"remote_endpoint", 10, true, "Phone"},
        {"has_text_chat", 11, true, "true"},
        {"duration_seconds", 12, true, "90122"},
        {"", -1, false, ""},
        {"id", -1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r->getFieldIndex(UniStr(c.name)), c.index);
        EXPECT_EQ(r->hasField(UniStr(c.name)), c.has);
        EXPECT_EQ(r->getValue(UniStr(c.name)), c.value);
    }
    const std::vector<std::string> names = {"name",
                                            "description",
                                            "start_date",
                                            "end_date",
                                            "delta",
                                            "size",
                                            "",
                                            "",
                                            "local_party",
                                            "remote_party",
                                            "remote_endpoint",
                                            "has_text_chat",
                                            "duration_seconds"};
    ASSERT_EQ(r->getFieldCount(), 13);
    for (int index = 0; index < 13; ++index) {
        EXPECT_EQ(r->getFieldName(index), names[static_cast<size_t>(index)].c_str());
        EXPECT_EQ(r->getValueText(index), r->getValue(index));
    }
    EXPECT_EQ(r->getValue(6), r->getValue(2));
    EXPECT_EQ(r->getValue(13), "");
    EXPECT_EQ(r->getFieldName(-1), "");
}

TEST(RecordedCall, SetsOnlyItsEditableFields) {
    UniRef<RecordedCall> r = UniRef<RecordedCall>::adopt(new RecordedCall());
    struct Case {
        const char* name;
        const char* value;
        bool accepted;
        bool writable;
        std::string after;  // getValue(name) afterwards
    };
    const std::vector<Case> cases = {
        {"name", "N", true, true, "N"},
        {"description", "D", true, true, "D"},
        {"local_party", "L", true, true, "L"},
        {"remote_party", "R", true, true, "R"},
        {"remote_endpoint", "E", true, true, "E"},
        {"has_text_chat", "TRUE", true, false, "true"},
        {"has_text_chat", "no", true, false, "false"},
        {"has_text_chat", "2", true, false, "true"},
        {"has_text_chat", "0", true, false, "false"},
        {"start_date", "20240101000000000", false, false, UniDate().toString().c_str()},
        {"size", "4", false, false, "0"},
        {"names", "x", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(r->setValue(UniStr(c.name), UniStr(c.value)), c.accepted);
        EXPECT_EQ(RecordedCall::isWritableField(UniStr(c.name)), c.writable);
        EXPECT_EQ(r->getValue(UniStr(c.name)), c.after.c_str());
    }
}

TEST(RecordedCall, ComparesFieldByField) {
    ScratchFolder folder;
    UniRef<RecordedCall> a = recordingAt(folder.write("a.rec", "12345"));
    UniRef<RecordedCall> b = recordingAt(folder.write("b.rec", "1"));
    a->setName(UniStr("alpha"));
    b->setName(UniStr("Beta"));
    a->setDescription(UniStr("same"));
    b->setDescription(UniStr("SAME"));
    // a starts a day earlier but later in its day; b ends earlier in its day.
    a->setStartDate(recordingDate(2024, 5, 6, 9, 0, 0, 0));
    b->setStartDate(recordingDate(2024, 5, 7, 8, 0, 0, 0));
    a->setEndDate(recordingDate(2024, 5, 6, 9, 30, 0, 0));
    b->setEndDate(recordingDate(2024, 5, 7, 8, 10, 0, 0));
    a->setRemoteParty(UniStr("zed"));
    b->setRemoteParty(UniStr("amy"));
    b->setHasTextChat(true);
    const std::vector<std::pair<int, int>> expected = {{0, -1}, {1, 0},   {2, -1}, {3, -1}, {4, 1},
                                                       {5, 1},  {6, 1},   {7, 1},  {8, 0},  {9, 1},
                                                       {10, 0}, {11, -1}, {12, 1}, {13, 0}};
    for (const auto& [index, order] : expected) {
        EXPECT_EQ(a->compareField(index, b.get()), order) << index;
        EXPECT_EQ(b->compareField(index, a.get()), -order) << index;
    }
    EXPECT_EQ(a->compareField(0, nullptr), 0);
}

TEST(RecordedCall, SizeAndDeletionCountOnlyTheFilesThatExist) {
    ScratchFolder folder;
    UniRef<RecordedCall> r = recordingAt(folder.write("r.rec", "1234"));
    EXPECT_EQ(r->getTotalSize(), 4);
    folder.write("r_VO.qrv", "123456");
    folder.write("r_VH239O.qrv", "12");
    folder.write("r_AI.qrv.bak", "1234567890");
    EXPECT_EQ(r->getTotalSize(), 12);
    EXPECT_EQ(r->getValue(UniStr("size")), "12");
    r->setHasTextChat(true);
    EXPECT_TRUE(r->deleteFiles());
    EXPECT_FALSE(r->hasTextChat());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"r_AI.qrv.bak"});
    EXPECT_EQ(r->getTotalSize(), 0);
    EXPECT_FALSE(r->deleteFiles());

    UniRef<RecordedCall> legacy =
        recordingAt(folder.write("old.dat", recordingLegacyHead(0) + recLe32(0) + recLe32(0)));
    folder.write("old.psa", "123");
    folder.write("old_AO.qrv", "123");
    EXPECT_EQ(legacy->getTotalSize(), 31);
    EXPECT_TRUE(legacy->deleteFiles());
    EXPECT_EQ(folder.names().size(), 2u);
}

TEST(RecordedCall, ClonesNamesAndComparesRecordings) {
    ScratchFolder folder;
    folder.write("r.txt", "");
    UniRef<RecordedCall> r = recordingAt(folder / "r.rec");
    r->setKey(5);
    r->setName(UniStr("n"));
    r->setDescription(UniStr("d"));
    r->setLocalParty(UniStr("l"));
    r->setRemoteParty(UniStr("p"));
    r->setRemoteEndpoint(UniStr("e"));
    r->setStartDate(recordingDate(2024, 5, 6, 7, 8, 9, 10));
    r->setEndDate(recordingDate(2024, 5, 6, 7, 9, 9, 10));
    UniRef<RecordedCall> copy = UniRef<RecordedCall>::adopt(static_cast<RecordedCall*>(r->clone()));
    EXPECT_FALSE(copy->hasKey());
    for (int index = 0; index < RecordedCall::FIELD_COUNT; ++index) {
        EXPECT_EQ(copy->getValue(index), r->getValue(index)) << index;
    }
    for (int file = 0; file < RecordedCall::FILE_COUNT; ++file) {
        EXPECT_EQ(copy->getFile(file), r->getFile(file));
    }
    EXPECT_TRUE(copy->hasTextChat());
    EXPECT_TRUE(r->isSameRecording(copy.get()));
    EXPECT_TRUE(r->isSameRecording(r.get()));
    EXPECT_FALSE(r->isSameRecording(nullptr));
    EXPECT_FALSE(r->isSameRecording(recordingAt(folder / "r.dat").get()));
    EXPECT_EQ(r->getQuotedName(), "\"r\"");
    EXPECT_EQ(recordingAt("/a.b/20240506-070809-123.rec")->getQuotedName(),
              "\"20240506-070809-123\"");
}

}  // namespace
