/*
 * Checks Bundle against a small resource folder: property list values, resource paths, the folder
 * named by the environment, and localized lookups with their fallbacks. Tests that read resources
 * build their own BundleFolder, so none depends on what another did. The environment test changes
 * a variable of the whole process and puts it back at its end. The lookup test creates its log
 * capture before the first lookup, because a refusal is logged only once.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/testsupport/PlatformTestFiles.h"
#include "support/UiLogLines.h"

using fnd::Bundle;

namespace {

const char* const kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>Korvanta</string>
  <key>CFBundleShortVersionString</key><string>4.2</string>
  <key>CFBundleVersion</key><integer>4217</integer>
  <key>Nested</key><array><real>1.5</real><false/><data>AAEC</data></array>
</dict></plist>
)";

// A resource folder with an English and a German table, and an image.
class BundleFolder {
public:
    BundleFolder() {
        folder.write("Info.plist", kInfoPlist);
        ::mkdir((folder / "en.lproj").c_str(), 0700);
        ::mkdir((folder / "de.lproj").c_str(), 0700);
        ::mkdir((folder / "images").c_str(), 0700);
        // This key is in the English table only and "Hello" in the German one only, so a lookup's
        // answer shows which table gave it.
        folder.write("en.lproj/Localizable.strings",
                     "\"NoCamerasAvailable\" = \"No cameras available\";\n");
        folder.write("de.lproj/Localizable.strings",
                     "/* German */\n\"Calling %@\" = \"Anruf an %@\";\n"
                     "\"%d participants\" = \"%@ Teilnehmer\";\n"  // refused: another kind
                     "\"Hello\" = \"Hallo\";\n");
        folder.write("de.lproj/CountriesByA2Codes.strings",
                     "\"_country_code_DE\" = \"Deutschland\";\n");
        folder.write("images/zun-logo.png", "png");
        folder.write("camera-ptz.svg", "<svg/>");
    }
    QString path() const { return QString::fromStdString(folder.path()); }
    platform_test::TempFolder folder;
};

}  // namespace

TEST(BundleLayer, InfoDictionaryAndResources) {
    BundleFolder resources;
    Bundle bundle(resources.path());
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName").toString(), "Korvanta");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion").toLongLong(), 4217);
    const QVariantList nested = bundle.infoDictionary().value("Nested").toList();
    ASSERT_EQ(nested.size(), 3);
    EXPECT_DOUBLE_EQ(nested[0].toDouble(), 1.5);
    EXPECT_FALSE(nested[1].toBool());
    // The length is passed because the data starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(nested[2].toByteArray(), QByteArray("\x00\x01\x02", 3));
    EXPECT_FALSE(bundle.objectForInfoDictionaryKey("Missing").isValid());

    // Images are asked for by bare name: one is found as a png in the images folder, the next as
    // an svg at the top.
    EXPECT_EQ(bundle.pathForImageResource("zun-logo"), resources.path() + "/images/zun-logo.png");
    EXPECT_EQ(bundle.pathForImageResource("camera-ptz"), resources.path() + "/camera-ptz.svg");
    EXPECT_TRUE(bundle.pathForImageResource("missing").isEmpty());
    // A name that climbs out of the resource folder gives an empty path.
    EXPECT_TRUE(bundle.pathForResource("../etc/passwd", "").isEmpty());
    EXPECT_EQ(bundle.pathForResource("Info", "plist"), resources.path() + "/Info.plist");
    QStringList languages = bundle.localizations();
    // Sorted first, so the test does not depend on the order in which the folders are listed.
    languages.sort();
    EXPECT_EQ(languages, (QStringList{"de", "en"}));
}

TEST(BundleLayer, ResourceFolderFromTheEnvironment) {
    const char* before = getenv(Bundle::RESOURCE_DIR_VARIABLE);
    // Copied because setenv may invalidate the pointer from getenv; afterwards `before` only tells
    // whether the variable was set.
    const std::string saved = before != nullptr ? before : "";
    setenv(Bundle::RESOURCE_DIR_VARIABLE, "/opt/korvanta/resources", 1);
    EXPECT_EQ(Bundle::defaultResourcePath("korvanta"), "/opt/korvanta/resources");
    unsetenv(Bundle::RESOURCE_DIR_VARIABLE);
    EXPECT_TRUE(Bundle::defaultResourcePath("korvanta").endsWith("/share/korvanta"));
    // If the variable was unset at the start, the unsetenv above has already restored that.
    if (before != nullptr) setenv(Bundle::RESOURCE_DIR_VARIABLE, saved.c_str(), 1);
}

// Lookups: the preferred language's table, the key when there is no
// translation (or the fallback), a refused translation logged once and
// replaced by the key.
TEST(BundleLayer, LocalizedStringsAndTheFormatCheck) {
    BundleFolder resources;
    Bundle bundle(resources.path());
    foundation_test::UiLogLines log;
    // The folder has no "de-AT" table, so the answers below also show the step from a region to
    // its language, "de".
    bundle.setPreferredLanguages({"de-AT"});
    EXPECT_EQ(bundle.localizedString("Calling %@"), "Anruf an %@");
    // The key takes an integer (%d) but its translation an object (%@), so the key itself comes
    // back.
    EXPECT_EQ(bundle.localizedString("%d participants"), "%d participants");
    EXPECT_EQ(bundle.localizedString("Untranslated"), "Untranslated");
    EXPECT_EQ(bundle.localizedString("Untranslated", "fallback"), "fallback");
    EXPECT_EQ(bundle.localizedString("_country_code_DE", "DE", "CountriesByA2Codes"),
              "Deutschland");
    EXPECT_EQ(log.count("refused the translation of \"%d participants\""), 1);
    EXPECT_EQ(bundle.localizedString("%d participants"), "%d participants");
    // This count matches a refusal of any key, so 1 means that the second lookup logged nothing
    // and no other translation was refused.
    EXPECT_EQ(log.count("refused the translation"), 1);

    bundle.setPreferredLanguages({"fr"});
    // There is no French table, so the English one answers.
    EXPECT_EQ(bundle.localizedString("NoCamerasAvailable"), "No cameras available");
    // A language given in the call wins over the preferred "fr"; for "xx", which has no folder,
    // the fallback text comes back.
    EXPECT_EQ(bundle.localizedString("Hello", "", "", "de"), "Hallo");
    EXPECT_EQ(bundle.localizedString("Hello", "Hi", "", "xx"), "Hi");
    EXPECT_FALSE(bundle.hasLocalization("../de"));
}
