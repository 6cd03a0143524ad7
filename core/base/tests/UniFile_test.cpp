#include "base/file/UniFile.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file/ReaderFile.h"
#include "base/file/WriterFile.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

using test_files::readFile;
using test_files::writeFile;

// Bytes that no shifted or truncated copy can reproduce.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 23);
    }
    return bytes;
}

// Names in a folder, to see that no temporary file stays behind.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    const UniStrList files = UniPath::listFiles(UniPath(folder.c_str()), nullptr, false);
    for (int i = 0; i < files.size(); ++i) {
        const std::string path = files.get(i).c_str();
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

UniFile fileAt(const std::string& path) {
    return UniFile(path.c_str());
}

}  // namespace

TEST(UniFile, SplitsFullPathIntoFolderAndName) {
    struct Case {
        const char* fullPath;
        const char* folder;
        const char* name;
        const char* bareName;
        const char* extension;
    };
    const Case cases[] = {
        {"/tmp/a.tar.gz", "/tmp/", "a.tar.gz", "a.tar", "gz"},
        {"readme", "", "readme", "readme", ""},
        {"/name", "/", "name", "name", ""},
        {"dir/", "dir/", "", "", ""},
        {"a/.profile", "a/", ".profile", "", "profile"},
        {"x\\y/z.", "x/y/", "z.", "z", ""},
    };
    for (const Case& c : cases) {
        const UniFile file(c.fullPath);
        EXPECT_STREQ(file.getFolder().c_str(), c.folder) << c.fullPath;
        EXPECT_STREQ(file.getName(true).c_str(), c.name) << c.fullPath;
        EXPECT_STREQ(file.getName(false).c_str(), c.bareName) << c.fullPath;
        EXPECT_STREQ(file.getExtension().c_str(), c.extension) << c.fullPath;
    }
    EXPECT_STREQ(UniFile("/tmp/a.tar.gz").getFullPath().c_str(), "/tmp/a.tar.gz");
    EXPECT_STREQ(UniFile("readme").getFullPath().c_str(), "readme");
    EXPECT_TRUE(UniFile("readme").getFolder().isEmpty());
}

class UniFileFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.valid()); }

    ScratchFolder scratch_;
    ScopedUmask umask_{022};
};

TEST_F(UniFileFixture, QueriesOnAMissingFileFail) {
    const UniFile missing = fileAt(scratch_ / "missing.bin");
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.isDirectory());
    EXPECT_EQ(missing.getModificationTime(), -1);
    EXPECT_EQ(missing.getCreationTime(), -1);
    EXPECT_EQ(missing.getSize(), -1);
    EXPECT_EQ(missing.openReader(), nullptr);
    EXPECT_FALSE(missing.remove());
    EXPECT_EQ(fileAt(scratch_ / "no/such/folder/f").openWriter(), nullptr);
    EXPECT_FALSE(UniFile().exists());
}

TEST_F(UniFileFixture, QueriesOnExistingFilesAndFolders) {
    const std::string path = scratch_ / "data.txt";
    writeFile(path, "hello");
    const time_t before = time(nullptr);
    const UniFile file = fileAt(path);
    EXPECT_TRUE(file.exists());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_EQ(file.getSize(), 5);
    // time() reads the kernel's coarse clock, which can lag the clock the
    // file was stamped with by a tick: at a second's edge the file's second
    // is one later.
    EXPECT_LE(file.getModificationTime(), before + 1);
    EXPECT_GT(file.getModificationTime(), before - 3600);

    EXPECT_TRUE(fileAt(scratch_.path()).isDirectory());

    // A socket file exists but is no folder.
    const std::string socketPath = scratch_ / "s.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_TRUE(fileAt(socketPath).exists());
    EXPECT_FALSE(fileAt(socketPath).isDirectory());
    close(fd);
}

TEST_F(UniFileFixture, CreateMakesAPrivateEmptyFileOnce) {
    const UniFile file = fileAt(scratch_ / "new.flag");
    ASSERT_TRUE(file.create(false));
    EXPECT_EQ(file.getSize(), 0);
    EXPECT_EQ(permissionsOf(scratch_ / "new.flag"), 0600);
    EXPECT_FALSE(file.create(false));

    const UniFile nested = fileAt(scratch_ / "a/b/nested.flag");
    EXPECT_FALSE(nested.create(false));
    EXPECT_FALSE(pathExists(scratch_ / "a"));
    ASSERT_TRUE(nested.create(true));
    EXPECT_TRUE(nested.exists());
    EXPECT_EQ(permissionsOf(scratch_ / "a"), 0700);
    EXPECT_EQ(permissionsOf(scratch_ / "a/b"), 0700);

    EXPECT_TRUE(file.remove());
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(fileAt(scratch_ / "a").remove());  // never a folder
    EXPECT_TRUE(isFolder(scratch_ / "a"));
}

TEST_F(UniFileFixture, WriterAndReaderOnTheFile) {
    const UniFile file = fileAt(scratch_ / "w.bin");
    WriterFile* writer = file.openWriter();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->writeBytes("abc", 3), 3);
    writer->release();
    EXPECT_EQ(permissionsOf(scratch_ / "w.bin"), 0600);

    ReaderFile* reader = file.openReader();
    ASSERT_NE(reader, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(reader->readBytes(buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, "abc");
    reader->release();

    // A second writer truncates.
    writer = file.openWriter();
    ASSERT_NE(writer, nullptr);
    writer->release();
    EXPECT_EQ(file.getSize(), 0);
}

TEST_F(UniFileFixture, CopyToCopiesLargeFileWhole) {
    const std::string content = patternBytes(200000);
    writeFile(scratch_ / "source.bin", content);
    const UniFile source = fileAt(scratch_ / "source.bin");
    const UniFile target = fileAt(scratch_ / "target.bin");
    ASSERT_TRUE(source.copyTo(target, false));
    EXPECT_EQ(target.getSize(), 200000);
    EXPECT_TRUE(readFile(scratch_ / "target.bin") == content);
    EXPECT_EQ(readFile(scratch_ / "source.bin"), content);
    EXPECT_EQ(permissionsOf(scratch_ / "target.bin"), 0600);
    EXPECT_EQ(namesIn(scratch_.path()).size(), 2u) << "a temporary file stayed behind";

    // An empty file copies too.
    writeFile(scratch_ / "empty", "");
    ASSERT_TRUE(fileAt(scratch_ / "empty").copyTo(fileAt(scratch_ / "empty2"), false));
    EXPECT_TRUE(fileAt(scratch_ / "empty2").exists());
    EXPECT_EQ(fileAt(scratch_ / "empty2").getSize(), 0);
}

TEST_F(UniFileFixture, CopyToHonoursOverwrite) {
    writeFile(scratch_ / "a", "new");
    writeFile(scratch_ / "b", "old");
    const UniFile a = fileAt(scratch_ / "a");
    const UniFile b = fileAt(scratch_ / "b");
    EXPECT_FALSE(a.copyTo(b, false));
    EXPECT_EQ(readFile(scratch_ / "b"), "old");
    EXPECT_TRUE(a.copyTo(b, true));
    EXPECT_EQ(readFile(scratch_ / "b"), "new");
    EXPECT_EQ(readFile(scratch_ / "a"), "new");
}

TEST_F(UniFileFixture, CopyToRefusalsLoseNothing) {
    writeFile(scratch_ / "only", "precious");
    const UniFile only = fileAt(scratch_ / "only");
    // Onto itself, even with overwrite: deleting the target would delete it.
    EXPECT_FALSE(only.copyTo(only, true));
    EXPECT_FALSE(only.copyTo(fileAt(scratch_.path() + "/./only"), true));
    ASSERT_EQ(link((scratch_ / "only").c_str(), (scratch_ / "hardlink").c_str()), 0);
    EXPECT_FALSE(only.copyTo(fileAt(scratch_ / "hardlink"), true));
    EXPECT_EQ(readFile(scratch_ / "only"), "precious");

    EXPECT_FALSE(fileAt(scratch_ / "missing").copyTo(fileAt(scratch_ / "x"), true));
    EXPECT_FALSE(pathExists(scratch_ / "x"));
    EXPECT_FALSE(fileAt(scratch_.path()).copyTo(fileAt(scratch_ / "x"), true));  // a folder
    EXPECT_FALSE(only.copyTo(fileAt(scratch_ / "no/folder/x"), true));
    ASSERT_TRUE(UniPath((scratch_ / "sub").c_str()).createDirectories());
    EXPECT_FALSE(only.copyTo(fileAt(scratch_ / "sub"), true));  // a folder as target
    EXPECT_TRUE(isFolder(scratch_ / "sub"));
    EXPECT_EQ(namesIn(scratch_.path()).size(), 2u) << "a temporary file stayed behind";
}

TEST_F(UniFileFixture, MoveToRenamesAndRefusesLikeCopy) {
    writeFile(scratch_ / "a", "alpha");
    writeFile(scratch_ / "b", "beta");
    const UniFile a = fileAt(scratch_ / "a");
    const UniFile b = fileAt(scratch_ / "b");
    const UniFile c = fileAt(scratch_ / "c");

    EXPECT_FALSE(a.moveTo(b, false));
    EXPECT_EQ(readFile(scratch_ / "a"), "alpha");
    EXPECT_EQ(readFile(scratch_ / "b"), "beta");

    EXPECT_FALSE(a.moveTo(a, true));
    EXPECT_EQ(readFile(scratch_ / "a"), "alpha");

    EXPECT_TRUE(a.moveTo(c, false));
    EXPECT_FALSE(a.exists());
    EXPECT_EQ(readFile(scratch_ / "c"), "alpha");

    EXPECT_TRUE(c.moveTo(b, true));
    EXPECT_FALSE(c.exists());
    EXPECT_EQ(readFile(scratch_ / "b"), "alpha");

    EXPECT_FALSE(fileAt(scratch_ / "missing").moveTo(c, true));
}

TEST_F(UniFileFixture, MoveToAnotherFileSystemCopiesAndRemoves) {
    ScratchFolder other("/dev/shm");
    struct stat here {
    }, there{};
    if (!other.valid() || stat(scratch_.path().c_str(), &here) != 0 ||
        stat(other.path().c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string content = patternBytes(70000);
    writeFile(scratch_ / "big", content);
    const UniFile source = fileAt(scratch_ / "big");
    ASSERT_TRUE(source.moveTo(fileAt(other / "big"), false));
    EXPECT_FALSE(source.exists());
    EXPECT_TRUE(readFile(other / "big") == content);
    EXPECT_EQ(namesIn(other.path()).size(), 1u);
}

TEST_F(UniFileFixture, MakeDirectoriesCreatesWhatAPathNeeds) {
    const std::string root = scratch_.path();
    EXPECT_TRUE(UniFileUtils::makeDirectories((root + "/a/b/file.log").c_str(), false));
    EXPECT_TRUE(isFolder(root + "/a/b"));
    EXPECT_FALSE(pathExists(root + "/a/b/file.log"));
    EXPECT_EQ(permissionsOf(root + "/a"), 0700);
    EXPECT_EQ(permissionsOf(root + "/a/b"), 0700);
    // Folders that exist already are what the caller needs: success.
    EXPECT_TRUE(UniFileUtils::makeDirectories((root + "/a/b/file.log").c_str(), false));

    EXPECT_TRUE(UniFileUtils::makeDirectories((root + "/a/b/file.log").c_str(), true));
    EXPECT_TRUE(isFolder(root + "/a/b/file.log"));

    EXPECT_TRUE(UniFileUtils::makeDirectories((root + "\\c\\d\\f").c_str(), false));
    EXPECT_TRUE(isFolder(root + "/c/d"));
    EXPECT_TRUE(UniFileUtils::makeDirectories((root + "/x/../y/f").c_str(), false));
    EXPECT_TRUE(isFolder(root + "/y"));

    writeFile(root + "/plain", "");
    EXPECT_FALSE(UniFileUtils::makeDirectories((root + "/plain/sub/f").c_str(), false));
    EXPECT_FALSE(UniFileUtils::makeDirectories((root + "/plain").c_str(), true));

    EXPECT_TRUE(UniFileUtils::makeDirectories("", false));
    EXPECT_TRUE(UniFileUtils::makeDirectories(nullptr, true));
    EXPECT_TRUE(UniFileUtils::makeDirectories("only-a-file.log", false));
    EXPECT_FALSE(pathExists("only-a-file.log"));
    EXPECT_TRUE(UniFileUtils::makeDirectories("/", true));
    EXPECT_FALSE(UniFileUtils::makeDirectories("/", false));
}
