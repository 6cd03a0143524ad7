// The keychain on a private session bus: with gnome-keyring-daemon as the
// Secret Service provider, items are read and written as secret-tool does;
// without a provider they go to the file of protected values. A process keeps
// the session-bus connection it made first, so its suites share one bus and
// one keyring daemon, which the last suite stops.

#include "platform/security/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/testsupport/PlatformTestFiles.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/GnomeKeyring.h"

namespace {

using sec::Keychain;

const std::string kService = "KorvantaCloud (alice)";

// 1022 ASCII bytes, then a two-byte "é" across the 1023rd and 1024th byte,
// then more: a cut at 1023 bytes would split the sequence.
std::string acrossTheOldCut() {
    std::string text(1022, 'p');
    text += "\xC3\xA9";
    text += "\xE6\x97\xA5 tail";
    return text;
}

struct EdgeRow {
    const char* name;
    std::string service;
    std::string account;
    std::string password;
};

std::vector<EdgeRow> edgeRows() {
    return {
        {"plain", kService, "alice", "s3cret"},
        {"empty password", "KorvantaCloud (carol)", "carol", ""},
        {"utf-8 across the old cut", "KorvantaCloud (dave)", "dave", acrossTheOldCut()},
        {"1500 bytes", "KorvantaCloud (erin)", "erin", std::string(1500, 'x')},
        {"long service and account", "KorvantaCloud (" + std::string(1100, 'f') + "\xC3\xA9)",
         std::string(1100, 'f') + "\xC3\xA9", "pw"},
        {"tab, newline and backslash", "Korvanta\tCloud\n(g\\h)", "g\\h\t\n\r", "a\tb\\n"},
        {"non-ascii names", "KorvantaCloud (\xC3\xBC\x6E\x69)", "\xC3\xBC\x6E\x69",
         "\xF0\x9F\x94\x91"},
    };
}

// Every row written, then every row read back whole; a second write of the
// first row replaces its password and leaves the others.
void expectEdgeRowsRoundTrip(Keychain& keychain) {
    for (const EdgeRow& row : edgeRows()) {
        ASSERT_TRUE(keychain.addPassword(row.service, row.account, row.password).ok()) << row.name;
    }
    for (const EdgeRow& row : edgeRows()) {
        std::string read = "stale";
        const Keychain::Result found = keychain.findPassword(row.service, row.account, &read);
        EXPECT_EQ(found.status, Keychain::Status::Ok) << row.name << ": " << found.message;
        EXPECT_EQ(read, row.password) << row.name;
    }
    ASSERT_TRUE(keychain.modifyPassword(kService, "alice", "second").ok());
    std::string read;
    ASSERT_TRUE(keychain.findPassword(kService, "alice", &read).ok());
    EXPECT_EQ(read, "second");
    ASSERT_TRUE(keychain.findPassword("KorvantaCloud (dave)", "dave", &read).ok());
    EXPECT_EQ(read, acrossTheOldCut());
    // The account is part of the item's name: another account of the same
    // service is another item.
    EXPECT_EQ(keychain.findPassword(kService, "mallory", &read).status, Keychain::Status::NotFound);
    EXPECT_EQ(keychain.modifyPassword(kService, "mallory", "x").status, Keychain::Status::NotFound);
    EXPECT_EQ(keychain.findItem(kService, "mallory").status, Keychain::Status::NotFound);
}

class KeychainFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateDbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is missing";
        ASSERT_NE(shared_keyring::bus(), nullptr);
        // Runs before the keyring starts: no provider answers.
    }

    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 01000;
    }

    platform_test::TempFolder folder_;
};

TEST_F(KeychainFile, WithoutAProviderPasswordsGoToAPrivateFileWhole) {
    const std::string folder = folder_ / "keychain";
    {
        Keychain keychain(folder);
        EXPECT_FALSE(Keychain::secretServiceAnswers());
        ASSERT_EQ(keychain.store(), Keychain::Store::File);
        std::string read = "stale";
        // Nothing stored yet: not found, and no file made for asking.
        EXPECT_EQ(keychain.findPassword(kService, "alice", &read).status,
                  Keychain::Status::NotFound);
        EXPECT_EQ(modeOf(folder), 01000u);
        ASSERT_TRUE(keychain.addPassword(kService, "alice", acrossTheOldCut()).ok());
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/" + Keychain::FILE_NAME), 0600u);
    EXPECT_EQ(modeOf(folder + "/secret.key"), 0600u);
    const std::string file = platform_test::readFile(folder + "/" + Keychain::FILE_NAME);
    EXPECT_NE(file.find(kService), std::string::npos);
    EXPECT_EQ(file.find(std::string(40, 'p')), std::string::npos) << "the password is in clear";

    // Another object (a later run) reads it back whole.
    Keychain later(folder);
    std::string read;
    ASSERT_TRUE(later.findPassword(kService, "alice", &read).ok());
    EXPECT_EQ(read, acrossTheOldCut());
}

TEST_F(KeychainFile, EdgeCases) {
    Keychain keychain(folder_ / "keychain");
    ASSERT_EQ(keychain.store(), Keychain::Store::File);
    expectEdgeRowsRoundTrip(keychain);
    Keychain later(folder_ / "keychain");
    for (const EdgeRow& row : edgeRows()) {
        std::string read;
        ASSERT_TRUE(later.findPassword(row.service, row.account, &read).ok()) << row.name;
        EXPECT_EQ(read, row.service == kService ? "second" : row.password) << row.name;
    }
}

TEST_F(KeychainFile, APasswordWhoseKeyIsGoneIsAFailureNotAnEmptyPassword) {
    const std::string folder = folder_ / "keychain";
    Keychain keychain(folder);
    ASSERT_TRUE(keychain.addPassword(kService, "alice", "s3cret").ok());
    ASSERT_EQ(::remove((folder + "/secret.key").c_str()), 0);
    Keychain later(folder);
    std::string read = "stale";
    const Keychain::Result found = later.findPassword(kService, "alice", &read);
    EXPECT_EQ(found.status, Keychain::Status::Failed);
    EXPECT_NE(found.message.find("decipher"), std::string::npos) << found.message;
}

class KeychainSecretService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_keyring::start(); }

    void SetUp() override {
        const std::string why = shared_keyring::whySkipped();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(shared_keyring::bus(), nullptr);
        ASSERT_TRUE(shared_keyring::start()) << shared_keyring::keyring().logText();
    }

    GnomeKeyring& keyring_ = shared_keyring::keyring();
    platform_test::TempFolder folder_;
};

TEST_F(KeychainSecretService, ItemsWeWriteSecretToolReadsAndTheOtherWayRound) {
    Keychain keychain(folder_ / "keychain");
    ASSERT_TRUE(Keychain::secretServiceAnswers());
    ASSERT_EQ(keychain.store(), Keychain::Store::SecretService);

    const std::string password = "p\xC3\xA4ss " + acrossTheOldCut();
    ASSERT_TRUE(keychain.addPassword(kService, "alice", password).ok());
    std::string looked;
    ASSERT_EQ(keyring_.secretTool({"lookup", "service", kService, "account", "alice"}, &looked), 0)
        << looked;
    EXPECT_EQ(looked, password);

    ASSERT_EQ(
        keyring_.secretTool(
            {"store", "--label=bob", "service", "KorvantaCloud (bob)", "account", "bob"}, nullptr,
            "b\xC3\xB6"
            "b's"),
        0);
    std::string read;
    ASSERT_TRUE(keychain.findPassword("KorvantaCloud (bob)", "bob", &read).ok());
    EXPECT_EQ(read,
              "b\xC3\xB6"
              "b's");

    // A replaced password is what secret-tool finds, in one item.
    ASSERT_TRUE(keychain.modifyPassword("KorvantaCloud (bob)", "bob", "new").ok());
    ASSERT_EQ(keyring_.secretTool({"lookup", "service", "KorvantaCloud (bob)", "account", "bob"},
                                  &looked),
              0);
    EXPECT_EQ(looked, "new");
    std::string listing;
    keyring_.secretTool({"search", "--all", "service", "KorvantaCloud (bob)"}, &listing);
    size_t items = 0;
    for (size_t at = listing.find("label = "); at != std::string::npos;
         at = listing.find("label = ", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items, 1u) << listing;
    // No file was written beside.
    struct stat info {};
    EXPECT_NE(stat((folder_ / "keychain").c_str(), &info), 0);
}

TEST_F(KeychainSecretService, EdgeCases) {
    Keychain keychain(folder_ / "keychain");
    ASSERT_EQ(keychain.store(), Keychain::Store::SecretService);
    expectEdgeRowsRoundTrip(keychain);
}

// Last: the keyring stays stopped for the rest of the process.
using KeychainSecretServiceGone = KeychainSecretService;

TEST_F(KeychainSecretServiceGone, AProviderThatWentAwayGivesLibsecretsMessage) {
    Keychain keychain(folder_ / "keychain");
    ASSERT_EQ(keychain.store(), Keychain::Store::SecretService);
    ASSERT_TRUE(keychain.addPassword(kService, "alice", "s3cret").ok());
    keyring_.stop();
    std::string read = "stale";
    const Keychain::Result found = keychain.findPassword(kService, "alice", &read);
    EXPECT_EQ(found.status, Keychain::Status::Failed);
    EXPECT_FALSE(found.message.empty());
    EXPECT_EQ(found.message.find("s3cret"), std::string::npos);
    const Keychain::Result saved = keychain.addPassword(kService, "alice", "other");
    EXPECT_EQ(saved.status, Keychain::Status::Failed);
    EXPECT_FALSE(saved.message.empty());
}

}  // namespace
