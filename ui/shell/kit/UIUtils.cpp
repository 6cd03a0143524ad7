/*
 * Answers text lookups from a process-wide override table first and from a bundle second. The
 * bundle is the application's main one unless useBundle() has put another in its place. Set-up
 * fills the override table and can be run again. localizedStringForKey() is the lookup that reads
 * the table; the per-language and bundleString() lookups go straight to the bundle.
 */
#include "UIUtils.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include "KitHost.h"
#include "platform/foundation/Bundle.h"

namespace kit {

namespace {

fnd::StringsTable& customTable() {
    static fnd::StringsTable table;
    return table;
}

fnd::Bundle* gUsedBundle = nullptr;

// Resolved anew on each call, so a change through useBundle() takes effect at the next lookup. The
// pointer is borrowed: the bundle must outlive its use here, or be replaced with null first.
fnd::Bundle& usedBundle() {
    return gUsedBundle != nullptr ? *gUsedBundle : fnd::Bundle::main();
}

}  // namespace

void UIUtils::useBundle(fnd::Bundle* bundle) {
    gUsedBundle = bundle;
}

fnd::Bundle& UIUtils::bundle() {
    return usedBundle();
}

QString UIUtils::bundleString(const QString& key) {
    return usedBundle().localizedString(key);
}

QString UIUtils::overrideFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

int UIUtils::customKeyCount() {
    return static_cast<int>(customTable().size());
}

void UIUtils::setupCustomLocalizedStringDictionary() {
    static const char* const kMethod = "+[UIUtils setupCustomLocalizedStringDictionary]";
    // Cleared before the file is looked for, so a second run after the file was removed, or one
    // whose load fails, keeps no old overrides and the lookups fall through to the bundle.
    customTable().clear();
    const QString path = overrideFolder() + u'/' + QString::fromLatin1(OVERRIDE_FILE);
    if (!QFileInfo(path).isFile()) return;
    KitHost::current().log(kMethod, QStringLiteral("Loading custom Localizable.strings"));
    QString error;
    std::optional<fnd::StringsTable> table = fnd::Bundle::loadCheckedTable(path, &error);
    if (!table) {
        KitHost::current().log(
            kMethod, QStringLiteral("Error loading custom Localizable.strings%1").arg(error));
        return;
    }
    customTable() = std::move(*table);
    KitHost::current().log(
        kMethod, QStringLiteral("Correctly loaded custom Localizable.strings file, found %1 keys")
                     .arg(customTable().size()));
}

QString UIUtils::localizedStringForKey(const QString& key, const QString&) {
    const fnd::StringsTable& table = customTable();
    auto found = table.constFind(key);
    if (found != table.constEnd()) return found.value();
    return usedBundle().localizedString(key);
}

QString UIUtils::localizedStringForKeyAndLanguage(const QString& key, const QString& language,
                                                  const QString& fallback) {
    fnd::Bundle& bundle = usedBundle();
    if (!bundle.hasLocalization(language)) return fallback;
    return bundle.localizedString(key, fallback, QString(), language);
}

bool UIUtils::isLanguageSupported(const QString& language) {
    if (usedBundle().hasLocalization(language)) return true;
    // These two tags count as supported even without a folder in the bundle;
    // localizedStringForKeyAndLanguage() still returns its fallback for them in that case.
    return language.compare(QStringLiteral("zh-Hans"), Qt::CaseInsensitive) == 0 ||
           language.compare(QStringLiteral("zh-Hant"), Qt::CaseInsensitive) == 0;
}

bool UIUtils::isStringClassDescription(const QString& className) {
    return className == u"NSCFString" || className == u"__NSCFConstantString" ||
           className == u"__NSCFString";
}

}  // namespace kit
