#include "base/file/AtomicFileSave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/ScratchFolder.h"

namespace {

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Each saver's choice of options gives the new content, the mode it asked for
// and no temporary file left beside the target.
struct SaveCase {
    const char* name;
    unsigned mode;
    bool exactMode;
    const char* suffix;
    bool syncData;
    bool syncFolder;
    unsigned umaskValue;
    unsigned expectedMode;
};

class AtomicFileSaveCases : public ::testing::TestWithParam<SaveCase> {};

TEST_P(AtomicFileSaveCases, ReplacesTheFileWithTheAskedMode) {
    const SaveCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string target = folder.write("saved", "old content");
    AtomicSaveOptions options;
    options.mode = c.mode;
    options.exactMode = c.exactMode;
    options.temporarySuffix = c.suffix;
    options.syncData = c.syncData;
    options.syncFolder = c.syncFolder;
    const mode_t previous = umask(static_cast<mode_t>(c.umaskValue));
    const bool saved = saveFileAtomically(target, "new", 3, options);
    umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(modeOf(target), c.expectedMode);
    EXPECT_EQ(folder.names().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Savers, AtomicFileSaveCases,
    ::testing::Values(SaveCase{"ExactPrivate", 0600, true, ".tmp", true, false, 077, 0600},
                      SaveCase{"ExactWiderThanUmask", 0644, true, ".tmp", true, false, 077, 0644},
                      SaveCase{"UmaskNarrows", 0666, false, ".part", false, false, 022, 0644},
                      SaveCase{"UniqueNameSynced", 0600, true, "", true, true, 022, 0600},
                      SaveCase{"UniqueNameUnsynced", 0600, false, "", false, false, 022, 0600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFileSave, UncommittedWritesLeaveTheOldFileAndNoTemporary) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string target = folder.write("saved", "old content");
    {
        AtomicFileSave save(target, AtomicSaveOptions{});
        ASSERT_TRUE(save.isOpen());
        ASSERT_TRUE(save.write("half", 4));
    }
    EXPECT_EQ(contentOf(target), "old content");
    EXPECT_EQ(folder.names().size(), 1u);
}

TEST(AtomicFileSave, AFolderThatIsNotThereFailsWithItsError) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (const char* suffix : {"", ".tmp"}) {
        AtomicSaveOptions options;
        options.temporarySuffix = suffix;
        AtomicFileSave save(folder / "missing/saved", options);
        EXPECT_FALSE(save.isOpen()) << suffix;
        EXPECT_FALSE(save.write("x", 1)) << suffix;
        EXPECT_FALSE(save.commit()) << suffix;
        EXPECT_EQ(save.getSystemError(), ENOENT) << suffix;
    }
    EXPECT_TRUE(folder.names().empty());
}

TEST(AtomicFileSave, ASymbolicLinkAsTheTemporaryNameIsNotFollowed) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string victim = folder.write("victim", "keep");
    const std::string target = folder / "saved";
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    AtomicSaveOptions options;
    options.temporarySuffix = ".tmp";
    EXPECT_FALSE(saveFileAtomically(target, "new", 3, options));
    EXPECT_EQ(contentOf(victim), "keep");
}

TEST(AtomicFileSave, KeptOpenTheCallerAppendsToTheNewFile) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string target = folder.write("rows", "old");
    AtomicSaveOptions options;
    options.syncData = false;
    AtomicFileSave save(target, options);
    ASSERT_TRUE(save.write("header\n", 7));
    const int fd = save.commitKeepingOpen();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "row\n", 4), 4);
    close(fd);
    EXPECT_EQ(contentOf(target), "header\nrow\n");
    EXPECT_EQ(save.commit(), false);  // once only
    EXPECT_EQ(folder.names().size(), 1u);
}

}  // namespace
