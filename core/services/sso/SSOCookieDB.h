#pragma once

#include "base/text/UniStr.h"

class ProtectedValues;
class SecretKey;
class UniLogger;

// The stored single-sign-on record of the last user, a JSON object with
// members in this order: "email", "loginType", "loginServerUrl", "cookie",
// "expires", "serverUrl".
struct SSOAuthoInfo {
    UniStr email;
    int loginType = -1;
    UniStr loginServerUrl;
    UniStr cookie;
    UniStr expires;
    UniStr serverUrl;
};

// "sso.db": the login cookie of the last user across runs, one line without a
// terminator:
//
//   bytes 0-31   MD5 of the e-mail address's bytes, 32 lower-case hex digits
//   bytes 32-34  " | "
//   bytes 35-    the record's JSON text, enciphered (StringEncryption: 8 hex
//                digits of the counter, then 2 per cipher byte)
//
// The text is enciphered under the persistent key of the configuration
// folder's protected values, never under a key built into the program, so a
// copy of the file is worth nothing without that key file. The file lives in
// the private "sso" folder (0700) and is written whole (0600) through a
// temporary file renamed over it. A file longer than MAX_FILE_BYTES is no
// record and is not read.
//
// No lock of its own: the flow serialises every call with its cookie-store
// mutex.
class SSOCookieDB {
public:
    static constexpr int KEY_LENGTH = 32;
    static constexpr const char* SEPARATOR = " | ";
    static constexpr int SEPARATOR_LENGTH = 3;
    static constexpr int MIN_RECORD_LENGTH = KEY_LENGTH + SEPARATOR_LENGTH + 1;
    static constexpr int MAX_FILE_BYTES = 65536;
    static constexpr unsigned FILE_MODE = 0600;
    static constexpr unsigned FOLDER_MODE = 0700;

    // Creates the file (and its folder) empty when missing. keys: where the
    // persistent key comes from (created on the first save).
    SSOCookieDB(const UniStr& path, ProtectedValues& keys, UniLogger* logger);

    bool readAuthoInfo(const UniStr& email, SSOAuthoInfo& info);
    bool saveAuthoInfo(const UniStr& email, const SSOAuthoInfo& info);
    // Empties the file; true when it could be written.
    bool clear();

    const UniStr& getPath() const { return path_; }

    // The record of the file's bytes for an e-mail address under the key (the
    // one reading of the format, for the store and the fuzz target). False
    // for a short, long, foreign or undecipherable record.
    static bool parseRecord(const UniStrAbstract& bytes, const UniStr& email, const SecretKey& key,
                            SSOAuthoInfo& info, UniLogger* logger);
    // The line of a record for an e-mail address under the key; empty when
    // it cannot be enciphered.
    static UniStr recordLine(const UniStr& email, const SSOAuthoInfo& info, const SecretKey& key,
                             UniLogger* logger);
    // The JSON text of a record, members in the order above.
    static UniStr recordText(const SSOAuthoInfo& info);
    static bool readRecordText(const UniStrAbstract& json, SSOAuthoInfo& info, UniLogger* logger);

private:
    bool writeWhole(const UniStr& text);

    UniStr path_;
    ProtectedValues& keys_;
    UniLogger* logger_;
};
