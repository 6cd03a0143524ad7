// Fuzz target of "sso.db": the input is the file's bytes, read by the cookie
// store as it reads its file, for the address the seeds were written for.
// What must hold: a record is read only from a file at least 36 bytes long
// whose first 32 bytes are the address's MD5 and next 3 " | "; a record
// that reads can be saved and read back the same.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "net/auth/DigestAnswer.h"
#include "services/secret/ProtectedValues.h"
#include "services/sso/SSOCookieDB.h"

namespace {

constexpr const char* kEmail = "fuzz@example.com";
// The key the seeds were enciphered with (the file "secret.key" beside
// them): 16 bytes.
constexpr const char kSeedKey[] = "seed-key-16bytes";

struct Store {
    fuzz_support::ScratchFolder folder;
    std::string path = folder.path() + "sso/sso.db";
    ProtectedValues keys{UniStr((folder.path() + "secret.key").c_str()),
                         UniLogger::getLogger("fuzz.sso")};
    SSOCookieDB* db = nullptr;
    Store() {
        std::ofstream(folder.path() + "secret.key", std::ios::binary).write(kSeedKey, 16);
        db = new SSOCookieDB(UniStr(path.c_str()), keys, UniLogger::getLogger("fuzz.sso"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2 * SSOCookieDB::MAX_FILE_BYTES) return 0;
    static Store* store = new Store();
    {
        std::ofstream file(store->path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SSOAuthoInfo info;
    if (!store->db->readAuthoInfo(UniStr(kEmail), info)) return 0;
    FUZZ_CHECK(size >= static_cast<size_t>(SSOCookieDB::MIN_RECORD_LENGTH));
    FUZZ_CHECK(size <= static_cast<size_t>(SSOCookieDB::MAX_FILE_BYTES));
    const std::string bytes = fuzz_support::asText(data, size);
    FUZZ_CHECK(bytes.compare(0, 32, digest_answer::md5Hex(UniStr(kEmail)).c_str()) == 0);
    FUZZ_CHECK(bytes.compare(32, 3, " | ") == 0);
    FUZZ_CHECK(store->db->saveAuthoInfo(UniStr(kEmail), info));
    SSOAuthoInfo back;
    FUZZ_CHECK(store->db->readAuthoInfo(UniStr(kEmail), back));
    FUZZ_CHECK(back.email == info.email && back.cookie == info.cookie &&
               back.expires == info.expires && back.loginServerUrl == info.loginServerUrl &&
               back.serverUrl == info.serverUrl && back.loginType == info.loginType);
    return 0;
}
