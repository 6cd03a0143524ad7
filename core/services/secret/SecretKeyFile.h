#pragma once

#include "base/text/UniStr.h"
#include "services/secret/SecretKey.h"

class UniLogger;

// The persistent key of the protected values at rest: 16 bytes from the
// system's secure random source in a file of their own, in the private
// configuration folder (0700), the file 0600. The file is created whole and
// exclusively (written beside it, then linked into place, so no reader ever
// sees a part of it and no second writer replaces it) and never overwritten.
class SecretKeyFile {
public:
    // The key file's name inside the configuration folder.
    static constexpr const char* FILE_NAME = "secret.key";
    static constexpr unsigned FILE_MODE = 0600;
    static constexpr unsigned FOLDER_MODE = 0700;

    enum class Status {
        Ok,
        Missing,     // no key file
        Unreadable,  // a key file that cannot be read, or is not 16 bytes
        Failed,      // the key file could not be created
    };

    // The key of an existing file.
    static Status read(const UniStr& path, SecretKey& key);
    // The key of an existing file, or a new one in a new file: the folder is
    // created (0700) when missing and made private when it is not.
    static Status readOrCreate(const UniStr& path, SecretKey& key, UniLogger* logger);

    static const char* statusName(Status status);
};
