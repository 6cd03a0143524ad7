// "sso.db": its layout checked against md5sum and openssl enc, the records
// it refuses (another letter case, a short or oversized file, a missing
// key), one record however often it is saved, and a record read back by a
// new process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "services/secret/ProtectedValues.h"
#include "services/secret/SecretKey.h"
#include "services/secret/SecretKeyFile.h"
#include "services/secret/StringEncryption.h"
#include "services/sso/SSOCookieDB.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

constexpr const char* kChildVariable = "UNI_SSO_COOKIE_CHILD";

struct CookieStore {
    ScratchFolder scratch;
    std::string folder = scratch / "config";
    std::string path = folder + "/sso/sso.db";
    CapturingLogger log;
    ProtectedValues keys{UniStr((folder + "/" + SecretKeyFile::FILE_NAME).c_str()), log.logger()};
    std::unique_ptr<SSOCookieDB> store;

    CookieStore() {
        mkdir(folder.c_str(), 0700);
        store = std::make_unique<SSOCookieDB>(UniStr(path.c_str()), keys, log.logger());
    }
    std::string bytes() const { return test_files::readFile(path); }
};

SSOAuthoInfo aliceRecord() {
    SSOAuthoInfo info;
    info.email = "Alice@Example.com";
    info.loginType = 1;
    info.loginServerUrl = "https://login.example/sso?app=7";
    info.cookie = "c00k1e\"value";
    info.expires = "Wed, 21 Oct 2026 07:28:00 GMT";
    info.serverUrl = "tcs.example";
    return info;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

TEST(SSOCookieStore, LayoutCheckedByMd5sumAndOpensslEnc) {
    CookieStore s;
    struct stat status {};
    ASSERT_EQ(stat(s.path.c_str(), &status), 0) << "created empty at construction";
    EXPECT_EQ(status.st_size, 0);
    ASSERT_EQ(stat((s.folder + "/sso").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const SSOAuthoInfo info = aliceRecord();
    ASSERT_TRUE(s.store->saveAuthoInfo(info.email, info));
    const std::string bytes = s.bytes();
    ASSERT_GT(bytes.size(), 35u);
    int rc = -1;
    const std::string md5 =
        loopback_test::runCommand("printf '%s' 'Alice@Example.com' | md5sum | cut -c1-32", &rc);
    EXPECT_EQ(bytes.substr(0, 32) + "\n", md5);
    EXPECT_EQ(bytes.substr(32, 3), " | ");
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    ASSERT_EQ(stat(s.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The rest deciphers with the key file's key and the counter's vector.
    const std::string cipherText = bytes.substr(35);
    const uint32_t counter =
        static_cast<uint32_t>(std::stoul(cipherText.substr(0, 8), nullptr, 16));
    uint8_t iv[16];
    StringEncryption::ivOf(counter, iv);
    std::string cipherBytes;
    for (size_t i = 8; i + 1 < cipherText.size(); i += 2) {
        cipherBytes += static_cast<char>(std::stoi(cipherText.substr(i, 2), nullptr, 16));
    }
    const std::string in = s.scratch.write("cipher.bin", cipherBytes);
    const std::string plain = openssl_tool::run(
        "enc -d -aes-128-cbc -K " + hex(test_files::readFile(s.folder + "/secret.key")) + " -iv " +
            hex(std::string(reinterpret_cast<const char*>(iv), 16)) + " -in " + in,
        &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(plain, std::string(
                         "{\"email\":\"Alice@Example.com\",\"loginType\":1,\"loginServerUrl\":"
                         "\"https:\\/\\/login.example\\/sso?app=7\",\"cookie\":\"c00k1e\\\"value\","
                         "\"expires\":\"Wed, 21 Oct 2026 07:28:00 GMT\",\"serverUrl\":"
                         "\"tcs.example\"}") +
                         std::string(1, '\0'));

    SSOAuthoInfo back;
    ASSERT_TRUE(s.store->readAuthoInfo(info.email, back));
    EXPECT_STREQ(back.cookie.c_str(), info.cookie.c_str());
    EXPECT_STREQ(back.expires.c_str(), info.expires.c_str());
    EXPECT_STREQ(back.loginServerUrl.c_str(), info.loginServerUrl.c_str());
    EXPECT_STREQ(back.serverUrl.c_str(), "tcs.example");
    EXPECT_EQ(back.loginType, 1);
}

TEST(SSOCookieStore, RecordsItRefuses) {
    struct Case {
        const char* label;
        // Changes the saved file (or the world) before reading.
        void (*change)(CookieStore&);
        const char* email;
    };
    const Case cases[] = {
        {"another letter case", [](CookieStore&) {}, "alice@example.com"},
        {"another user", [](CookieStore&) {}, "bob@example.com"},
        {"36 bytes, the key matching",
         [](CookieStore& s) { test_files::replaceFile(s.path, s.bytes().substr(0, 35) + "x"); },
         "Alice@Example.com"},
        {"a record that does not decipher",
         [](CookieStore& s) {
             std::string b = s.bytes();
             b[b.size() - 3] = b[b.size() - 3] == '0' ? '1' : '0';
             test_files::replaceFile(s.path, b);
         },
         "Alice@Example.com"},
        {"an oversized file",
         [](CookieStore& s) {
             test_files::replaceFile(s.path, s.bytes() + std::string(70000, 'a'));
         },
         "Alice@Example.com"},
        {"emptied", [](CookieStore& s) { ASSERT_TRUE(s.store->clear()); }, "Alice@Example.com"},
    };
    for (const Case& c : cases) {
        CookieStore s;
        ASSERT_TRUE(s.store->saveAuthoInfo(UniStr("Alice@Example.com"), aliceRecord()));
        c.change(s);
        SSOAuthoInfo info;
        EXPECT_FALSE(s.store->readAuthoInfo(UniStr(c.email), info)) << c.label;
    }
    // Cleared, the file is there and empty.
    CookieStore s;
    ASSERT_TRUE(s.store->saveAuthoInfo(UniStr("Alice@Example.com"), aliceRecord()));
    ASSERT_TRUE(s.store->clear());
    struct stat status {};
    ASSERT_EQ(stat(s.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
}

TEST(SSOCookieStore, WithoutItsKeyNoRecord) {
    CookieStore s;
    ASSERT_TRUE(s.store->saveAuthoInfo(UniStr("Alice@Example.com"), aliceRecord()));
    ASSERT_EQ(unlink((s.folder + "/secret.key").c_str()), 0);
    ProtectedValues keys(UniStr((s.folder + "/secret.key").c_str()), s.log.logger());
    SSOCookieDB reopened(UniStr(s.path.c_str()), keys, s.log.logger());
    SSOAuthoInfo info;
    EXPECT_FALSE(reopened.readAuthoInfo(UniStr("Alice@Example.com"), info));
    EXPECT_TRUE(s.log.has("is missing: no record"));
}

TEST(SSOCookieStore, OversizedFileIsLoggedAndNotRead) {
    CookieStore s;
    test_files::replaceFile(s.path, std::string(SSOCookieDB::MAX_FILE_BYTES + 1, 'a'));
    SSOAuthoInfo info;
    EXPECT_FALSE(s.store->readAuthoInfo(UniStr("a"), info));
    EXPECT_TRUE(s.log.has("more than a record: not read"));
}

TEST(SSOCookieStore, TwoSavesLeaveTheSecond) {
    CookieStore s;
    SSOAuthoInfo first = aliceRecord();
    ASSERT_TRUE(s.store->saveAuthoInfo(first.email, first));
    SSOAuthoInfo second = aliceRecord();
    second.email = "bob@example.com";
    second.cookie = "second";
    ASSERT_TRUE(s.store->saveAuthoInfo(second.email, second));
    SSOAuthoInfo info;
    EXPECT_FALSE(s.store->readAuthoInfo(first.email, info));
    ASSERT_TRUE(s.store->readAuthoInfo(second.email, info));
    EXPECT_STREQ(info.cookie.c_str(), "second");
}

// The fuzz target's seed record reads with the seed key: the target starts
// from a record that parses.
TEST(SSOCookieStore, FuzzSeedRecordReads) {
    const std::string seed = test_files::readFile(std::string(UNI_TEST_SOURCE_DIR) +
                                                  "/../../../fuzz/corpus/sso_cookie_db/record");
    ASSERT_FALSE(seed.empty());
    SecretKey key;
    memcpy(key.data(), "seed-key-16bytes", SecretKey::SIZE);
    SSOAuthoInfo info;
    ASSERT_TRUE(SSOCookieDB::parseRecord(UniStr(seed.c_str()), UniStr("fuzz@example.com"), key,
                                         info, nullptr));
    EXPECT_STREQ(info.cookie.c_str(), "c00kie");
    EXPECT_STREQ(info.loginServerUrl.c_str(), "https://login.example/sso/?a=1");
}

// The record outlives the process: a new run of this test program, pointed at
// the file, reads it back.
TEST(SSOCookieStore, ReadBackByANewProcess) {
    if (const char* child = getenv(kChildVariable)) {
        CapturingLogger log;
        const std::string folder(child);
        ProtectedValues keys(UniStr((folder + "/secret.key").c_str()), log.logger());
        SSOCookieDB store(UniStr((folder + "/sso/sso.db").c_str()), keys, log.logger());
        SSOAuthoInfo info;
        ASSERT_TRUE(store.readAuthoInfo(UniStr("Alice@Example.com"), info));
        printf("RECORD cookie=%s server=%s type=%d\n", info.cookie.c_str(), info.serverUrl.c_str(),
               info.loginType);
        return;
    }
    CookieStore s;
    ASSERT_TRUE(s.store->saveAuthoInfo(UniStr("Alice@Example.com"), aliceRecord()));
    s.store.reset();
    int rc = -1;
    const std::string out = loopback_test::runCommand(
        std::string(kChildVariable) + "=" + s.folder + " /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=SSOCookieStore.ReadBackByANewProcess 2>&1",
        &rc);
    EXPECT_NE(out.find("RECORD cookie=c00k1e\"value server=tcs.example type=1"), std::string::npos)
        << out;
}

}  // namespace
