/*
 * Compares the bundle's country names with the system's own iso-codes data, read here by separate
 * small parsers so that the bundle's loader is not checked against itself. The fixture makes its
 * bundle the one UIUtils uses for the length of a test, and each test picks the language on that
 * bundle before it asks the converter. The data files must be installed, or the tests that read
 * them fail.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cstring>

#include "platform/foundation/Bundle.h"
#include "ui/shell/kit/CountryCodesConverter.h"
#include "ui/shell/kit/UIUtils.h"

using kit::CountryCodesConverter;

namespace {

constexpr const char* kIsoCodes = "/usr/share/iso-codes/json/iso_3166-1.json";
constexpr const char* kGermanCatalogue = "/usr/share/locale/de/LC_MESSAGES/iso_3166-1.mo";

// The English names by alpha-2 code, as iso-codes lists them.
QHash<QString, QString> isoNames() {
    QFile file(kIsoCodes);
    // An unreadable file gives an empty table; the callers' size and count checks turn that into a
    // failure.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QHash<QString, QString> names;
    for (const QJsonValue& entry :
         QJsonDocument::fromJson(file.readAll()).object().value("3166-1").toArray()) {
        names.insert(entry["alpha_2"].toString(), entry["name"].toString());
    }
    return names;
}

// A gettext catalogue read on its own (little-endian .mo: magic, revision,
// count, offsets of the original and translated string tables).
QHash<QString, QString> readCatalogue(const char* path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Reads past the end give 0 instead of touching foreign memory, and memcpy allows offsets that
    // are not aligned. The bytes are taken in the machine's own order, so this works on
    // little-endian hosts.
    auto word = [&](qsizetype at) -> uint32_t {
        uint32_t value = 0;
        if (at >= 0 && at + 4 <= bytes.size()) std::memcpy(&value, bytes.constData() + at, 4);
        return value;
    };
    if (word(0) != 0x950412deu) return {};
    const uint32_t count = word(8), originals = word(12), translations = word(16);
    QHash<QString, QString> table;
    for (uint32_t i = 0; i < count; ++i) {
        // Each row of either table is 8 bytes, a length and then an offset. For i = 2 the key's
        // length is at originals + 16 and its offset at originals + 20; the translation has the
        // same index in the other table.
        const uint32_t keyLength = word(originals + 8 * i), keyAt = word(originals + 8 * i + 4);
        const uint32_t valueLength = word(translations + 8 * i),
                       valueAt = word(translations + 8 * i + 4);
        table.insert(QString::fromUtf8(bytes.mid(keyAt, keyLength)),
                     QString::fromUtf8(bytes.mid(valueAt, valueLength)));
    }
    return table;
}

class CountryNames : public ::testing::Test {
protected:
    void SetUp() override { kit::UIUtils::useBundle(&bundle_); }
    // UIUtils holds only a pointer to the fixture's bundle, so it must be reset before the fixture
    // is destroyed.
    void TearDown() override { kit::UIUtils::useBundle(nullptr); }
    fnd::Bundle bundle_{QStringLiteral(UI_KIT_RESOURCE_DIR)};
};

// A subclass that names every country the same: the class-level lookup goes
// through it.
class FixedConverter : public CountryCodesConverter {
public:
    QString countryNameByISOAlpha2Code(const QString&, const fnd::Bundle&) const override {
        return "fixed";
    }
};

}  // namespace

TEST_F(CountryNames, EveryIsoCodeHasItsEnglishName) {
    const QHash<QString, QString> names = isoNames();
    ASSERT_GT(names.size(), 240) << kIsoCodes;
    bundle_.setPreferredLanguages({"en"});
    CountryCodesConverter converter;
    for (auto entry = names.cbegin(); entry != names.cend(); ++entry) {
        EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code(entry.key()), entry.value())
            << entry.key().toStdString();
    }
}

TEST_F(CountryNames, GermanNamesFromTheCatalogue) {
    const QHash<QString, QString> catalogue = readCatalogue(kGermanCatalogue);
    ASSERT_FALSE(catalogue.isEmpty()) << kGermanCatalogue;
    const QHash<QString, QString> names = isoNames();
    // The regional tag has to find the plain German names, as no table for "de-DE" itself is asked
    // for.
    bundle_.setPreferredLanguages({"de-DE"});
    CountryCodesConverter converter;
    int translated = 0;
    for (auto entry = names.cbegin(); entry != names.cend(); ++entry) {
        // A name without a catalogue entry is expected in English, the same fallback the bundle
        // must show. The count of differing names makes sure that a catalogue matching nothing
        // can't pass through this fallback.
        const QString german = catalogue.value(entry.value(), entry.value());
        translated += german != entry.value();
        EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code(entry.key()), german)
            << entry.key().toStdString();
    }
    EXPECT_GT(translated, 150);
    EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code("DE"), "Deutschland");
}

TEST_F(CountryNames, CodesAreLookedUpAsGiven) {
    bundle_.setPreferredLanguages({"en"});
    CountryCodesConverter converter;
    // An unknown code comes back unchanged. The next two lines show that case is not folded and
    // spaces are not trimmed, so callers must pass clean upper-case codes to get a name.
    EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code("XQ"), "XQ");
    EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code("de"), "de");
    EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code(" DE"), " DE");
    EXPECT_EQ(converter.localizedCountryNameByISOAlpha2Code(""), "_country_code_");
    EXPECT_EQ(FixedConverter().localizedCountryNameByISOAlpha2Code("DE"), "fixed");
}
