/*
 * Checks how a key becomes display text: an override file in the user's Documents folder comes
 * first, then the bundle's table, and last the key itself. The fixture builds a scratch home and a
 * small bundle on disk, points the environment at the one and hands the other to UIUtils. Tests
 * that need an override write the file first and then call setupCustomLocalizedStringDictionary()
 * to load it. The bundle pointer and the override table belong to the process, so both are reset
 * after each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtCore/QStandardPaths>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/testsupport/PlatformTestFiles.h"
#include "support/RecordingKitHost.h"
#include "ui/shell/kit/UIUtils.h"

using kit::UIUtils;

namespace {

// A scratch home (HOME and XDG_CONFIG_HOME), whose Documents folder holds the
// override file, and a bundle with an English and a German table.
class LocalizedStrings : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are saved before either is changed, so that TearDown() can put the real
        // values back.
        saveVariable("HOME", savedHome_);
        saveVariable("XDG_CONFIG_HOME", savedConfig_);
        setenv("HOME", home_.path().c_str(), 1);
        // Qt can take the Documents folder from user-dirs.dirs in the config folder, so moving
        // HOME alone could still lead to the user's real folder.
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        ::mkdir((home_ / "Documents").c_str(), 0700);
        ::mkdir((resources_ / "en.lproj").c_str(), 0700);
        ::mkdir((resources_ / "de.lproj").c_str(), 0700);
        resources_.write(
            "en.lproj/Localizable.strings",
            "\"Sign In\" = \"Sign In\";\n\"NoCamerasAvailable\" = \"No cameras available\";\n"
            "\"Calling %@\" = \"Calling %@\";\n");
        // Holds a single key, so any other key asked for in German has to fall back.
        resources_.write("de.lproj/Localizable.strings", "\"Sign In\" = \"Anmelden\";\n");
        bundle_ = std::make_unique<fnd::Bundle>(QString::fromStdString(resources_.path()));
        // Fixes the language, so the machine's own locale does not decide the results.
        bundle_->setPreferredLanguages({"en"});
        UIUtils::useBundle(bundle_.get());
    }
    void TearDown() override {
        // UIUtils was given a plain pointer, so it is cleared while the bundle still exists; the
        // fixture's members are destroyed only after TearDown().
        UIUtils::useBundle(nullptr);
        restoreVariable("HOME", savedHome_);
        restoreVariable("XDG_CONFIG_HOME", savedConfig_);
        // The override table is the process's: leave it empty for the next test.
        UIUtils::setupCustomLocalizedStringDictionary();
    }
    static void saveVariable(const char* name, std::pair<bool, std::string>& saved) {
        const char* value = getenv(name);
        // The flag keeps an unset variable apart from one set to an empty string. The value is
        // copied because a later setenv() may invalidate the pointer from getenv().
        saved = {value != nullptr, value != nullptr ? value : ""};
    }
    static void restoreVariable(const char* name, const std::pair<bool, std::string>& saved) {
        if (saved.first) {
            setenv(name, saved.second.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::string documents(const std::string& name) const { return home_ / ("Documents/" + name); }

    // Both folders are declared before the bundle, so the bundle is destroyed first and its files
    // outlast it.
    platform_test::TempFolder home_;
    platform_test::TempFolder resources_;
    std::unique_ptr<fnd::Bundle> bundle_;
    std::pair<bool, std::string> savedHome_, savedConfig_;
};

}  // namespace

TEST_F(LocalizedStrings, OverrideFileReplacesItsKeysOnly) {
    // Stops the test if the scratch home did not take effect, before any lookup could depend on
    // the user's own Documents folder.
    ASSERT_EQ(UIUtils::overrideFolder().toStdString(), home_ / "Documents");
    home_.write("Documents/Localizable.strings", "/* mine */\n\"Sign In\" = \"Log on\";\n");
    kit_test::RecordingKitHost host;
    UIUtils::setupCustomLocalizedStringDictionary();
    EXPECT_EQ(host.count("Loading custom Localizable.strings"), 1);
    EXPECT_EQ(host.count("Correctly loaded custom Localizable.strings file, found 1 keys"), 1);
    // The three lookups take one step each: the override beats the bundle's "Sign In", a key
    // without an override comes from the bundle, and an unknown key is returned unchanged.
    EXPECT_EQ(UIUtils::localizedStringForKey("Sign In", "comment unused"), "Log on");
    EXPECT_EQ(UIUtils::localizedStringForKey("NoCamerasAvailable"), "No cameras available");
    EXPECT_EQ(UIUtils::localizedStringForKey("Not in any table"), "Not in any table");
}

// The mend: an override whose specifiers differ from its key's is refused
// with a log line, and the bundle's text is used.
TEST_F(LocalizedStrings, OverrideWithOtherSpecifiersIsRefused) {
    // The key has one %@ while its override has %s and %d, so that entry is dropped. "Sign In" has
    // no specifiers on either side and stays, which leaves a count of 1.
    home_.write("Documents/Localizable.strings",
                "\"Calling %@\" = \"Calling %s %d\";\n\"Sign In\" = \"Enter\";\n");
    kit_test::RecordingKitHost host;
    UIUtils::setupCustomLocalizedStringDictionary();
    EXPECT_EQ(UIUtils::customKeyCount(), 1);
    EXPECT_EQ(UIUtils::localizedStringForKey("Calling %@"), "Calling %@");
    EXPECT_EQ(UIUtils::localizedStringForKey("Sign In"), "Enter");
    EXPECT_EQ(host.count("found 1 keys"), 1);
}

TEST_F(LocalizedStrings, MissingDamagedOrFolderOverrideLeavesTheTableEmpty) {
    kit_test::RecordingKitHost host;
    UIUtils::setupCustomLocalizedStringDictionary();
    EXPECT_EQ(UIUtils::customKeyCount(), 0);
    // Having no override file is the normal case and logs nothing.
    EXPECT_TRUE(host.lines.isEmpty());

    ::mkdir(documents("Localizable.strings").c_str(), 0700);  // a folder of that name
    // A folder with the file's name is treated like a missing file: no line is logged and the
    // bundle's text is used.
    UIUtils::setupCustomLocalizedStringDictionary();
    EXPECT_TRUE(host.lines.isEmpty());
    EXPECT_EQ(UIUtils::localizedStringForKey("Sign In"), "Sign In");
    ::rmdir(documents("Localizable.strings").c_str());

    home_.write("Documents/Localizable.strings", "\"Sign In\" = \"Log on\"");  // no ';'
    // A syntax error discards the file as a whole, so no key is kept, and unlike a missing file it
    // is logged.
    UIUtils::setupCustomLocalizedStringDictionary();
    EXPECT_EQ(UIUtils::customKeyCount(), 0);
    EXPECT_EQ(host.count("Error loading custom Localizable.strings"), 1);
    EXPECT_EQ(UIUtils::localizedStringForKey("Sign In"), "Sign In");
}

TEST_F(LocalizedStrings, LanguagesAndStringClasses) {
    // Names the language outright, so the German text comes back although the bundle prefers
    // English.
    EXPECT_EQ(UIUtils::localizedStringForKeyAndLanguage("Sign In", "de", "Sign In"), "Anmelden");
    EXPECT_EQ(UIUtils::localizedStringForKeyAndLanguage("Absent", "de", "Default"), "Default");
    // There is no French table, so the last argument is returned even though the key exists in the
    // other languages.
    EXPECT_EQ(UIUtils::localizedStringForKeyAndLanguage("Sign In", "fr", "kept as given"),
              "kept as given");
    // Letter case is ignored, but the code must match in full: both Chinese script forms are
    // supported while the bare "zh" is not.
    struct {
        const char* code;
        bool supported;
    } languages[] = {{"de", true},      {"en", true},  {"ZH-HANT", true}, {"zh-hans", true},
                     {"zh-Hant", true}, {"zh", false}, {"fr", false},     {"", false}};
    for (const auto& language : languages) {
        EXPECT_EQ(UIUtils::isLanguageSupported(language.code), language.supported) << language.code;
    }
    for (const char* name : {"NSCFString", "__NSCFConstantString", "__NSCFString"}) {
        EXPECT_TRUE(UIUtils::isStringClassDescription(name)) << name;
    }
    // Near misses: the match is case-sensitive, and related class names such as NSMutableString do
    // not count.
    for (const char* name : {"NSString", "nscfstring", "NSMutableString"}) {
        EXPECT_FALSE(UIUtils::isStringClassDescription(name)) << name;
    }
    EXPECT_FALSE(UIUtils::isStringClassDescription(QString()));
}
