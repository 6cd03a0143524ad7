#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "base/logging/UniLogger.h"
#include "services/secret/ProtectedValues.h"

namespace sec {

namespace {

// The name a protected value carries in the cipher's warnings.
constexpr const char* kValueName = "keychain password";

std::string errnoText(const char* what, const std::string& path) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

}  // namespace

void Keychain::wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

class Keychain::Backend {
public:
    virtual ~Backend() = default;
    virtual Store kind() const = 0;
    virtual Result find(const std::string& service, const std::string& account,
                        std::string* password) = 0;
    virtual Result store(const std::string& service, const std::string& account,
                         const std::string& password) = 0;
};

// --- the Secret Service --------------------------------------------------------

namespace {

// Items are looked up by the two attributes alone, whatever schema name an
// item carries, so items that other tools wrote with the same attributes are
// found as well; new items carry the generic schema's name, as secret-tool's.
SecretSchema makeSchema(SecretSchemaFlags flags) {
    SecretSchema made{};
    made.name = "org.freedesktop.Secret.Generic";
    made.flags = flags;
    made.attributes[0].name = "service";
    made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    made.attributes[1].name = "account";
    made.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return made;
}

const SecretSchema* lookupSchema() {
    static const SecretSchema schema = makeSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &schema;
}

const SecretSchema* newItemSchema() {
    static const SecretSchema schema = makeSchema(SECRET_SCHEMA_NONE);
    return &schema;
}

class Attributes {
public:
    Attributes(const std::string& service, const std::string& account)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        g_hash_table_insert(table_, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table() const { return table_; }

private:
    GHashTable* table_;
};

std::string takeError(GError* error) {
    std::string message =
        error != nullptr && error->message != nullptr ? error->message : "unknown failure";
    if (error != nullptr) g_error_free(error);
    return message;
}

// The process's session-bus connection, shared with libsecret. A connection
// GLib hands out ends the process when the bus goes away; a keychain that
// loses its provider must not, so that is turned off while we hold it.
GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr) g_error_free(error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

bool busAnswers(GDBusConnection* bus, const char* method, GVariant* arguments,
                const GVariantType* replyType, GVariant** reply) {
    GError* error = nullptr;
    *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", method, arguments, replyType,
                                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (*reply == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    return true;
}

bool providerOn(GDBusConnection* bus) {
    constexpr const char* kName = "org.freedesktop.secrets";
    GVariant* reply = nullptr;
    if (busAnswers(bus, "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
                   &reply)) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (owned) return true;
    }
    // A provider the bus starts on demand.
    bool activatable = false;
    if (busAnswers(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), &reply)) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const char* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name)) {
            if (std::strcmp(name, kName) == 0) activatable = true;
        }
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    return activatable;
}

}  // namespace

class Keychain::SecretServiceBackend : public Keychain::Backend {
public:
    explicit SecretServiceBackend(GDBusConnection* bus) : bus_(bus) {}
    ~SecretServiceBackend() override { g_object_unref(bus_); }

    Store kind() const override { return Store::SecretService; }

    Result find(const std::string& service, const std::string& account,
                std::string* password) override {
        Attributes attributes(service, account);
        GError* error = nullptr;
        gchar* found =
            secret_password_lookupv_sync(lookupSchema(), attributes.table(), nullptr, &error);
        if (error != nullptr) return {Status::Failed, takeError(error)};
        if (found == nullptr) return {Status::NotFound, ""};
        if (password != nullptr) password->assign(found);
        secret_password_free(found);  // wipes it
        return {Status::Ok, ""};
    }

    // An existing item keeps its attributes and label and gets the new
    // password; otherwise a new item goes to the default collection.
    Result store(const std::string& service, const std::string& account,
                 const std::string& password) override {
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (secrets == nullptr) return {Status::Failed, takeError(error)};
        Attributes attributes(service, account);
        GList* items = secret_service_search_sync(
            secrets, lookupSchema(), attributes.table(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
            &error);
        Result result{Status::Ok, ""};
        if (error != nullptr) {
            result = {Status::Failed, takeError(error)};
        } else if (items != nullptr) {
            SecretValue* value = secret_value_new(
                password.c_str(), static_cast<gssize>(password.size()), "text/plain");
            for (GList* at = items; at != nullptr && result.ok(); at = at->next) {
                if (!secret_item_set_secret_sync(static_cast<SecretItem*>(at->data), value, nullptr,
                                                 &error)) {
                    result = {Status::Failed, takeError(error)};
                }
            }
            secret_value_unref(value);
        } else if (!secret_password_storev_sync(newItemSchema(), attributes.table(),
                                                SECRET_COLLECTION_DEFAULT, service.c_str(),
                                                password.c_str(), nullptr, &error)) {
            result = {Status::Failed, takeError(error)};
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(secrets);
        return result;
    }

private:
    GDBusConnection* bus_;
};

// --- the file of protected values ---------------------------------------------

namespace {

// One item per line: service, account and the protected password, apart by
// tabs; a backslash, tab, line feed or carriage return inside the first two is
// escaped. The protected form is printable and holds none of them.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

struct Item {
    std::string service;
    std::string account;
    std::string stored;  // the protected password
};

bool makePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return (info.st_mode & 077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

class Keychain::FileBackend : public Keychain::Backend {
public:
    FileBackend(const std::string& folder, UniLogger* logger)
        : folder_(folder),
          path_(folder + "/" + FILE_NAME),
          values_(UniStr((folder + "/secret.key").c_str()), logger) {}

    Store kind() const override { return Store::File; }

    Result find(const std::string& service, const std::string& account,
                std::string* password) override {
        std::vector<Item> items;
        Result read = load(&items);
        if (read.status != Status::Ok) return read;
        for (const Item& item : items) {
            if (item.service != service || item.account != account) continue;
            UniStr value = values_.reveal(kValueName, UniStr(item.stored.c_str()),
                                          ProtectedValues::LegacyForm::Plain);
            if (value.isEmpty() && !item.stored.empty()) {
                return {Status::Failed,
                        "the password in \"" + path_ + "\" does not decipher with its key file"};
            }
            if (password != nullptr) password->assign(value.c_str(), value.length());
            return {Status::Ok, ""};
        }
        return {Status::NotFound, ""};
    }

    Result store(const std::string& service, const std::string& account,
                 const std::string& password) override {
        std::vector<Item> items;
        Result read = load(&items);
        if (read.status == Status::Failed) return read;
        if (!makePrivateFolder(folder_)) {
            return {Status::Failed, errnoText("cannot make the private folder", folder_)};
        }
        UniStr stored;
        if (!values_.conceal(kValueName,
                             UniStr(password.c_str(), static_cast<int>(password.size())), stored)) {
            return {Status::Failed,
                    "no key file to protect the password with in \"" + folder_ + "\""};
        }
        bool replaced = false;
        for (Item& item : items) {
            if (item.service == service && item.account == account) {
                item.stored.assign(stored.c_str(), stored.length());
                replaced = true;
            }
        }
        if (!replaced) items.push_back({service, account, std::string(stored.c_str())});
        return save(items);
    }

private:
    // NotFound when there is no file yet.
    Result load(std::vector<Item>* items) {
        if (access(path_.c_str(), F_OK) != 0 && errno == ENOENT) return {Status::NotFound, ""};
        std::ifstream in(path_, std::ios::binary);
        if (!in) return {Status::Failed, errnoText("cannot read", path_)};
        for (std::string line; std::getline(in, line);) {
            const size_t first = line.find('\t');
            const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
            if (second == std::string::npos) continue;  // not an item line
            items->push_back({unescaped(line.substr(0, first)),
                              unescaped(line.substr(first + 1, second - first - 1)),
                              line.substr(second + 1)});
        }
        return {Status::Ok, ""};
    }

    // Written beside the file and renamed over it, so a reader sees the old
    // items or the new ones, never a part.
    Result save(const std::vector<Item>& items) {
        std::string text;
        for (const Item& item : items) {
            text +=
                escaped(item.service) + '\t' + escaped(item.account) + '\t' + item.stored + '\n';
        }
        const std::string temporary = path_ + ".new";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return {Status::Failed, errnoText("cannot write", temporary)};
        bool written = fchmod(fd, 0600) == 0;
        for (size_t done = 0; written && done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) done += static_cast<size_t>(n);
        }
        written = written && fsync(fd) == 0;
        std::string failure = written ? "" : errnoText("cannot write", temporary);
        if (close(fd) != 0 && written) {
            written = false;
            failure = errnoText("cannot write", temporary);
        }
        if (written && rename(temporary.c_str(), path_.c_str()) != 0) {
            written = false;
            failure = errnoText("cannot replace", path_);
        }
        if (!written) {
            unlink(temporary.c_str());
            return {Status::Failed, failure};
        }
        return {Status::Ok, ""};
    }

    std::string folder_;
    std::string path_;
    ProtectedValues values_;
};

// --- the keychain --------------------------------------------------------------

Keychain::Keychain(std::string fallbackFolder, UniLogger* logger)
    : folder_(std::move(fallbackFolder)), logger_(logger) {}

Keychain::~Keychain() = default;

bool Keychain::secretServiceAnswers() {
    GDBusConnection* bus = sessionBus();
    if (bus == nullptr) return false;
    const bool answers = providerOn(bus);
    g_object_unref(bus);
    return answers;
}

Keychain::Backend& Keychain::backend() {
    if (!backend_) {
        GDBusConnection* bus = sessionBus();
        if (bus != nullptr && providerOn(bus)) {
            backend_ = std::make_unique<SecretServiceBackend>(bus);
        } else {
            if (bus != nullptr) g_object_unref(bus);
            backend_ = std::make_unique<FileBackend>(folder_, logger_);
        }
    }
    return *backend_;
}

Keychain::Store Keychain::store() {
    return backend().kind();
}

Keychain::Result Keychain::findPassword(const std::string& service, const std::string& account,
                                        std::string* password) {
    return backend().find(service, account, password);
}

Keychain::Result Keychain::findItem(const std::string& service, const std::string& account) {
    std::string password;
    Result result = backend().find(service, account, &password);
    wipe(password);
    return result;
}

Keychain::Result Keychain::addPassword(const std::string& service, const std::string& account,
                                       const std::string& password) {
    return backend().store(service, account, password);
}

Keychain::Result Keychain::modifyPassword(const std::string& service, const std::string& account,
                                          const std::string& password) {
    Result found = findItem(service, account);
    if (found.status != Status::Ok) return found;
    return backend().store(service, account, password);
}

}  // namespace sec
