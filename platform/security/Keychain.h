#pragma once

#include <memory>
#include <mutex>
#include <string>

class UniLogger;

// The user's keychain of generic passwords, each found by its service and
// account name. Service, account and password are UTF-8 texts stored whole,
// whatever their length.
//
// Where they are kept is chosen at the first operation and kept for the
// object's life: the Secret Service (through libsecret) when a provider owns,
// or can be started for, org.freedesktop.secrets on the session bus; else a
// file "passwords" (0600) in a private folder (0700) given at construction,
// whose passwords are protected values under the key file "secret.key" beside
// it, so neither the file nor a copy of it shows a password.
//
// Failures carry a message for the log (libsecret's, or the file's); the
// password is never part of one. Main thread only.
namespace sec {

class Keychain {
public:
    enum class Status { Ok, NotFound, Failed };
    enum class Store { SecretService, File };

    struct Result {
        Status status = Status::Failed;
        std::string message;  // why, when Failed
        bool ok() const { return status == Status::Ok; }
    };

    static constexpr const char* FILE_NAME = "passwords";

    // fallbackFolder: the private folder of the file store.
    explicit Keychain(std::string fallbackFolder, UniLogger* logger = nullptr);
    ~Keychain();
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // Where the passwords are kept (chosen on first use).
    Store store();

    // The password of an item; NotFound when there is none.
    Result findPassword(const std::string& service, const std::string& account,
                        std::string* password);
    // Whether the item exists (Ok) or not (NotFound).
    Result findItem(const std::string& service, const std::string& account);
    // A new item; an existing one of the same service and account is replaced.
    Result addPassword(const std::string& service, const std::string& account,
                       const std::string& password);
    // Replaces the password of an existing item; NotFound when there is none.
    Result modifyPassword(const std::string& service, const std::string& account,
                          const std::string& password);

    // Whether a Secret Service provider answers on the session bus now.
    static bool secretServiceAnswers();

    // Overwrites a text's bytes with zeros, so a password does not linger.
    static void wipe(std::string& text);

private:
    class Backend;
    class SecretServiceBackend;
    class FileBackend;

    Backend& backend();

    std::string folder_;
    UniLogger* logger_;
    std::unique_ptr<Backend> backend_;
};

}  // namespace sec
