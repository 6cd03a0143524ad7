#include <gtest/gtest.h>

#include <QtCore/QFile>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringsFile.h"

namespace {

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
    for (const char* language : {"en", "de"}) {
        const fnd::StringsTable table = bundle.table(QString(), language);
        for (const char* key : kKitKeys)
            EXPECT_TRUE(table.contains(key)) << language << ": " << key;
    }
    for (const QString& language : bundle.localizations()) {
        for (const char* name : {"Localizable", "CountriesByA2Codes"}) {
            const QString path = bundle.pathForResource(name, "strings", language + ".lproj");
            if (path.isEmpty()) continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const std::optional<fnd::StringsTable> raw = fnd::StringsFile::parse(file.readAll());
            ASSERT_TRUE(raw.has_value()) << path.toStdString();
            EXPECT_EQ(bundle.table(name, language).size(), raw->size()) << path.toStdString();
        }
        EXPECT_FALSE(
            bundle.pathForResource("CountriesByA2Codes", "strings", language + ".lproj").isEmpty())
            << language.toStdString();
    }
    EXPECT_GE(bundle.localizations().size(), 14);
    bundle.setPreferredLanguages({"de"});
    EXPECT_EQ(bundle.localizedString("%@ hours"), "%@ Stunden");
}
