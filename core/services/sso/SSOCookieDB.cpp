#include "services/sso/SSOCookieDB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file/AtomicFileSave.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "net/auth/DigestAnswer.h"
#include "services/secret/ProtectedValues.h"
#include "services/secret/SecretKey.h"
#include "services/secret/StringEncryption.h"

namespace {

UniStr folderOfCookieFile(const UniStr& path) {
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? UniStr(".") : path.substring(0, slash);
}

bool makeCookieFolder(const UniStr& folder) {
    std::string made;
    const std::string all(folder.c_str());
    size_t from = 1;
    for (;;) {
        const size_t slash = all.find('/', from);
        made = all.substr(0, slash);
        if (mkdir(made.c_str(), SSOCookieDB::FOLDER_MODE) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    struct stat status {};
    if (stat(all.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // The folder holds a login cookie: nobody else may list or enter it.
    return (status.st_mode & 077) == 0 || chmod(all.c_str(), SSOCookieDB::FOLDER_MODE) == 0;
}

}  // namespace

SSOCookieDB::SSOCookieDB(const UniStr& path, ProtectedValues& keys, UniLogger* logger)
    : path_(path), keys_(keys), logger_(logger) {
    struct stat status {};
    if (stat(path_.c_str(), &status) == 0) {
        logger_->info("%s : SSO COOKIE DB file \"%s\" exists!", "init", path_.c_str());
        return;
    }
    if (path_.isEmpty() || !makeCookieFolder(folderOfCookieFile(path_)) || !writeWhole(UniStr())) {
        logger_->error("%s: Can't create COOKIE DB file \"%s\".", "init", path_.c_str());
        return;
    }
    logger_->info("%s: Created COOKIE DB file at %s", "init", path_.c_str());
}

UniStr SSOCookieDB::recordText(const SSOAuthoInfo& info) {
    JSON_object record;
    record.set(UniStr("email"), JSON_primitive(info.email));
    record.set(UniStr("loginType"), JSON_primitive(info.loginType));
    record.set(UniStr("loginServerUrl"), JSON_primitive(info.loginServerUrl));
    record.set(UniStr("cookie"), JSON_primitive(info.cookie));
    record.set(UniStr("expires"), JSON_primitive(info.expires));
    record.set(UniStr("serverUrl"), JSON_primitive(info.serverUrl));
    return record.toString();
}

bool SSOCookieDB::readRecordText(const UniStrAbstract& json, SSOAuthoInfo& info,
                                 UniLogger* logger) {
    JSON_object record;
    if (json.isEmpty() || !record.fromString(json)) {
        if (logger != nullptr)
            logger->info("%s: The saved SSO data could not be parsed", "internalRead");
        return false;
    }
    info = SSOAuthoInfo();
    bool found = false;
    const UniStr email = record.getString(UniStr("email"), &found);
    if (found) {
        info.email = email;
        if (logger != nullptr) logger->debug("MAIL:[%s]", email.c_str());
    }
    const UniStr expires = record.getString(UniStr("expires"), &found);
    if (found) info.expires = expires;
    const UniStr cookie = record.getString(UniStr("cookie"), &found);
    if (found) info.cookie = cookie;
    const UniStr loginServerUrl = record.getString(UniStr("loginServerUrl"), &found);
    if (found) info.loginServerUrl = loginServerUrl;
    const UniStr serverUrl = record.getString(UniStr("serverUrl"), &found);
    if (found) info.serverUrl = serverUrl;
    const int loginType = record.getInt(UniStr("loginType"), &found);
    if (found) info.loginType = loginType;
    return true;
}

bool SSOCookieDB::parseRecord(const UniStrAbstract& bytes, const UniStr& email,
                              const SecretKey& key, SSOAuthoInfo& info, UniLogger* logger) {
    if (bytes.length() < MIN_RECORD_LENGTH || bytes.length() > MAX_FILE_BYTES) return false;
    const UniStr wanted = digest_answer::md5Hex(email);
    if (UniStr(bytes, 0, KEY_LENGTH) != wanted) {
        if (logger != nullptr) {
            logger->debug("%s:SSOAuthoInfo for user (%s) not found", "internalRead",
                          wanted.c_str());
        }
        return false;
    }
    if (UniStr(bytes, KEY_LENGTH, SEPARATOR_LENGTH) != SEPARATOR) return false;
    const UniStr cipherText(bytes, KEY_LENGTH + SEPARATOR_LENGTH, bytes.length());
    return readRecordText(StringEncryption::decrypt(nullptr, key, cipherText), info, logger);
}

UniStr SSOCookieDB::recordLine(const UniStr& email, const SSOAuthoInfo& info, const SecretKey& key,
                               UniLogger* logger) {
    const UniStr cipherText = StringEncryption::encrypt(logger, key, recordText(info));
    if (cipherText.isEmpty()) return UniStr();
    return digest_answer::md5Hex(email) + SEPARATOR + cipherText;
}

bool SSOCookieDB::readAuthoInfo(const UniStr& email, SSOAuthoInfo& info) {
    logger_->debug("%s: email=(%s)", "internalRead", email.c_str());
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > MAX_FILE_BYTES) {
        if (status.st_size > MAX_FILE_BYTES) {
            logger_->error("%s: \"%s\" holds %lld bytes, more than a record: not read",
                           "internalRead", path_.c_str(), static_cast<long long>(status.st_size));
        }
        close(fd);
        return false;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > static_cast<size_t>(MAX_FILE_BYTES)) break;
    }
    close(fd);
    if (bytes.size() < static_cast<size_t>(MIN_RECORD_LENGTH)) return false;
    SecretKey key;
    if (!keys_.persistentKey(false, key)) {
        logger_->warn("%s: the key of \"%s\" is missing: no record", "internalRead", path_.c_str());
        return false;
    }
    return parseRecord(UniStr(bytes.data(), static_cast<int>(bytes.size())), email, key, info,
                       logger_);
}

bool SSOCookieDB::saveAuthoInfo(const UniStr& email, const SSOAuthoInfo& info) {
    SecretKey key;
    if (!keys_.persistentKey(true, key)) {
        logger_->error("%s: no key to encipher \"%s\" with", "internalSave", path_.c_str());
        return false;
    }
    const UniStr line = recordLine(email, info, key, logger_);
    if (line.isEmpty()) return false;
    if (!writeWhole(line)) {
        logger_->error("%s: File(%s) could not opened(truncated) for writing().", "internalSave",
                       path_.c_str());
        return false;
    }
    return true;
}

bool SSOCookieDB::clear() {
    return writeWhole(UniStr());
}

bool SSOCookieDB::writeWhole(const UniStr& text) {
    if (path_.isEmpty()) return false;
    AtomicSaveOptions options;
    options.mode = FILE_MODE;
    options.temporarySuffix = ".tmp";
    return saveFileAtomically(std::string(path_.c_str(), static_cast<size_t>(path_.length())),
                              text.c_str(), static_cast<size_t>(text.length()), options);
}
