// The login item as an XDG autostart entry: one entry however often it is
// enabled, an entry desktop-file-validate accepts with an Exec that names the
// program exactly, and disabling that removes our entries for the program
// and nothing else.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/loginitems/LoginItems.h"
#include "platform/testsupport/PlatformTestFiles.h"

namespace {

using platform_test::TempFolder;

std::set<std::string> entriesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// A program path with every character the Exec rules treat specially.
const char* kTrickyProgram = "/opt/My App/bin/tav\"esh$HOME`x`\\50%s";

TEST(LoginItems, EnableTwiceLeavesOneValidEntry) {
    TempFolder scratch;
    const std::string folder = scratch / "config/autostart";
    const LoginItems::Target target{"Tavesh", kTrickyProgram, folder, {}};
    std::string error;
    ASSERT_TRUE(LoginItems::setLoginItem(target, true, &error)) << error;
    ASSERT_TRUE(LoginItems::setLoginItem(target, true, &error)) << error;
    EXPECT_EQ(entriesIn(folder), std::set<std::string>{"Tavesh.desktop"});

    const std::string path = folder + "/Tavesh.desktop";
    const std::string text = platform_test::readFile(path);
    EXPECT_NE(
        text.find("\nExec=\"/opt/My App/bin/tav\\\\\"esh\\\\$HOME\\\\`x\\\\`\\\\\\\\50%%s\"\n"),
        std::string::npos)
        << text;
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string validator = platform_test::findProgram("desktop-file-validate");
    if (validator.empty())
        GTEST_SKIP() << "desktop-file-validate missing (scripts/install-deps.sh)";
    int status2 = -1;
    const std::string out = platform_test::runCommand(validator + " '" + path + "' 2>&1", &status2);
    EXPECT_EQ(status2, 0) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

// Arguments follow the program in Exec, each quoted; the entry is found by
// its program, stays enabled (no Hidden key) and goes when disabled.
TEST(LoginItems, ArgumentsGoIntoExecAndTheEntryIsFound) {
    TempFolder scratch;
    const std::string folder = scratch / "autostart";
    const LoginItems::Target target{"Tavesh", "/opt/tavesh/bin/tavesh", folder, {"hidden", "a b"}};
    EXPECT_FALSE(LoginItems::hasLoginItem(target));
    std::string error;
    ASSERT_TRUE(LoginItems::setLoginItem(target, true, &error)) << error;
    EXPECT_TRUE(LoginItems::hasLoginItem(target));
    const std::string text = platform_test::readFile(folder + "/Tavesh.desktop");
    EXPECT_NE(text.find("\nExec=\"/opt/tavesh/bin/tavesh\" \"hidden\" \"a b\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    LoginItems::Target other = target;
    other.executable = "/opt/other/bin/tavesh";
    EXPECT_FALSE(LoginItems::hasLoginItem(other));
    LoginItems::Target control = target;
    control.arguments = {"line\nbreak"};
    EXPECT_FALSE(LoginItems::setLoginItem(control, true, &error));
    EXPECT_TRUE(LoginItems::hasLoginItem(target)) << "a refused entry leaves the old one";
    ASSERT_TRUE(LoginItems::setLoginItem(target, false, &error)) << error;
    EXPECT_FALSE(LoginItems::hasLoginItem(target));
}

TEST(LoginItems, DisableRemovesOnlyOurEntriesForTheProgram) {
    TempFolder scratch;
    const std::string folder = scratch / "autostart";
    mkdir(folder.c_str(), 0700);
    const std::string program = "/usr/lib/tavesh/tavesh";
    // Another application's entry, an entry of ours for another install, and
    // an entry of someone else's that starts the same program.
    scratch.write("autostart/other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    scratch.write("autostart/old-install.desktop",
                  "[Desktop Entry]\nType=Application\nName=Tavesh\nExec=/opt/old/tavesh\n"
                  "X-Login-Item-Path=/opt/old/tavesh\n");
    scratch.write("autostart/hand-made.desktop",
                  "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/lib/tavesh/tavesh\n");
    // A second entry of ours for the same program, under another name.
    scratch.write("autostart/Tavesh-copy.desktop",
                  "[Desktop Entry]\nType=Application\nName=Tavesh\nExec=/usr/lib/tavesh/tavesh\n"
                  "X-Login-Item-Path=/usr/lib/tavesh/tavesh\n");
    const LoginItems::Target target{"Tavesh", program, folder, {}};
    ASSERT_TRUE(LoginItems::setLoginItem(target, true));
    EXPECT_EQ(entriesIn(folder),
              (std::set<std::string>{"Tavesh.desktop", "other.desktop", "old-install.desktop",
                                     "hand-made.desktop"}));
    ASSERT_TRUE(LoginItems::setLoginItem(target, false));
    EXPECT_EQ(entriesIn(folder),
              (std::set<std::string>{"other.desktop", "old-install.desktop", "hand-made.desktop"}));
    // Disabling what is not there changes nothing and succeeds.
    EXPECT_TRUE(LoginItems::setLoginItem(target, false));
    EXPECT_EQ(entriesIn(folder).size(), 3u);
}

TEST(LoginItems, ExecValues) {
    struct ExecCase {
        const char* path;
        const char* exec;  // null: refused
    };
    const ExecCase cases[] = {
        {"/usr/bin/tavesh", "\"/usr/bin/tavesh\""},
        {"/a b/c", "\"/a b/c\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/a%b", "\"/a%%b\""},
        {"/a\nb", nullptr},
        {"/a\tb", nullptr},
    };
    for (const ExecCase& c : cases) {
        std::string value;
        const bool made = LoginItems::execValueFor(c.path, value);
        EXPECT_EQ(made, c.exec != nullptr) << c.path;
        if (c.exec != nullptr) {
            EXPECT_EQ(value, c.exec) << c.path;
        }
    }
}

TEST(LoginItems, FolderFromTheEnvironment) {
    const char* savedConfig = getenv("XDG_CONFIG_HOME");
    const std::string config = savedConfig != nullptr ? savedConfig : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-config-test", 1);
    EXPECT_EQ(LoginItems::autostartFolder(), "/tmp/xdg-config-test/autostart");
    // A relative value is not a base folder: the one under HOME is taken.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    if (!home.empty() && home[0] == '/') {
        EXPECT_EQ(LoginItems::autostartFolder(), home + "/.config/autostart");
    }
    if (savedConfig != nullptr) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(LoginItems::executablePath().empty(), false);
}

}  // namespace
