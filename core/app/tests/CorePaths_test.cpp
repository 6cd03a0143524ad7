#include "app/core/CorePaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/logging/UniLogger.h"
#include "support/AppTestFolders.h"
#include "testsupport/LogCapture.h"

namespace {

std::string pathOf(const CorePaths& paths, int kind) {
    return paths.getPath(kind).c_str();
}

TEST(CorePaths, FolderKindsFollowTheXdgFoldersAndTheProductName) {
    AppTestFolders folders;
    CorePaths paths(nullptr);
    paths.loadWhiteLabel();
    const std::string data = folders.folder("data") + "Tavesh/";
    const std::string config = folders.folder("config") + "Tavesh/";
    const std::string state = folders.folder("state") + "Tavesh/";
    const std::string cache = folders.folder("cache") + "Tavesh/";
    const std::string runtime = folders.folder("runtime") + "Tavesh/";
    const struct {
        int kind;
        std::string folder;
    } cases[] = {
        {0, data},
        {1, data},
        {2, folders.folder("resources")},
        {3, folders.folder("resources")},
        {4, config},
        {5, state + "log/"},
        {6, data + "rec/"},
        {7, state + "report/"},
        {8, runtime + "updates/"},
        {9, runtime + "temp/"},
        {10, data + "history_gui/"},
        {11, cache},
        {12, config + "sso/"},
    };
    for (const auto& row : cases) EXPECT_EQ(pathOf(paths, row.kind), row.folder) << row.kind;
    // Nothing is created by asking.
    struct stat info {};
    EXPECT_NE(stat(data.c_str(), &info), 0);
}

TEST(CorePaths, WithoutARuntimeFolderUpdatesAndTempGoToTheCache) {
    AppTestFolders folders(false);
    CorePaths paths(nullptr);
    paths.loadWhiteLabel();
    EXPECT_EQ(pathOf(paths, 8), folders.folder("cache") + "Tavesh/updates/");
    EXPECT_EQ(pathOf(paths, 9), folders.folder("cache") + "Tavesh/temp/");
}

TEST(CorePaths, AnUnknownFolderKindIsEmptyAndLogged) {
    AppTestFolders folders;
    LogCapture log("test.CorePaths", UniLogger::LEVEL_DEBUG);
    CorePaths paths(log.logger());
    for (int kind : {-1, 13, 100}) {
        EXPECT_EQ(pathOf(paths, kind), "") << kind;
        EXPECT_EQ(log.count("Unknown PATH_TYPE_" + std::to_string(kind), UniLogger::LEVEL_ERROR),
                  1);
    }
}

TEST(CorePaths, FileKindsHaveTheirNamesAndFolders) {
    AppTestFolders folders;
    CorePaths paths(nullptr);
    paths.loadWhiteLabel();
    const std::string config = folders.folder("config") + "Tavesh/";
    const struct {
        int kind;
        const char* name;
        std::string path;
    } cases[] = {
        {2, "prov.cfg", folders.folder("resources") + "prov.cfg"},
        {3, "Tavesh.ini", config + "Tavesh.ini"},
        {4, "aec.ini", config + "aec.ini"},
        {5, "gui.ini", config + "gui.ini"},
        {6, "app.ini", config + "app.ini"},
        {7, "starting.tmp", config + "starting.tmp"},
        {8, "contacts.db", config + "contacts.db"},
        {9, "log.db", folders.folder("state") + "Tavesh/log/log.db"},
        {10, "update.msi", folders.folder("runtime") + "Tavesh/temp/update.msi"},
        {13, "sso.db", config + "sso/sso.db"},
        {0, "", ""},
        {1, "", ""},
        {12, "", ""},
        {14, "", ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(std::string(paths.getFileName(row.kind).c_str()), row.name) << row.kind;
        EXPECT_EQ(std::string(paths.getFilePath(row.kind).c_str()), row.path) << row.kind;
    }
}

TEST(CorePaths, TheNoticesFileIsTheResourceOfThatName) {
    AppTestFolders folders;
    CorePaths paths(nullptr);
    EXPECT_EQ(std::string(paths.getFilePath(11).c_str()), "");
    folders.writeResource("Additional Copyrights Notices.txt", "notices\n");
    EXPECT_EQ(std::string(paths.getFilePath(11).c_str()),
              folders.folder("resources") + "Additional Copyrights Notices.txt");
}

TEST(CorePaths, WhiteLabelNames) {
    const struct {
        const char* file;  // null: no white-label file
        bool loaded;
        const char* company;
        const char* product;
        const char* skinProduct;
        const char* skin;
    } cases[] = {
        {nullptr, false, "Quenbit", "Tavesh", "Tavesh", "default"},
        {"productName = Acme\n", true, "Quenbit", "Acme", "Acme", "default"},
        {"skinProductName = Shiny\n", true, "Quenbit", "Tavesh", "Shiny", "default"},
        {"companyName = Initech\nproductName = Acme\nskinProductName = Shiny\nskinName = dark\n",
         true, "Initech", "Acme", "Shiny", "dark"},
        {"productName = \ncompanyName = \n", true, "Quenbit", "Tavesh", "Tavesh", "default"},
    };
    for (const auto& row : cases) {
        AppTestFolders folders;
        if (row.file != nullptr) folders.writeResource("whitelabel", row.file);
        CorePaths paths(nullptr);
        EXPECT_EQ(paths.loadWhiteLabel(), row.loaded) << (row.file ? row.file : "(none)");
        EXPECT_STREQ(paths.getCompanyName().c_str(), row.company);
        EXPECT_STREQ(paths.getProductName().c_str(), row.product);
        EXPECT_STREQ(paths.getSkinProductName().c_str(), row.skinProduct);
        EXPECT_STREQ(paths.getSkinName().c_str(), row.skin);
        EXPECT_EQ(pathOf(paths, 4), folders.folder("config") + row.product + "/");
        EXPECT_EQ(std::string(paths.getFileName(3).c_str()), std::string(row.product) + ".ini");
    }
}

TEST(CorePaths, BundleResourcesAreFilesOfTheResourcesFolder) {
    AppTestFolders folders;
    EXPECT_EQ(std::string(CorePaths::getBundleResourcePath("whitelabel").c_str()), "");
    EXPECT_EQ(std::string(CorePaths::getBundleResourcePath("").c_str()), "");
    folders.writeResource("whitelabel", "productName = Acme\n");
    EXPECT_EQ(std::string(CorePaths::getBundleResourcePath("whitelabel").c_str()),
              folders.folder("resources") + "whitelabel");
    mkdir((folders.folder("resources") + "slides").c_str(), 0700);
    EXPECT_EQ(std::string(CorePaths::getBundleResourcePath("slides").c_str()), "");
    const std::string longName(CorePaths::MAX_RESOURCE_PATH, 'x');
    EXPECT_EQ(std::string(CorePaths::getBundleResourcePath(longName.c_str()).c_str()), "");
}

// The white-label file re-read over and over while other threads form
// folders and read the names: every reader sees the file's names, never the
// defaults a re-read starts from (ThreadSanitizer's case as well).
TEST(CorePathsThreads, AReReadNeverShowsTheDefaultsInBetween) {
    AppTestFolders folders;
    folders.writeResource("whitelabel", "productName = Acme\ncompanyName = Acme Works\n");
    CorePaths paths(nullptr);
    ASSERT_TRUE(paths.loadWhiteLabel());
    const std::string rec = folders.folder("data") + "Acme/rec/";
    std::atomic<bool> done{false};
    std::thread reloads([&] {
        for (int i = 0; i < 300; ++i) paths.loadWhiteLabel();
        done.store(true);
    });
    int reads = 0;
    int wrong = 0;
    while (!done.load() || reads < 100) {
        if (pathOf(paths, CorePaths::PATH_REC) != rec) ++wrong;
        if (std::string(paths.getCompanyName().c_str()) != "Acme Works") ++wrong;
        if (std::string(paths.getFileName(CorePaths::FILE_CFG).c_str()) != "Acme.ini") ++wrong;
        ++reads;
    }
    reloads.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

}  // namespace
