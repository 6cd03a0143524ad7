#include "base/file/ArcHandler.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file/ArcHandler7zC.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/file/CompressFileLZMA.h"
#include "base/file/ReaderFile.h"
#include "base/file/ReaderRes7z.h"
#include "base/stream/Reader.h"
#include "base/stream/ReaderMem.h"
#include "base/text/UniStrList.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

using test_files::readFile;
using test_files::writeFile;

// Bytes that no shifted or truncated copy reproduces, with compressible runs
// between, so that the encoders have real work on both kinds of data.
std::string patternBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] =
            (i / 512) % 2 == 0 ? static_cast<char>(state >> 23) : static_cast<char>('a' + i % 7);
    }
    return bytes;
}

// Everything a reader gives until it ends.
std::string drain(Reader* reader) {
    std::string bytes;
    char chunk[1000];
    int count;
    while ((count = reader->readBytes(chunk, sizeof(chunk))) > 0) bytes.append(chunk, count);
    return bytes;
}

std::string entryBytes(ArcHandler& handler, const char* name) {
    Reader* reader = handler.openReader(name);
    if (reader == nullptr) return "<no reader>";
    std::string bytes = drain(reader);
    reader->release();
    return bytes;
}

std::vector<std::string> sorted(const UniStrList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.size(); ++i) names.emplace_back(list.get(i).c_str());
    std::sort(names.begin(), names.end());
    return names;
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// Runs the test body in another working folder and comes back.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& folder) {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) != nullptr) previous_ = buffer;
        changed_ = chdir(folder.c_str()) == 0;
    }
    ~ScopedWorkingFolder() {
        if (changed_ && chdir(previous_.c_str()) != 0) std::abort();
    }
    bool changed() const { return changed_; }

private:
    std::string previous_;
    bool changed_ = false;
};

template <typename T>
struct Released {
    T* object;
    ~Released() {
        if (object != nullptr) object->release();
    }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};

// ---------------------------------------------------------------------------
// Results and the folder handler

TEST(ArcHandler, ResultNames) {
    EXPECT_STREQ(ArcHandler::getResultName(0), "AHR_NO_ERROR");
    EXPECT_STREQ(ArcHandler::getResultName(1), "AHR_GENERIC_ERROR");
    EXPECT_STREQ(ArcHandler::getResultName(2), "AHR_NOT_SUPPORTED");
    EXPECT_STREQ(ArcHandler::getResultName(3), "AHR_NOT_FOUND");
    EXPECT_STREQ(ArcHandler::getResultName(4), "AHR_?");
    EXPECT_STREQ(ArcHandler::getResultName(-1), "AHR_?");
}

class ArcHandlerFileSysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.valid());
        ASSERT_EQ(mkdir((scratch_ / "res").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((scratch_ / "res/sub").c_str(), 0700), 0);
        writeFile(scratch_ / "res/a.wav", "RIFFdata");
        writeFile(scratch_ / "res/sub/y", "why");
        writeFile(scratch_ / "res/empty", "");
        writeFile(scratch_ / "secret", "outside the root");
    }

    ScratchFolder scratch_;
};

TEST_F(ArcHandlerFileSysTest, RootWithOrWithoutSlashOrEmpty) {
    for (const std::string& root : {scratch_ / "res", scratch_ / "res/"}) {
        Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys(root.c_str())};
        EXPECT_EQ(handler->getKind(), ArcHandler::KIND_FOLDER);
        EXPECT_STREQ(handler->getRoot(), (scratch_ / "res/").c_str());
        EXPECT_EQ(entryBytes(*handler, "a.wav"), "RIFFdata");
        EXPECT_EQ(handler->getSize("a.wav"), 8);
        EXPECT_EQ(handler->getStoredSize("a.wav"), 8);
        EXPECT_TRUE(handler->exists("sub/y"));
    }
    ScopedWorkingFolder inside(scratch_ / "res");
    ASSERT_TRUE(inside.changed());
    Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys("")};
    EXPECT_STREQ(handler->getRoot(), "");
    EXPECT_EQ(entryBytes(*handler, "a.wav"), "RIFFdata");
    UniStrList names;
    ASSERT_TRUE(handler->listEntries(names));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"a.wav", "empty", "sub/y"}));
}

TEST_F(ArcHandlerFileSysTest, MissingEntriesAndFolders) {
    Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys((scratch_ / "res").c_str())};
    EXPECT_EQ(handler->openReader("missing.wav"), nullptr);
    EXPECT_FALSE(handler->exists("missing.wav"));
    EXPECT_EQ(handler->getSize("missing.wav"), -1);
    char buffer[16];
    EXPECT_EQ(handler->readEntry("missing.wav", buffer), ArcHandler::AHR_GENERIC_ERROR);
    // A folder is no entry, though the system would open it as a stream.
    EXPECT_FALSE(handler->exists("sub"));
    EXPECT_EQ(handler->getSize("sub"), -1);
    // Paths past the limit give no reader.
    EXPECT_EQ(handler->openReader(std::string(600, 'n').c_str()), nullptr);
}

TEST_F(ArcHandlerFileSysTest, ReadEntryReadsTheWholeEntry) {
    Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys((scratch_ / "res").c_str())};
    char buffer[8];
    EXPECT_EQ(handler->readEntry("a.wav", buffer), ArcHandler::AHR_NO_ERROR);
    EXPECT_EQ(std::string(buffer, 8), "RIFFdata");
    EXPECT_EQ(handler->readEntry("empty", nullptr), ArcHandler::AHR_NO_ERROR);
}

TEST_F(ArcHandlerFileSysTest, NamesOutsideTheRootAreRefused) {
    Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys((scratch_ / "res").c_str())};
    const std::string absolute = scratch_ / "secret";
    for (const char* name : {"../secret", "sub/../../secret", "..\\secret", absolute.c_str()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(handler->openReader(name), nullptr);
        EXPECT_FALSE(handler->exists(name));
        EXPECT_EQ(handler->getSize(name), -1);
    }
    // A ".." inside a name is no parent component.
    writeFile(scratch_ / "res/a..b", "dots");
    EXPECT_EQ(entryBytes(*handler, "a..b"), "dots");
}

TEST_F(ArcHandlerFileSysTest, ListEntries) {
    Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys((scratch_ / "res").c_str())};
    UniStrList names;
    names.addCString("stale");
    ASSERT_TRUE(handler->listEntries(names));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"a.wav", "empty", "sub/y"}));

    Released<ArcHandlerFileSys> missing{new ArcHandlerFileSys((scratch_ / "nothing").c_str())};
    UniStrList kept;
    kept.addCString("kept");
    EXPECT_FALSE(missing->listEntries(kept));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_STREQ(kept.get(0).c_str(), "kept");
}

TEST_F(ArcHandlerFileSysTest, ExtractEntry) {
    Released<ArcHandlerFileSys> handler{new ArcHandlerFileSys((scratch_ / "res").c_str())};
    const UniStr dest((scratch_ / "out/new/").c_str());
    EXPECT_EQ(handler->extractEntry("sub/y", dest), ArcHandler::AHR_NO_ERROR);
    EXPECT_EQ(readFile(scratch_ / "out/new/sub/y"), "why");
    // Replacing an existing file.
    writeFile(scratch_ / "out/new/a.wav", "much longer old content");
    EXPECT_EQ(handler->extractEntry("a.wav", dest), ArcHandler::AHR_NO_ERROR);
    EXPECT_EQ(readFile(scratch_ / "out/new/a.wav"), "RIFFdata");
    // An empty entry leaves an empty file and reports "not found".
    EXPECT_EQ(handler->extractEntry("empty", dest), ArcHandler::AHR_NOT_FOUND);
    EXPECT_TRUE(pathExists(scratch_ / "out/new/empty"));
    EXPECT_EQ(handler->extractEntry("missing", dest), ArcHandler::AHR_NOT_FOUND);
    EXPECT_FALSE(pathExists(scratch_ / "out/new/missing"));
}

// ---------------------------------------------------------------------------
// 7z archives

struct ArchiveFile {
    std::string name;
    std::string bytes;
};

// Files of the archive that the 7z tool makes: nested folders, mixed case,
// an empty file, names beyond Latin-1 (U+012F would become '/' if the UTF-16
// names were cut to their low bytes).
std::vector<ArchiveFile> archiveFiles() {
    return {
        {"Readme.TXT", "Resources of the client.\n"},
        {"Sounds/Ring.WAV", patternBytes(150000, 7)},
        {"Sounds/Busy.wav", patternBytes(20000, 8)},
        {"Images/Deep/Logo.PNG", patternBytes(70000, 9)},
        {"Empty.dat", ""},
        {"Images/\xC3\x9Cn\xC3\xAF \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "unicode"},
        {"a\304\257b.txt", "not a folder"},  // U+012F
    };
}

class ArcHandler7zCTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.valid());
        const std::string input = scratch_ / "input";
        ASSERT_EQ(mkdir(input.c_str(), 0700), 0);
        for (const char* folder : {"Sounds", "Images", "Images/Deep"}) {
            ASSERT_EQ(mkdir((input + "/" + folder).c_str(), 0700), 0);
        }
        for (const ArchiveFile& file : archiveFiles())
            writeFile(input + "/" + file.name, file.bytes);
        archivePath_ = scratch_ / "resources.7z";
        // Solid, so that several entries share one compressed block.
        ASSERT_EQ(
            run("cd '" + input + "' && 7z a -ms=on -bd -y '" + archivePath_ + "' . >/dev/null"), 0)
            << "the 7z tool (p7zip-full) is needed";
    }

    ArcHandler7zC* openFile() {
        ReaderFile* reader = new ReaderFile(archivePath_.c_str(), ReaderFile::MODE_BINARY);
        ArcHandler7zC* handler = new ArcHandler7zC(reader);
        reader->release();  // the handler holds its own reference
        return handler;
    }

    ScratchFolder scratch_;
    std::string archivePath_;
};

TEST_F(ArcHandler7zCTest, ListsAndReadsEveryEntryByteForByte) {
    Released<ArcHandler7zC> handler{openFile()};
    ASSERT_TRUE(handler->isOpen());
    EXPECT_EQ(handler->getKind(), ArcHandler::KIND_7Z);

    UniStrList names;
    names.addCString("stale");
    ASSERT_TRUE(handler->listEntries(names));
    std::vector<std::string> expected;
    for (const ArchiveFile& file : archiveFiles()) expected.push_back(file.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(names), expected);
    // The folders are entries of the archive, though never listed or found.
    EXPECT_EQ(handler->getEntryCount(), static_cast<int>(expected.size()) + 3);

    for (const ArchiveFile& file : archiveFiles()) {
        SCOPED_TRACE(file.name);
        EXPECT_TRUE(handler->exists(file.name.c_str()));
        EXPECT_EQ(handler->getSize(file.name.c_str()), static_cast<long>(file.bytes.size()));
        EXPECT_EQ(handler->getStoredSize(file.name.c_str()), -1);
        EXPECT_EQ(entryBytes(*handler, file.name.c_str()), file.bytes);
        std::string buffer(file.bytes.size(), '\0');
        EXPECT_EQ(handler->readEntry(file.name.c_str(), buffer.data()), ArcHandler::AHR_NO_ERROR);
        EXPECT_EQ(buffer, file.bytes);
    }
}

TEST_F(ArcHandler7zCTest, EntriesReadInAnyOrderFromMemory) {
    const std::string archive = readFile(archivePath_);
    ReaderMem* memory = new ReaderMem(archive.data(), static_cast<long>(archive.size()));
    Released<ArcHandler7zC> handler{new ArcHandler7zC(memory)};
    memory->release();
    const std::vector<ArchiveFile> files = archiveFiles();
    // Backwards, then a repeat: the decoder must start over where needed.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        EXPECT_EQ(entryBytes(*handler, it->name.c_str()), it->bytes) << it->name;
    }
    EXPECT_EQ(entryBytes(*handler, files[1].name.c_str()), files[1].bytes);
    EXPECT_EQ(entryBytes(*handler, files[1].name.c_str()), files[1].bytes);
}

TEST_F(ArcHandler7zCTest, LookupIgnoresCaseAndBackslashes) {
    Released<ArcHandler7zC> handler{openFile()};
    const int ring = handler->findEntry("Sounds/Ring.WAV");
    ASSERT_GE(ring, 0);
    EXPECT_STREQ(handler->getEntryName(ring).c_str(), "Sounds/Ring.WAV");
    EXPECT_EQ(handler->findEntry("sounds\\ring.wav"), ring);
    EXPECT_EQ(handler->findEntry("SOUNDS/RING.wav"), ring);
    EXPECT_STREQ(handler->normalizeName("a\\b\\c").c_str(), "a/b/c");
    EXPECT_EQ(entryBytes(*handler, "sounds\\ring.wav"), archiveFiles()[1].bytes);
    // Folders are never found; near misses neither.
    EXPECT_EQ(handler->findEntry("Sounds"), -1);
    EXPECT_EQ(handler->findEntry("Sounds/"), -1);
    EXPECT_EQ(handler->findEntry("Sounds/Ring.WA"), -1);
    EXPECT_EQ(handler->findEntry(nullptr), -1);
    EXPECT_EQ(handler->getSize("Sounds"), -1);
    EXPECT_EQ(handler->openReader("missing"), nullptr);
    // Case folding is ASCII only: U+00DC is not U+00FC.
    EXPECT_EQ(handler->findEntry("images/\xC3\xBCn\xC3\xAF \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"),
              -1);
    EXPECT_GE(handler->findEntry("images/\xC3\x9Cn\xC3\xAF \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.TXT"),
              0);
    bool sawFolder = false;
    for (int i = 0; i < handler->getEntryCount(); ++i) {
        if (handler->getEntryName(i) == "Images/Deep") sawFolder = true;
    }
    EXPECT_TRUE(sawFolder);
    EXPECT_TRUE(handler->getEntryName(-1).isEmpty());
    EXPECT_TRUE(handler->getEntryName(handler->getEntryCount()).isEmpty());
}

TEST_F(ArcHandler7zCTest, ExtractsEntriesIntoANewFolder) {
    Released<ArcHandler7zC> handler{openFile()};
    const UniStr dest((scratch_ / "out/").c_str());
    EXPECT_EQ(handler->extractEntry("images/deep/logo.png", dest), ArcHandler::AHR_NO_ERROR);
    // The file takes the name asked for.
    EXPECT_EQ(readFile(scratch_ / "out/images/deep/logo.png"), archiveFiles()[3].bytes);
    EXPECT_EQ(handler->extractEntry("Empty.dat", dest), ArcHandler::AHR_NOT_FOUND);
    EXPECT_TRUE(pathExists(scratch_ / "out/Empty.dat"));
    EXPECT_EQ(handler->extractEntry("nothing", dest), ArcHandler::AHR_NOT_FOUND);
}

TEST(ArcHandler7zC, NotAnArchiveGivesAnEmptyHandler) {
    const std::string text = "This is not a 7z archive, only some text.";
    for (size_t length : {size_t{0}, size_t{6}, text.size()}) {
        ReaderMem* memory = new ReaderMem(text.data(), static_cast<long>(length));
        Released<ArcHandler7zC> handler{new ArcHandler7zC(memory)};
        memory->release();
        EXPECT_FALSE(handler->isOpen());
        EXPECT_EQ(handler->getEntryCount(), 0);
        EXPECT_EQ(handler->openReader("anything"), nullptr);
        EXPECT_EQ(handler->findEntry("anything"), -1);
        UniStrList names;
        names.addCString("stale");
        EXPECT_TRUE(handler->listEntries(names));
        EXPECT_EQ(names.size(), 0);
    }
    Released<ArcHandler7zC> none{new ArcHandler7zC(nullptr)};
    EXPECT_EQ(none->getEntryCount(), 0);
}

// Writes a 7z archive with the given entries through libarchive, which, unlike
// the 7z tool, stores names exactly as given.
bool writeArchive(const std::string& path, const std::vector<ArchiveFile>& files) {
    // libarchive converts names through the thread's character set.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return false;
    const locale_t previous = uselocale(utf8);
    struct archive* writer = archive_write_new();
    bool ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK &&
              archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
    for (const ArchiveFile& file : files) {
        if (!ok) break;
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, file.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0600);
        archive_entry_set_size(entry, static_cast<la_int64_t>(file.bytes.size()));
        ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
             archive_write_data(writer, file.bytes.data(), file.bytes.size()) ==
                 static_cast<la_ssize_t>(file.bytes.size());
        archive_entry_free(entry);
    }
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    uselocale(previous);
    freelocale(utf8);
    return ok;
}

TEST(ArcHandler7zC, HostileNamesAreNeverExtractedOutsideTheFolder) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    ASSERT_EQ(mkdir((scratch / "dest").c_str(), 0700), 0);
    const std::string absolute = scratch / "absolute-target";
    // U+022E twice: cut to low bytes, the name would read "../evil2".
    const std::string dottedLookalike = "\xC8\xAE\xC8\xAE/evil2";
    const std::vector<ArchiveFile> files = {
        {"../evil", "climbs out"}, {"sub/../../evil3", "climbs out too"},
        {absolute, "absolute"},    {dottedLookalike, "stays inside"},
        {"fine/file.txt", "fine"},
    };
    const std::string path = scratch / "hostile.7z";
    ASSERT_TRUE(writeArchive(path, files));

    ReaderFile* reader = new ReaderFile(path.c_str(), ReaderFile::MODE_BINARY);
    Released<ArcHandler7zC> handler{new ArcHandler7zC(reader)};
    reader->release();
    UniStrList names;
    ASSERT_TRUE(handler->listEntries(names));
    ASSERT_EQ(names.size(), 5);
    EXPECT_STREQ(names.get(3).c_str(), dottedLookalike.c_str());

    const UniStr dest((scratch / "dest/").c_str());
    EXPECT_EQ(handler->extractEntry("../evil", dest), ArcHandler::AHR_NOT_SUPPORTED);
    EXPECT_EQ(handler->extractEntry("sub/../../evil3", dest), ArcHandler::AHR_NOT_SUPPORTED);
    EXPECT_EQ(handler->extractEntry(absolute.c_str(), dest), ArcHandler::AHR_NOT_SUPPORTED);
    EXPECT_FALSE(pathExists(scratch / "evil"));
    EXPECT_FALSE(pathExists(scratch / "evil3"));
    EXPECT_FALSE(pathExists(absolute));
    EXPECT_FALSE(pathExists(scratch / "dest/sub"));

    EXPECT_EQ(handler->extractEntry(dottedLookalike.c_str(), dest), ArcHandler::AHR_NO_ERROR);
    EXPECT_EQ(readFile(scratch / ("dest/" + dottedLookalike)), "stays inside");
    EXPECT_EQ(handler->extractEntry("fine/file.txt", dest), ArcHandler::AHR_NO_ERROR);
    EXPECT_EQ(readFile(scratch / "dest/fine/file.txt"), "fine");
    // Reading such an entry into memory is harmless and still works.
    EXPECT_EQ(entryBytes(*handler, "../evil"), "climbs out");
}

TEST(ArcHandler7zCThreads, ConcurrentReadersGetTheirOwnEntries) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    std::vector<ArchiveFile> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back({"entry" + std::to_string(i), patternBytes(30000 + 1000 * i, 100 + i)});
    }
    const std::string path = scratch / "shared.7z";
    ASSERT_TRUE(writeArchive(path, files));
    ReaderFile* reader = new ReaderFile(path.c_str(), ReaderFile::MODE_BINARY);
    Released<ArcHandler7zC> handler{new ArcHandler7zC(reader)};
    reader->release();

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < files.size(); ++i) {
                    const ArchiveFile& file = files[(i + t) % files.size()];
                    if (entryBytes(*handler, file.name.c_str()) != file.bytes) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(ReaderRes7z, HoldsAndReadsItsData) {
    Released<ReaderRes7z> reader{new ReaderRes7z(5)};
    EXPECT_EQ(reader->getLength(), 5);
    EXPECT_FALSE(reader->fill("123456", 6));
    EXPECT_TRUE(reader->fill("abcde", 5));
    EXPECT_TRUE(reader->isSeekable());
    EXPECT_EQ(reader->getSize(), -1);
    char buffer[8];
    EXPECT_EQ(reader->readBytes(buffer, 3), 3);
    EXPECT_EQ(reader->seek(1, Reader::SEEK_FROM_START), 1);
    EXPECT_EQ(drain(&*reader), "bcde");
    EXPECT_EQ(reader->getLastError(), END_OF_FILE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader->getData()), 5), "abcde");
}

// ---------------------------------------------------------------------------
// .lzma compression

std::string lzmaHeaderOf(const std::string& file) {
    return readFile(file).substr(0, 13);
}

TEST(CompressFileLZMA, OutputDecodesToTheSameBytes) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string data = patternBytes(300000, 42);
    writeFile(scratch / "stats.csv", data);
    ASSERT_TRUE(compressFileLZMA(UniStr((scratch / "stats.csv").c_str()),
                                 UniStr((scratch / "stats.lzma").c_str())));

    const std::string header = lzmaHeaderOf(scratch / "stats.lzma");
    const std::string expected("\x5D\x00\x00\x00\x01\xE0\x93\x04\x00\x00\x00\x00\x00", 13);
    EXPECT_EQ(header, expected);  // 300000 = 0x000493E0
    EXPECT_LT(readFile(scratch / "stats.lzma").size(), data.size());

    ASSERT_EQ(run("xz --format=lzma -dc '" + (scratch / "stats.lzma") + "' > '" +
                  (scratch / "decoded") + "'"),
              0);
    EXPECT_EQ(readFile(scratch / "decoded"), data);
}

TEST(CompressFileLZMA, EmptyFileAndFailures) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    writeFile(scratch / "empty", "");
    writeFile(scratch / "empty.lzma", "old content that must go");
    ASSERT_TRUE(compressFileLZMA(UniStr((scratch / "empty").c_str()),
                                 UniStr((scratch / "empty.lzma").c_str())));
    EXPECT_EQ(lzmaHeaderOf(scratch / "empty.lzma"),
              std::string("\x5D\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 13));
    ASSERT_EQ(run("xz --format=lzma -dc '" + (scratch / "empty.lzma") + "' > '" +
                  (scratch / "decoded") + "'"),
              0);
    EXPECT_EQ(readFile(scratch / "decoded"), "");

    EXPECT_FALSE(compressFileLZMA(UniStr((scratch / "missing").c_str()),
                                  UniStr((scratch / "missing.lzma").c_str())));
    EXPECT_FALSE(compressFileLZMA(UniStr((scratch / "empty").c_str()),
                                  UniStr((scratch / "no/such/folder.lzma").c_str())));
}

}  // namespace
