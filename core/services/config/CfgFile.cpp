#include "services/config/CfgFile.h"

#include "log/config/UniConfigSections.h"

namespace {

// Keys and section names are case-sensitive; booleans are "1" and "0".
constexpr bool kCaseSensitive = true;
constexpr int kBoolDigits = 1;

}  // namespace

CfgFile::CfgFile(const UniStr& path, const UniStr& section, UniLogger* logger)
    : path_(path), section_(section), logger_(logger) {}

bool CfgFile::read(const std::function<void(UniConfigSections& file)>& use) {
    std::lock_guard<std::mutex> guard(mutex_);
    UniConfigSections file(false, path_, logger_, kCaseSensitive, kBoolDigits);
    if (file.getLastError() != 0) return false;
    use(file);
    return true;
}

bool CfgFile::update(const std::function<bool(UniConfigSections& file)>& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    UniConfigSections file(false, path_, logger_, kCaseSensitive, kBoolDigits);
    if (file.getLastError() != 0) return false;
    if (!change(file)) return true;
    return file.save();
}

UniStr CfgFile::readKey(const char* key) {
    UniStr value;
    read([&](UniConfigSections& file) { value = file.getStringCC(section_, key, ""); });
    return value;
}

bool CfgFile::writeKey(const char* key, const UniStrAbstract& value) {
    return update([&](UniConfigSections& file) {
        if (value.isEmpty()) {
            file.removeKeyC(section_, key);
        } else {
            file.setStringC(section_, key, value);
        }
        return true;
    });
}
