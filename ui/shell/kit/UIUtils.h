#pragma once

#include <QtCore/QString>

namespace fnd {
class Bundle;
}

namespace kit {

// Localized interface texts with the user's optional override table: a
// strings file "Localizable.strings" in the Documents folder, whose entries
// replace the bundle's translations key by key. The file is read by the
// bundle's strings-file parser and passes the same format check: a
// translation whose conversion specifiers differ from its key's is left out
// (with a log line), and the lookup falls back to the bundle, then the key.
//
// Main thread only; the override table is one for the process.
class UIUtils {
public:
    static constexpr const char* OVERRIDE_FILE = "Localizable.strings";

    // Empties the override table, then loads the override file when there is
    // one (a folder of that name is no file).
    static void setupCustomLocalizedStringDictionary();
    // The override table's text for the key, else the bundle's (the key
    // itself when the bundle has none). The comment is not used.
    static QString localizedStringForKey(const QString& key, const QString& comment = QString());
    // The key's text in one language's folder, with `fallback` as its
    // default; `fallback` itself when the bundle lacks that language.
    static QString localizedStringForKeyAndLanguage(const QString& key, const QString& language,
                                                    const QString& fallback);
    // A language folder in the bundle, or "zh-Hans" / "zh-Hant" in any case.
    static bool isLanguageSupported(const QString& language);
    static bool isStringClassDescription(const QString& className);

    // The folder the override file is read from (the user's Documents).
    static QString overrideFolder();
    static int customKeyCount();
    // The bundle the lookups use (null: the application's).
    static void useBundle(fnd::Bundle* bundle);
    static fnd::Bundle& bundle();
    // The main bundle's default-table text for a key (the key when none).
    static QString bundleString(const QString& key);
};

}  // namespace kit
