// The account password through the state singleton, in a gnome-keyring on a
// private session bus: the item secret-tool finds under "KorvantaCloud
// (alice)", the log lines of each outcome. A process keeps the session-bus
// connection it made first, so its suites share one bus and one keyring,
// which the last suite stops.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/security/Keychain.h"
#include "support/StateFixture.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/GnomeKeyring.h"
#include "testsupport/LogCapture.h"

namespace {

using state::DataManager;
using state_test::StateObjects;

// 1022 ASCII bytes, then "é" across the 1023rd byte: the length the
// password was once cut at.
std::string acrossTheOldCut() {
    return std::string(1022, 'k') + "\xC3\xA9" + std::string(476, 'z');
}

class StateKeychain : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_keyring::start(); }

    void SetUp() override {
        const std::string why = shared_keyring::whySkipped();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(shared_keyring::bus(), nullptr);
        ASSERT_TRUE(shared_keyring::start()) << shared_keyring::keyring().logText();
        ASSERT_EQ(state_.data->keychain().store(), sec::Keychain::Store::SecretService);
    }

    std::string lookup(const std::string& service, const std::string& account) {
        std::string found;
        if (shared_keyring::keyring().secretTool({"lookup", "service", service, "account", account},
                                                 &found) != 0) {
            return "<none>";
        }
        return found;
    }

    StateObjects state_;
    std::unique_ptr<LogCapture> lines_ = fresh();

    // A capture of the lines from now on.
    static std::unique_ptr<LogCapture> fresh() {
        return std::make_unique<LogCapture>(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    }
};

TEST_F(StateKeychain, SavedTwiceIsOneItemWithTheSecondPasswordThatSecretToolReads) {
    state_.setUser("alice");
    // Never saved: empty, and nothing logged.
    EXPECT_EQ(state_.data->loadPassword(), QString());
    EXPECT_EQ(lines_->total(), 0);

    state_.data->savePassword("first");
    state_.data->savePassword(
        QString::fromUtf8("s\xC3\xA9"
                          "cond"));
    EXPECT_EQ(lookup("KorvantaCloud (alice)", "alice"),
              "s\xC3\xA9"
              "cond");
    std::string listing;
    shared_keyring::keyring().secretTool({"search", "--all", "service", "KorvantaCloud (alice)"},
                                         &listing);
    EXPECT_EQ(listing.find("[/"), listing.rfind("[/")) << "more than one item:\n" << listing;

    EXPECT_EQ(state_.data->loadPassword(), QString::fromUtf8("s\xC3\xA9"
                                                             "cond"));
    EXPECT_EQ(lines_->lines(),
              (std::vector<std::string>{"-[DataManager savePassword:] saved password for alice",
                                        "-[DataManager savePassword:] updated password for alice",
                                        "-[DataManager loadPassword] loaded password for alice"}));
    for (const std::string& line : lines_->lines()) {
        EXPECT_EQ(line.find("cond"), std::string::npos) << "a password in the log";
    }
}

TEST_F(StateKeychain, EachUserHasAnItemOfItsOwnStoredWhole) {
    state_.setUser("alice");
    state_.data->savePassword(QString::fromStdString(acrossTheOldCut()));
    state_.setUser("bob");
    state_.data->savePassword("bobs");
    EXPECT_EQ(lookup("KorvantaCloud (alice)", "alice"), acrossTheOldCut());
    EXPECT_EQ(lookup("KorvantaCloud (bob)", "bob"), "bobs");
    state_.setUser("alice");
    const QString loaded = state_.data->loadPassword();
    EXPECT_EQ(loaded.toStdString(), acrossTheOldCut());
    EXPECT_EQ(loaded.toUtf8().size(), 1500);

    // An item another program stored is loaded.
    ASSERT_EQ(shared_keyring::keyring().secretTool({"store", "--label=carol", "service",
                                                    "KorvantaCloud (carol)", "account", "carol"},
                                                   nullptr, "from-tool"),
              0);
    state_.setUser("carol");
    EXPECT_EQ(state_.data->loadPassword(), "from-tool");
}

TEST_F(StateKeychain, AnEmptyPasswordIsStoredAndLoadsAsNoPassword) {
    state_.setUser("dave");
    state_.data->savePassword("something");
    state_.data->savePassword(QString());
    EXPECT_EQ(lookup("KorvantaCloud (dave)", "dave"), "");
    lines_.reset();
    lines_ = fresh();
    EXPECT_EQ(state_.data->loadPassword(), QString());
    EXPECT_EQ(lines_->lines(), (std::vector<std::string>{
                                   "-[DataManager loadPassword] loaded password succeeded, but no "
                                   "password returned"}));
}

TEST_F(StateKeychain, WithoutAUserNameTheKeychainIsNotAsked) {
    state_.setUser("");
    EXPECT_EQ(state_.data->zunKeychainServiceName(), "KorvantaCloud");
    state_.data->savePassword("orphan");
    EXPECT_EQ(state_.data->loadPassword(), QString());
    EXPECT_EQ(lookup("KorvantaCloud", ""), "<none>");
    EXPECT_EQ(lines_->total(), 0);
}

// Last: the keyring stays stopped for the rest of the process.
using StateKeychainGone = StateKeychain;

TEST_F(StateKeychainGone, AFailureLogsTheKeychainsMessageAndGivesNoPassword) {
    state_.setUser("erin");
    state_.data->savePassword("kept");
    shared_keyring::keyring().stop();
    lines_.reset();
    lines_ = fresh();
    EXPECT_EQ(state_.data->loadPassword(), QString());
    state_.data->savePassword("new");
    const std::vector<std::string> texts = lines_->lines();
    ASSERT_EQ(texts.size(), 2u);
    const std::string loading = "-[DataManager loadPassword] loading password for erin failed: ";
    const std::string saving = "-[DataManager savePassword:] saving password for erin failed: ";
    EXPECT_EQ(texts[0].rfind(loading, 0), 0u) << texts[0];
    EXPECT_GT(texts[0].size(), loading.size()) << "no message";
    EXPECT_EQ(texts[1].rfind(saving, 0), 0u) << texts[1];
    EXPECT_GT(texts[1].size(), saving.size()) << "no message";
}

TEST(StateKeychainServiceName, IsTheProductAndTheUserInParentheses) {
    const struct {
        const char* user;
        const char* service;
    } rows[] = {
        {"", "KorvantaCloud"},
        {"alice", "KorvantaCloud (alice)"},
        {"b\xC3\xB6"
         "b (x)",
         "KorvantaCloud (b\xC3\xB6"
         "b (x))"},
    };
    StateObjects state;
    for (const auto& row : rows) {
        state.setUser(QString::fromUtf8(row.user));
        EXPECT_EQ(state.data->zunKeychainServiceName(), QString::fromUtf8(row.service)) << row.user;
    }
    // A user name longer than the old buffer is kept whole.
    const QString longUser(1500, QChar(0x00e9));
    state.setUser(longUser);
    EXPECT_EQ(state.data->zunKeychainServiceName(), "KorvantaCloud (" + longUser + ")");
}

}  // namespace
