#include "services/secret/ProtectedValues.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "services/secret/SecretKeyFile.h"
#include "services/secret/StringEncryption.h"

ProtectedValues::ProtectedValues(const UniStr& keyFilePath, UniLogger* logger)
    : keyFilePath_(keyFilePath), logger_(logger) {}

bool ProtectedValues::isProtected(const UniStrAbstract& stored) {
    return stored.startsWith(MARKER);
}

bool ProtectedValues::keyFor(bool create, SecretKey& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!haveKey_) {
        const SecretKeyFile::Status status =
            create ? SecretKeyFile::readOrCreate(keyFilePath_, key_, logger_)
                   : SecretKeyFile::read(keyFilePath_, key_);
        if (status != SecretKeyFile::Status::Ok) return false;
        haveKey_ = true;
    }
    key = key_;
    return true;
}

UniStr ProtectedValues::reveal(const char* keyName, const UniStrAbstract& stored,
                               LegacyForm legacy) {
    if (!isProtected(stored)) {
        // A secret is a text: it ends at its first zero byte, as it does once
        // protected.
        if (legacy == LegacyForm::Plain || stored.isEmpty()) return UniStr(stored.c_str());
        return UniStr(DecoderBase64().decode(stored).c_str());
    }
    SecretKey key;
    if (!keyFor(false, key)) {
        if (logger_ != nullptr) {
            logger_->warn(
                "The protected value of \"%s\" reads as empty: the key file \"%s\" is missing or "
                "unreadable.",
                keyName, keyFilePath_.c_str());
        }
        return UniStr();
    }
    const UniStr cipherText(stored, static_cast<int>(std::strlen(MARKER)), stored.length());
    UniStr value = StringEncryption::decrypt(nullptr, key, cipherText);
    if (value.isEmpty() && logger_ != nullptr) {
        logger_->warn(
            "The protected value of \"%s\" reads as empty: it does not decipher with the key file "
            "\"%s\".",
            keyName, keyFilePath_.c_str());
    }
    return value;
}

bool ProtectedValues::conceal(const char* keyName, const UniStrAbstract& value, UniStr& stored) {
    if (value.isEmpty()) {
        stored = UniStr();
        return true;
    }
    SecretKey key;
    if (!keyFor(true, key)) {
        if (logger_ != nullptr) {
            logger_->error("The value of \"%s\" is not written: no key file \"%s\" to protect it.",
                           keyName, keyFilePath_.c_str());
        }
        return false;
    }
    const UniStr cipherText = StringEncryption::encrypt(logger_, key, value);
    if (cipherText.isEmpty()) return false;
    stored = UniStr(MARKER) + cipherText;
    return true;
}
