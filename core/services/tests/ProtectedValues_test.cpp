// Secrets at rest: the key file (private folder, 0600, created once and never
// replaced), protected texts, the older forms still read, and what a
// protected value reads as when its key is gone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "services/secret/ProtectedValues.h"
#include "services/secret/SecretKeyFile.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

unsigned modeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0xffff;
}

TEST(ProtectedValues, KeyFileIsPrivateAndNeverReplaced) {
    ScratchFolder scratch;
    ScopedUmask loose(0);  // whatever the caller's mask, the files stay private
    const std::string folder = scratch / "config";
    const UniStr keyPath((folder + "/" + SecretKeyFile::FILE_NAME).c_str());

    SecretKey missing;
    EXPECT_EQ(SecretKeyFile::read(keyPath, missing), SecretKeyFile::Status::Missing);
    SecretKey first;
    ASSERT_EQ(SecretKeyFile::readOrCreate(keyPath, first, nullptr), SecretKeyFile::Status::Ok);
    EXPECT_EQ(modeOf(keyPath.c_str()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(scratch.names().size(), 1u);
    EXPECT_EQ(test_files::readFile(keyPath.c_str()).size(), 16u);

    SecretKey again;
    ASSERT_EQ(SecretKeyFile::readOrCreate(keyPath, again, nullptr), SecretKeyFile::Status::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()), 16),
              std::string(reinterpret_cast<const char*>(again.data()), 16));

    // A file of another size is no key, and is not overwritten either.
    std::ofstream(keyPath.c_str(), std::ios::trunc) << "short";
    SecretKey broken;
    EXPECT_EQ(SecretKeyFile::readOrCreate(keyPath, broken, nullptr),
              SecretKeyFile::Status::Unreadable);
    EXPECT_EQ(test_files::readFile(keyPath.c_str()), "short");
}

TEST(ProtectedValues, ExistingFolderIsMadePrivate) {
    ScratchFolder scratch;
    const std::string folder = scratch / "shared";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    SecretKey key;
    ASSERT_EQ(SecretKeyFile::readOrCreate(UniStr((folder + "/k").c_str()), key, nullptr),
              SecretKeyFile::Status::Ok);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(ProtectedValues, ProtectsAndReadsOlderForms) {
    ScratchFolder scratch;
    ProtectedValues values(UniStr((scratch / "secret.key").c_str()), nullptr);
    UniStr stored;
    ASSERT_TRUE(values.conceal("http_pwd", UniStr("proxy-pass"), stored));
    EXPECT_TRUE(ProtectedValues::isProtected(stored));
    EXPECT_EQ(stored.view().find("proxy-pass"), std::string::npos);
    EXPECT_EQ(stored.view().find("cHJveHktcGFzcw"), std::string::npos);
    EXPECT_EQ(values.reveal("http_pwd", stored, ProtectedValues::LegacyForm::Base64).view(),
              "proxy-pass");

    struct Case {
        const char* stored;
        ProtectedValues::LegacyForm form;
        const char* value;
    } cases[] = {
        {"plain-password", ProtectedValues::LegacyForm::Plain, "plain-password"},
        {"cHJveHktcGFzcw==", ProtectedValues::LegacyForm::Base64, "proxy-pass"},
        {"", ProtectedValues::LegacyForm::Base64, ""},
        // A secret is a text: it ends at its zero byte, as a protected one does.
        {"YWIAY2Q=", ProtectedValues::LegacyForm::Base64, "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(values.reveal("k", UniStr(c.stored), c.form).view(), c.value) << c.stored;
    }
    ASSERT_TRUE(values.conceal("k", UniStr(), stored));
    EXPECT_TRUE(stored.isEmpty()) << "nothing to protect in an empty value";
}

TEST(ProtectedValues, WithoutItsKeyAProtectedValueReadsEmpty) {
    ScratchFolder scratch;
    const UniStr keyPath((scratch / "secret.key").c_str());
    UniStr stored;
    {
        ProtectedValues writer(keyPath, nullptr);
        ASSERT_TRUE(writer.conceal("transit_pwd", UniStr("tunnel-pass"), stored));
    }
    ASSERT_EQ(unlink(keyPath.c_str()), 0);
    CapturingLogger log;
    ProtectedValues reader(keyPath, log.logger());
    EXPECT_TRUE(
        reader.reveal("transit_pwd", stored, ProtectedValues::LegacyForm::Base64).isEmpty());
    EXPECT_EQ(log.count("\"transit_pwd\"", UniLogger::LEVEL_WARN), 1);
    EXPECT_EQ(log.count("tunnel-pass"), 0);
    EXPECT_EQ(test_files::readFile(keyPath.c_str()), "") << "reading never makes a key";

    // A key that does not fit reads as empty too.
    ProtectedValues other(keyPath, log.logger());
    UniStr foreign;
    ASSERT_TRUE(other.conceal("x", UniStr("y"), foreign));
    EXPECT_TRUE(other.reveal("transit_pwd", stored, ProtectedValues::LegacyForm::Base64).isEmpty());
    EXPECT_EQ(log.count("\"transit_pwd\"", UniLogger::LEVEL_WARN), 2);
}

}  // namespace
