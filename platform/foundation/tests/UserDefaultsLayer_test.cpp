/*
 * Checks a preference store that answers from values set by the program first and from registered
 * initial values otherwise, and that keeps the set values in a file under a home folder. Every
 * test builds its store in a temporary folder of its own, so no test sees another's file. The
 * tests follow a value from setValue() to the getters, to observers, through synchronize() to the
 * disk, and from there into a second process. The last one starts from a file that cannot be
 * parsed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <string>
#include <vector>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/PlatformTestFiles.h"
#include "support/UiLogLines.h"

using fnd::UserDefaults;

namespace {

// Holds a boolean, a string and integers, so that each typed getter has an initial value that
// differs from its answer for an absent key.
const char* const kDefaultsPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>zunAutoLogin</key><true/>
  <key>zunServer</key><string>meet.example.org</string>
  <key>zunLastIdleHeight</key><integer>640</integer>
  <key>zunWebProxyType</key><integer>0</integer>
</dict>
</plist>
)";

// Permission bits alone, without the file type. A path that cannot be read by stat gives 0, which
// matches neither mode expected below, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

}  // namespace

TEST(UserDefaultsLayer, InitialValuesAbsentKeysAndModes) {
    platform_test::TempFolder home;
    const std::string plist = home.write("PreferenceDefaults.plist", kDefaultsPlist);
    UserDefaults defaults("korvanta", QString::fromStdString(home.path()));
    ASSERT_TRUE(defaults.registerInitialValuesFromFile(QString::fromStdString(plist)));
    EXPECT_TRUE(defaults.boolForKey("zunAutoLogin"));
    EXPECT_EQ(defaults.stringForKey("zunServer"), "meet.example.org");
    EXPECT_EQ(defaults.integerForKey("zunLastIdleHeight"), 640);
    // Absent keys: empty, NO, 0, null.
    EXPECT_EQ(defaults.stringForKey("zunUsername"), QString());
    EXPECT_FALSE(defaults.boolForKey("zunCameraToggle"));
    EXPECT_EQ(defaults.integerForKey("zunCameraID"), 0);
    EXPECT_FALSE(defaults.objectForKey("zunMicID").isValid());

    defaults.setValue("zunAutoLogin", false);
    defaults.setValue("zunUsername", QStringLiteral("ada"));
    EXPECT_FALSE(defaults.boolForKey("zunAutoLogin"));
    // Removing drops the set value only; the registered one lies beneath it and shows again, so
    // the answer turns from false back to true.
    defaults.removeObject("zunAutoLogin");
    EXPECT_TRUE(defaults.boolForKey("zunAutoLogin"));  // the initial value again
    // The file and its modes are looked at after this call, which has to have written them.
    ASSERT_TRUE(defaults.synchronize());

    const std::string file = home / "korvanta/korvanta.conf";
    EXPECT_EQ(defaults.filePath().toStdString(), file);
    // Folder and file are open to their owner alone: 0700 and 0600, with no bits for group or
    // others.
    EXPECT_EQ(modeOf(home / "korvanta"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

// Keys are observable by name: each set tells the observers.
TEST(UserDefaultsLayer, KeysAreObservable) {
    platform_test::TempFolder home;
    UserDefaults defaults("korvanta", QString::fromStdString(home.path()));
    std::vector<QString> seen;
    // Declared after the store and the vector, so it is destroyed before both and its action
    // cannot run on a dead vector.
    fnd::KeyPathObserver observer;
    observer.observe(&defaults, "zunServer",
                     [&](const QVariant& value) { seen.push_back(value.toString()); });
    defaults.setValue("zunServer", QStringLiteral("a.example"));
    defaults.setValue("zunServer", QStringLiteral("a.example"));
    defaults.setValue("zunUsername", QStringLiteral("ignored"));
    // The equal second set is reported too, and the set of another key is not: three sets, two
    // entries.
    EXPECT_EQ(seen, (std::vector<QString>{"a.example", "a.example"}));
}

// What one process wrote, another reads after synchronize().
TEST(UserDefaultsLayer, ReadByASecondProcess) {
    platform_test::TempFolder home;
    {
        // The block ends the writer before the fork, so the child has to read the values from the
        // file and not from an inherited store object.
        UserDefaults defaults("korvanta", QString::fromStdString(home.path()));
        defaults.setValue("zunUsername", QStringLiteral("grace"));
        defaults.setValue("zunLastIdleHeight", 480);
        defaults.setValue("zunAutoLogin", true);
        ASSERT_TRUE(defaults.synchronize());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults reader("korvanta", QString::fromStdString(home.path()));
        const bool same = reader.stringForKey("zunUsername") == "grace" &&
                          reader.integerForKey("zunLastIdleHeight") == 480 &&
                          reader.boolForKey("zunAutoLogin");
        // The child leaves with _exit() so that it runs neither the remaining tests nor the exit
        // handlers and static destructors copied from the parent. Its verdict travels in the exit
        // status, 3 for a mismatch.
        _exit(same ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this is settled first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A damaged file: the initial values answer, with a log line, and the file
// is not overwritten.
TEST(UserDefaultsLayer, DamagedFileGivesTheDefaults) {
    platform_test::TempFolder home;
    ::mkdir((home / "korvanta").c_str(), 0700);
    // The bytes include a zero, so the length comes from sizeof less the literal's own terminator;
    // a string built from the pointer alone would end before "garbage".
    static const char kDamaged[] = "[General\nzunServer=evil.example\n\xff\xfe\x00garbage";
    const std::string damaged(kDamaged, sizeof kDamaged - 1);
    const std::string file = home.write("korvanta/korvanta.conf", damaged);
    // Capture starts before the store is built, so that a complaint made while it opens the file
    // is counted.
    foundation_test::UiLogLines log;
    UserDefaults defaults("korvanta", QString::fromStdString(home.path()));
    defaults.registerInitialValues({{"zunServer", "meet.example.org"}});
    EXPECT_FALSE(defaults.fileUsable());
    EXPECT_EQ(log.count("cannot be read; the initial values answer"), 1);
    EXPECT_EQ(defaults.stringForKey("zunServer"), "meet.example.org");
    // The store still takes values in memory, but synchronize() reports failure and the damaged
    // bytes stay as they were, available for repair.
    defaults.setValue("zunServer", QStringLiteral("kept.example"));
    EXPECT_EQ(defaults.stringForKey("zunServer"), "kept.example");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(platform_test::readFile(file), damaged);
}
