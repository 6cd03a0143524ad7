/*
 * Checks the built resource folder through the same bundle and defaults classes that a program
 * would use. The tests are independent: each opens its own bundle on the folder and compares the
 * string tables, the images or the registered preference values with what is expected. The lists
 * of names in the tests are the contract, so a renamed key or image has to be changed here as
 * well.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringsFile.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// The macro must be defined by the build as a string literal, since QStringLiteral takes nothing
// else.
const QString kResources = QStringLiteral(UI_KIT_RESOURCE_DIR);

// The keys the kit's code looks up in the default table.
const char* const kKitKeys[] = {"Today, %@",
                                "Yesterday, %@",
                                "1 second",
                                "%ld seconds",
                                "%ld minutes",
                                "%@ hours",
                                "Sun",
                                "Mon",
                                "Tue",
                                "Wed",
                                "Thu",
                                "Fri",
                                "Sat",
                                "NoCamerasAvailable",
                                "ThereAreNoMicrophonesToConfigure",
                                "ThereAreNoSpeakersAvailable",
                                "NoCameraAvailable",
                                "TheCameraDetectedAProblem",
                                "AnotherModeratorMutedAllParticipants",
                                "Your entry is too long. Try entering a shorter value.",
                                "Digits only."};

}  // namespace

// Every table and key the kit names is built, in each language, and every
// entry passes the format check (none is refused on loading).
TEST(BundleResources, TablesAndInfoAreBuilt) {
    fnd::Bundle bundle(kResources);
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName").toString(), "Korvanta");
    EXPECT_FALSE(
        bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").toString().isEmpty());
    EXPECT_FALSE(bundle.objectForInfoDictionaryKey("CFBundleVersion").toString().isEmpty());
    // The keys are checked in these two languages only. Each table is asked for by its language,
    // so neither the preferred languages nor a fallback to the key can hide a missing entry.
    for (const char* language : {"en", "de"}) {
        const fnd::StringsTable table = bundle.table(QString(), language);
        for (const char* key : kKitKeys)
            EXPECT_TRUE(table.contains(key)) << language << ": " << key;
    }
    for (const QString& language : bundle.localizations()) {
        for (const char* name : {"Localizable", "CountriesByA2Codes"}) {
            const QString path = bundle.pathForResource(name, "strings", language + ".lproj");
            // A language may lack the Localizable table, which is skipped here. The country table
            // may not be missing: the check after this inner loop fails for a language without it.
            if (path.isEmpty()) continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            // The raw parse applies no format check, so it counts each distinct key in the file.
            // If a file held 21 keys and the bundle refused one for its conversion specifiers, the
            // sizes would be 20 and 21 and the test would fail.
            const std::optional<fnd::StringsTable> raw = fnd::StringsFile::parse(file.readAll());
            ASSERT_TRUE(raw.has_value()) << path.toStdString();
            EXPECT_EQ(bundle.table(name, language).size(), raw->size()) << path.toStdString();
        }
        EXPECT_FALSE(
            bundle.pathForResource("CountriesByA2Codes", "strings", language + ".lproj").isEmpty())
            << language.toStdString();
    }
    EXPECT_GE(bundle.localizations().size(), 14);
    // This lookup names no language and so depends on the preferred ones. It comes last, after the
    // checks that pass their language explicitly.
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(bundle.localizedString("%@ hours"), "%@ Stunden");
}

// The named images the Parts give, drawn for the bundle: each loads at its
// size with its state's colours (the red of a hang-up, the dark variant
// darker than the light one), and every image the script lists loads.
TEST(BundleResources, NamedImagesAreBuilt) {
    fnd::Bundle bundle(kResources);
    const char* const named[] = {"zun-logo",
                                 "zun-logo-onprem",
                                 "present-to-black",
                                 "camera-ptz",
                                 "unmuted-dark",
                                 "video-muted-dark",
                                 "present-tx-on-dark",
                                 "end-dark",
                                 "tones-dark",
                                 "meeting-0",
                                 "meeting-5",
                                 "star-on",
                                 "star-off",
                                 "call-incoming-video",
                                 "icon_participants_selected",
                                 "present-rx-starting",
                                 "x-red",
                                 "add-voice-connecting"};
    for (const char* name : named) {
        const QString path = bundle.pathForImageResource(name);
        // The path and the loaded image are asserted rather than expected, because the pixel reads
        // below need a real image; the first bad name ends the test.
        ASSERT_FALSE(path.isEmpty()) << name;
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(64, 64)) << name;
        // Alpha 0 at the very corner and 255 near the middle of the top edge together show that
        // the background shape was drawn with its corners cut away, not as a full square or an
        // empty picture.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name;     // the rounded corner
        EXPECT_EQ(qAlpha(image.pixel(32, 4)), 255) << name;  // the square
    }
    const QImage end(bundle.pathForImageResource("end"));
    // The colours are read near the left edge at half height and compared with wide limits, so
    // small changes of shade pass while a wrong hue fails.
    EXPECT_GT(qRed(end.pixel(6, 32)), 150);
    EXPECT_LT(qGreen(end.pixel(6, 32)), 80);
    const QImage light(bundle.pathForImageResource("unmuted"));
    const QImage dark(bundle.pathForImageResource("unmuted-dark"));
    // The margin of 100 grey levels keeps two nearly equal variants from passing: with a dark
    // pixel of 40 the light one must be above 140.
    EXPECT_GT(qGray(light.pixel(6, 32)), qGray(dark.pixel(6, 32)) + 100);
    const QImage on(bundle.pathForImageResource("present-tx-on"));
    EXPECT_GT(qGreen(on.pixel(6, 32)), qRed(on.pixel(6, 32)) + 50);

    QFile index(kResources + "/images/index.txt");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after a final line break, which would otherwise be
    // looked up as an image without a name.
    const QStringList names = QString::fromUtf8(index.readAll()).split('\n', Qt::SkipEmptyParts);
    // Without a lower limit an empty or cut-off index would pass, since the loop below would have
    // little or nothing to check.
    EXPECT_GE(names.size(), 90);
    for (const QString& name : names)
        EXPECT_FALSE(QImage(bundle.pathForImageResource(name)).isNull()) << name.toStdString();
}

// The defaults file registers the initial value of each key the interface
// reads with the type its Part gives; the keys whose absence means something
// (remembered sizes, the camera choice set at launch) stay absent, and no
// secret has an initial value.
TEST(BundleResources, PreferenceDefaultsGiveTheInitialValues) {
    fnd::Bundle bundle(kResources);
    const QString path = bundle.pathForResource("PreferenceDefaults", "plist");
    ASSERT_FALSE(path.isEmpty());
    // The defaults get a fresh temporary folder, so that values saved on the machine running the
    // test don't take the place of the registered ones.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    fnd::UserDefaults defaults("korvanta", home.path());
    ASSERT_TRUE(defaults.registerInitialValuesFromFile(path));
    struct Text {
        const char* key;
        const char* value;
    };
    for (const Text& row :
         {Text{"zunEncryptionMode", "auto"}, Text{"zunCameraID", "auto"}, Text{"zunMicID", "auto"},
          Text{"zunOutID", "auto"}, Text{"zunUsername", ""}, Text{"zunServer", ""},
          Text{"zunGuestDisplayName", ""}, Text{"zunGuestDialString", ""},
          Text{"zunWebProxyHost", ""}, Text{"zunWebProxyPort", ""}, Text{"zunWebProxyUsername", ""},
          Text{"zunWebProxyPassword", ""}}) {
        const QVariant value = defaults.valueForKey(row.key);
        // The type is checked apart from the text because an invalid QVariant also converts to an
        // empty string. Without this check, a key missing from the file would look the same as one
        // registered with empty text.
        EXPECT_EQ(value.typeId(), QMetaType::QString) << row.key;
        EXPECT_EQ(value.toString().toStdString(), row.value) << row.key;
    }
    // The value must be registered as a number; a text "1" in the file would fail here even if it
    // could be converted.
    EXPECT_EQ(defaults.valueForKey("zunWebProxyType").typeId(), QMetaType::LongLong);
    EXPECT_EQ(defaults.integerForKey("zunWebProxyType"), 1);  // the system's proxy
    for (const char* key : {"zunFirstLaunchAtLoginSetup", "zunFirstLaunchAtLoginHideSetup",
                            "zunAutoLogin", "zunStartWithPresentationInWindow"}) {
        // Checking for Bool shows that the key is registered at all, which a plain false would not
        // prove.
        EXPECT_EQ(defaults.valueForKey(key).typeId(), QMetaType::Bool) << key;
        EXPECT_FALSE(defaults.boolForKey(key)) << key;
    }
    EXPECT_TRUE(defaults.boolForKey("zunPresentationOnlyAutoStart"));
    // An invalid variant is the sign of an absent key. Registering even a zero for one of these
    // would make it valid, and code that asks whether a value exists would then find one.
    for (const char* key : {"zunCameraToggle", "zunLastIdleChatsWidth", "zunLastIdleHeight",
                            "zunLastActiveUserWidth", "zunLastActiveUserHeight"})
        EXPECT_FALSE(defaults.valueForKey(key).isValid()) << key;
}
