#include "base/file/UniPath.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ScratchFolder.h"

namespace {

std::vector<std::string> componentsOf(const UniPath& path) {
    std::vector<std::string> names;
    for (int i = 0; i < path.getComponentCount(); ++i) {
        names.emplace_back(path.getComponent(i).c_str());
    }
    return names;
}

std::vector<std::string> toVector(const UniStrList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.size(); ++i) items.emplace_back(list.get(i).c_str());
    return items;
}

// Text and components must always describe the same path.
void expectConsistent(const UniPath& path) {
    EXPECT_EQ(componentsOf(path), componentsOf(UniPath(path.getText()))) << path.c_str();
}

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

}  // namespace

// --- parsing and path arithmetic --------------------------------------------

TEST(UniPath, ParsesTextIntoSlashedTextAndComponents) {
    struct Case {
        const char* input;
        const char* text;
        std::vector<std::string> components;
        bool absolute;
    };
    const Case cases[] = {
        {"D:\\data\\x", "D:/data/x/", {"D:", "data", "x"}, true},
        {"a//b", "a//b/", {"a", "b"}, false},
        {"", "/", {}, true},
        {"/usr/lib", "/usr/lib/", {"usr", "lib"}, true},
        {"rel/dir/", "rel/dir/", {"rel", "dir"}, false},
        {"//srv/share", "//srv/share/", {"srv", "share"}, true},
        {"a\\\\b\\", "a//b/", {"a", "b"}, false},
    };
    for (const Case& c : cases) {
        const UniPath path(c.input);
        EXPECT_STREQ(path.c_str(), c.text) << c.input;
        EXPECT_EQ(componentsOf(path), c.components) << c.input;
        EXPECT_EQ(path.isAbsolute(), c.absolute) << c.input;
        EXPECT_TRUE(path.getHost().isEmpty());
    }
}

TEST(UniPath, DefaultPathIsEmptyAndDiffersFromRoot) {
    const UniPath empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.getComponentCount(), 0);
    EXPECT_FALSE(empty.isAbsolute());
    EXPECT_FALSE(empty.exists());
    EXPECT_TRUE(empty.getComponent(0).isEmpty());
    EXPECT_NE(empty, UniPath(""));
}

TEST(UniPath, NormalizeDirTextTurnsBackslashesAndAddsOneSlash) {
    UniStrBuf text("a\\b");
    UniPath::normalizeDirText(text);
    EXPECT_STREQ(text.c_str(), "a/b/");
    UniPath::normalizeDirText(text);
    EXPECT_STREQ(text.c_str(), "a/b/");
}

TEST(UniPath, CopiesAreIndependentValues) {
    UniPath original("/a/b");
    UniPath copy(original);
    UniPath assigned;
    assigned = original;
    original.setPath("/x");
    EXPECT_STREQ(copy.c_str(), "/a/b/");
    EXPECT_EQ(componentsOf(copy), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(assigned, copy);
    UniPath& self = assigned;
    assigned = self;
    EXPECT_STREQ(assigned.c_str(), "/a/b/");
    assigned.assign(original);
    EXPECT_STREQ(assigned.c_str(), "/x/");
}

TEST(UniPath, AppendJoinsRelativePathsAndRefusesEscapes) {
    struct Case {
        const char* base;  // nullptr: the empty path
        const char* appended;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, "/x/", true, "/x/"},
        {"/a", "/x/", false, "/a/"},
        {"/a", "b/c", true, "/a/b/c/"},
        {"/a", "b\\c", true, "/a/b/c/"},
        {"rel", "b", true, "rel/b/"},
        {"/a", "../etc", false, "/a/"},
        {"/a", "b/../../etc", false, "/a/"},
        {"/a", "C:\\x", false, "/a/"},
        {"/a", "", false, "/a/"},  // parses as '/', which is absolute
        {"/a", "./b", true, "/a/./b/"},
        {nullptr, "../x", true, "../x/"},  // nothing to escape from
    };
    for (const Case& c : cases) {
        UniPath path = c.base != nullptr ? UniPath(c.base) : UniPath();
        EXPECT_EQ(path.appendCString(c.appended), c.ok) << c.base << " + " << c.appended;
        EXPECT_STREQ(path.c_str(), c.text) << c.base << " + " << c.appended;
        expectConsistent(path);
    }
    UniPath path("/a");
    EXPECT_TRUE(path.append(UniPath("b")));
    EXPECT_TRUE(path.appendText(UniStr("c")));
    EXPECT_STREQ(path.c_str(), "/a/b/c/");
}

TEST(UniPath, ConfinedRelativeNamesStayInsideTheirFolder) {
    EXPECT_TRUE(UniPath::isConfinedRelative(UniStr("a/b.txt")));
    EXPECT_TRUE(UniPath::isConfinedRelative(UniStr("a/..b")));
    EXPECT_FALSE(UniPath::isConfinedRelative(UniStr("../a")));
    EXPECT_FALSE(UniPath::isConfinedRelative(UniStr("a\\..\\..\\b")));
    EXPECT_FALSE(UniPath::isConfinedRelative(UniStr("/etc/passwd")));
    EXPECT_FALSE(UniPath::isConfinedRelative(UniStr("c:x")));
}

TEST(UniPath, SubPathAndRoot) {
    struct Case {
        const char* path;
        int first;
        int count;
        const char* text;
    };
    const Case cases[] = {
        {"/a/b/c", 0, 2, "/a/b/"},   {"/a/b/c", 1, 0, "b/c/"}, {"/a/b/c", 3, 1, ""},
        {"/a/b/c", 0, 0, "/a/b/c/"}, {"/a/b/c", 1, 1, "b/"},   {"/a/b/c", 2, 99, "c/"},
        {"/a/b/c", -1, 1, ""},       {"a/b", 0, 1, "a/"},      {"//srv/x", 0, 1, "//srv/"},
        {"D:/data/x", 0, 1, "D:/"},  {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        const UniPath sub = UniPath(c.path).subPath(c.first, c.count);
        EXPECT_STREQ(sub.c_str(), c.text) << c.path << " " << c.first << " " << c.count;
        expectConsistent(sub);
    }
    EXPECT_STREQ(UniPath("/a/b").getRoot(false).c_str(), "/a/");
    EXPECT_STREQ(UniPath("/a/b").getRoot(true).c_str(), "a/");
    EXPECT_STREQ(UniPath("//srv/b").getRoot(false).c_str(), "//srv/");
    EXPECT_STREQ(UniPath("x/y").getRoot(false).c_str(), "x/");
    EXPECT_TRUE(UniPath("/").getRoot(false).isEmpty());
}

TEST(UniPath, InsertAtFollowsTheRefusalRules) {
    struct Case {
        const char* path;
        const char* text;
        int index;
        bool ok;
        const char* result;
    };
    const Case cases[] = {
        {"/a/c", "b", 1, true, "/a/b/c/"}, {"/a", "x/y", 1, true, "/a/x/y/"},
        {"b/c", "/a", 0, true, "/a/b/c/"}, {"b", "a", 0, true, "a/b/"},
        {"/a", "/x", 1, false, "/a/"},  // absolute text inside a path
        {"/a", "x", 0, false, "/a/"},   // relative text before an absolute path
        {"/a", "/x", 0, false, "/a/"},  // two roots
        {"/a", "x", 2, false, "/a/"},   // past the end
        {"/a", "x", -1, false, "/a/"},     {"/a", "../x", 1, false, "/a/"},  // escapes its folder
    };
    for (const Case& c : cases) {
        UniPath path(c.path);
        EXPECT_EQ(path.insertAt(UniStr(c.text), c.index), c.ok) << c.path << " " << c.text;
        EXPECT_STREQ(path.c_str(), c.result) << c.path << " " << c.text;
        expectConsistent(path);
    }
}

// --- the file system ----------------------------------------------------------

class UniPathFolders : public ::testing::Test {
protected:
    ScratchFolder scratch_;
    ScopedUmask umask_{022};
};

TEST_F(UniPathFolders, CreateDirectoriesMakesPrivateFoldersAndAcceptsExistingOnes) {
    ASSERT_TRUE(scratch_.valid());
    const UniPath path((scratch_ / "a/b/c").c_str());
    EXPECT_FALSE(path.exists());
    ASSERT_TRUE(path.createDirectories());
    EXPECT_TRUE(path.exists());
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(permissionsOf(scratch_ / folder), 0700) << folder;
    }
    EXPECT_TRUE(path.createDirectories());  // all there already

    ASSERT_TRUE(UniPath((scratch_ / "shared").c_str()).createDirectories(0755));
    EXPECT_EQ(permissionsOf(scratch_ / "shared"), 0755);

    touch(scratch_ / "file");
    EXPECT_FALSE(UniPath((scratch_ / "file").c_str()).createDirectories());
    EXPECT_FALSE(UniPath((scratch_ / "file/sub").c_str()).createDirectories());
}

TEST_F(UniPathFolders, RemoveDirectoryRemovesOnlyEmptyFolders) {
    const UniPath folder((scratch_ / "f").c_str());
    ASSERT_TRUE(folder.createDirectories());
    EXPECT_FALSE(folder.removeDirectory(false));
    touch(scratch_ / "f/x");
    EXPECT_FALSE(folder.removeDirectory(true));
    unlink((scratch_ / "f/x").c_str());
    EXPECT_TRUE(folder.removeDirectory(true));
    EXPECT_FALSE(folder.exists());
}

TEST_F(UniPathFolders, ListingSeparatesFilesAndFoldersAndRecurses) {
    // top: f1, f2, .hidden, s1/{g1, deep/h1, loop -> ..}, s2/{g2}
    for (const char* folder : {"s1/deep", "s2"}) {
        ASSERT_TRUE(UniPath((scratch_ / folder).c_str()).createDirectories());
    }
    for (const char* file : {"f1", "f2", ".hidden", "s1/g1", "s1/deep/h1", "s2/g2"}) {
        touch(scratch_ / file);
    }
    ASSERT_EQ(symlink("..", (scratch_ / "s1/loop").c_str()), 0);
    const UniPath top((scratch_.path() + "/").c_str());
    const std::string base = scratch_.path() + "/";

    const auto flat = toVector(UniPath::listFiles(top, nullptr, false));
    EXPECT_EQ(std::set<std::string>(flat.begin(), flat.end()),
              (std::set<std::string>{base + "f1", base + "f2", base + ".hidden"}));

    const auto hidden = [](const UniStrAbstract& name) { return name.startsWith("."); };
    const auto all = toVector(UniPath::listFiles(top, hidden, true));
    // The link is listed as what it is, never followed.
    const std::set<std::string> expected = {base + "f1",         base + "f2",      base + "s1/g1",
                                            base + "s1/deep/h1", base + "s1/loop", base + "s2/g2"};
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expected);
    ASSERT_EQ(all.size(), expected.size());
    const auto at = [&](const std::string& name) {
        return std::find(all.begin(), all.end(), base + name) - all.begin();
    };
    // A folder's own files come before those of its subfolders.
    for (const char* nested : {"s1/g1", "s1/deep/h1", "s2/g2"}) {
        EXPECT_LT(at("f1"), at(nested));
        EXPECT_LT(at("f2"), at(nested));
    }
    EXPECT_LT(at("s1/g1"), at("s1/deep/h1"));

    const auto folders = toVector(UniPath::listDirectories(top, nullptr, false));
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string>{base + "s1/", base + "s2/"}));
    const auto withDots = toVector(UniPath::listDirectories(top, nullptr, true));
    EXPECT_EQ(std::set<std::string>(withDots.begin(), withDots.end()),
              (std::set<std::string>{base + "./", base + "../", base + "s1/", base + "s2/"}));
    const auto notS1 = [](const UniStrAbstract& name) { return name.equals("s1"); };
    EXPECT_EQ(toVector(UniPath::listDirectories(top, notS1, false)),
              (std::vector<std::string>{base + "s2/"}));
}

TEST_F(UniPathFolders, ListingAMissingFolderGivesNothing) {
    const UniPath missing((scratch_ / "missing").c_str());
    EXPECT_EQ(UniPath::listFiles(missing, nullptr, true).size(), 0);
    EXPECT_EQ(UniPath::listDirectories(missing, nullptr, true).size(), 0);
    EXPECT_EQ(UniPath::listFiles(UniPath(), nullptr, false).size(), 0);
}

// --- special folders ------------------------------------------------------------

class UniPathSpecialFolders : public UniPathFolders {
protected:
    std::string folder(const char* name) { return scratch_ / name; }
    static std::string textOf(int kind, bool create) {
        return UniPath::getSpecialFolder(kind, create).c_str();
    }
    static std::string executableFolder() {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (n <= 0) return "/";
        std::string exe(buffer, static_cast<size_t>(n));
        return exe.substr(0, exe.rfind('/') + 1);
    }
};

TEST_F(UniPathSpecialFolders, UserFoldersFollowTheXdgVariables) {
    ScopedEnv data("XDG_DATA_HOME", folder("data").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", folder("cache").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", folder("config").c_str());
    ScopedEnv state("XDG_STATE_HOME", folder("state").c_str());
    struct Case {
        int kind;
        std::string text;
    };
    const Case cases[] = {
        {UniPath::FOLDER_APP_SUPPORT, folder("data") + "/korvanta/"},
        {UniPath::FOLDER_CACHES, folder("cache") + "/korvanta/"},
        {UniPath::FOLDER_PREFERENCES, folder("config") + "/korvanta/"},
        {UniPath::FOLDER_LOGS, folder("state") + "/korvanta/logs/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(c.kind, false), c.text) << c.kind;
        EXPECT_FALSE(isFolder(c.text)) << "created without being asked: " << c.text;
        EXPECT_EQ(textOf(c.kind, true), c.text);
        EXPECT_TRUE(isFolder(c.text)) << c.text;
        EXPECT_EQ(permissionsOf(c.text), 0700) << c.text;
    }
    EXPECT_EQ(permissionsOf(folder("state") + "/korvanta"), 0700);
}

TEST_F(UniPathSpecialFolders, XdgBaseFoldersTakeAbsoluteValuesElseTheHomeDefault) {
    const std::string home = folder("home");
    ScopedEnv homeVar("HOME", home.c_str());
    const struct {
        const char* value;  // null: unset
        std::string text;
    } cases[] = {
        {nullptr, home + "/.config/"},
        {"", home + "/.config/"},
        {"relative/ignored", home + "/.config/"},
        {"/abs/config", "/abs/config/"},
        {"/abs/config/", "/abs/config/"},
    };
    for (const auto& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(std::string(UniPath::getXdgBaseFolder("XDG_CONFIG_HOME", ".config").c_str()),
                  c.text)
            << (c.value != nullptr ? c.value : "(unset)");
        EXPECT_FALSE(isFolder(c.text)) << "created: " << c.text;
    }
}

TEST_F(UniPathSpecialFolders, UserFoldersDefaultToTheHomeFolder) {
    const std::string home = folder("home");
    ScopedEnv homeVar("HOME", home.c_str());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");  // XDG: only absolute values count
    ScopedEnv config("XDG_CONFIG_HOME", "");
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(textOf(UniPath::FOLDER_HOME, false), home + "/");
    EXPECT_EQ(textOf(UniPath::FOLDER_APP_SUPPORT, true), home + "/.local/share/korvanta/");
    EXPECT_EQ(textOf(UniPath::FOLDER_CACHES, true), home + "/.cache/korvanta/");
    EXPECT_EQ(textOf(UniPath::FOLDER_PREFERENCES, true), home + "/.config/korvanta/");
    EXPECT_EQ(textOf(UniPath::FOLDER_LOGS, true), home + "/.local/state/korvanta/logs/");
    for (const char* created :
         {"", "/.local", "/.local/share", "/.local/share/korvanta", "/.cache/korvanta",
          "/.config/korvanta", "/.local/state/korvanta/logs"}) {
        EXPECT_EQ(permissionsOf(home + created), 0700) << created;
    }
}

TEST_F(UniPathSpecialFolders, HomeFallsBackToTheAccountEntry) {
    ScopedEnv homeVar("HOME", nullptr);
    const passwd* entry = getpwuid(getuid());
    const std::string expected = entry != nullptr && entry->pw_dir[0] != '\0'
                                     ? std::string(entry->pw_dir)
                                     : std::string("/tmp");
    EXPECT_EQ(textOf(UniPath::FOLDER_HOME, false),
              expected.back() == '/' ? expected : expected + "/");
}

TEST_F(UniPathSpecialFolders, FixedAndProcessFolders) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(textOf(UniPath::FOLDER_CURRENT, false), std::string(cwd) + "/");
    EXPECT_EQ(textOf(UniPath::FOLDER_TEMP, false), "/tmp/");
    EXPECT_EQ(textOf(UniPath::FOLDER_FONTS, false), "/usr/share/fonts/");
    for (int unknown : {9, -1, 13, 100}) {
        const UniPath path = UniPath::getSpecialFolder(unknown, true);
        EXPECT_STREQ(path.c_str(), "/") << unknown;
        EXPECT_EQ(path.getComponentCount(), 0);
    }

    const std::string exeFolder = executableFolder();
    EXPECT_EQ(textOf(UniPath::FOLDER_EXECUTABLE, false), exeFolder);
    const UniPath exe(exeFolder.c_str());
    const std::string prefix = exe.subPath(0, exe.getComponentCount() - 1).c_str();
    {
        ScopedEnv resources(UniPath::RESOURCE_DIR_ENV, nullptr);
        EXPECT_EQ(textOf(UniPath::FOLDER_RESOURCES, false), prefix + "share/korvanta/");
    }
    {
        ScopedEnv resources(UniPath::RESOURCE_DIR_ENV, folder("res").c_str());
        EXPECT_EQ(textOf(UniPath::FOLDER_RESOURCES, false), folder("res") + "/");
    }
    EXPECT_EQ(textOf(UniPath::FOLDER_PRIVATE_FRAMEWORKS, false), prefix + "lib/korvanta/");

    {
        ScopedEnv dirs("XDG_DATA_DIRS", "relative:/opt/share/:/usr/share");
        EXPECT_EQ(textOf(UniPath::FOLDER_SHARED_SUPPORT, false), "/opt/share/korvanta/");
    }
    ScopedEnv dirs("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(textOf(UniPath::FOLDER_SHARED_SUPPORT, false), "/usr/local/share/korvanta/");
}
