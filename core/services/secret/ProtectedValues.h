#pragma once

#include <mutex>

#include "base/text/UniStr.h"
#include "services/secret/SecretKey.h"

class UniLogger;

// Secrets kept in a settings file: each is written as MARKER followed by the
// StringEncryption text of the value under the persistent key of a key file
// (SecretKeyFile), so neither the file nor a copy of it shows the value, in
// the clear or in base64. Values the file holds in an older form (plain text,
// or base64) are still read, and are written protected at the next write.
//
// A protected value that cannot be deciphered (the key file is missing or
// unreadable, or the text does not decipher under the key) reads as empty,
// with a warning that names the setting's key, never the value.
//
// The key is read on the first protected value met and created on the first
// value written; any thread may call at any time.
class ProtectedValues {
public:
    static constexpr const char* MARKER = "$prot1$";

    // The form in which the file may hold a value not yet protected.
    enum class LegacyForm { Plain, Base64 };

    ProtectedValues(const UniStr& keyFilePath, UniLogger* logger);

    // The value of a stored text (see above); keyName names the setting in
    // the warning.
    UniStr reveal(const char* keyName, const UniStrAbstract& stored, LegacyForm legacy);
    // The text to store for a value: the empty value stays empty. False, with
    // an error logged, when the key can be neither read nor created.
    bool conceal(const char* keyName, const UniStrAbstract& value, UniStr& stored);

    // Whether a stored text is in the protected form.
    static bool isProtected(const UniStrAbstract& stored);
    // The persistent key itself, for a store of the configuration folder that
    // enciphers a file of its own with it (created with create); false when
    // it can be neither read nor (with create) created.
    bool persistentKey(bool create, SecretKey& key) { return keyFor(create, key); }
    const UniStr& getKeyFilePath() const { return keyFilePath_; }

private:
    bool keyFor(bool create, SecretKey& key);

    UniStr keyFilePath_;
    UniLogger* logger_;
    std::mutex mutex_;
    bool haveKey_ = false;
    SecretKey key_;
};
