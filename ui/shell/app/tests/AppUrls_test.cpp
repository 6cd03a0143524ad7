// URLs by scheme and mode, dialled at once while signed in and kept (the
// newest only) until the sign-in completes.
#include <gtest/gtest.h>

#include "support/AppFixture.h"
#include "testsupport/LogCapture.h"

namespace {

using app_test::AppObjects;

// Runs each row against one signed-in delegate: set the mode, hand over the text, then read the
// recorder and the log. A row must give either one dial and one "launchURL=" line, or no dial and
// one "unknown launch URL scheme" line.
TEST(AppUrls, SchemesPerModeSignedIn) {
    struct Row {
        const char* text;
        bool onprem;
        bool dialled;
    };
    // Four characters over MAX_URL_LENGTH ("sip:" plus the letters) under a scheme accepted in
    // both modes, so the length is what gets it refused.
    const QString longURL = "sip:" + QString(shell::AppDelegate::MAX_URL_LENGTH, u'a');
    // sip and callto dial in both modes, while korvanta dials only in the cloud and korvantavideo
    // only on premises. The capitalised rows pin that schemes are matched by case.
    const Row rows[] = {
        {"sip:bob@127.0.0.1", false, true},
        {"sip:bob@127.0.0.1", true, true},
        {"callto:bob", false, true},
        {"callto:bob", true, true},
        {"korvanta://join/12345", false, true},
        {"korvanta://join/12345", true, false},
        {"korvantavideo://join/12345", false, false},
        {"korvantavideo://join/12345", true, true},
        {"SIP:bob@127.0.0.1", false, false},
        {"Sip:bob@127.0.0.1", false, false},
        {"Korvanta://join/1", false, false},
        {"http://example.com/", false, false},
        {"sips:bob@example.com", false, false},
        {"sip bob@example.com", false, false},
        {"sip:bob smith@example.com", false, false},
        {"sip:bob%zz@example.com", false, false},
        {"sip:bob\n@example.com", false, false},
        {":sip", false, false},
        {"sip", false, false},
        {"", false, false},
    };
    AppObjects objects;
    objects.launch();
    objects.signIn();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + (row.onprem ? " on premises" : " in the cloud"));
        // The recorder adds to its list, so a dial from the row before would otherwise fail this
        // one.
        objects.calls->dialled.clear();
        objects.app->sdkManager()->onpremMode = row.onprem;
        LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        objects.app->handleGetURLEvent(QString::fromUtf8(row.text));
        // Comparing whole lists checks that the URL was dialled once and with its text unchanged.
        EXPECT_EQ(objects.calls->dialled, row.dialled ? QStringList{row.text} : QStringList{});
        EXPECT_EQ(lines.count("unknown launch URL scheme: "), row.dialled ? 0 : 1) << lines.text();
        EXPECT_EQ(lines.count("launchURL="), row.dialled ? 1 : 0);
        // While signed in nothing may stay kept, or a later sign-in would dial it again.
        EXPECT_TRUE(objects.app->launchURL().isEmpty());
    }
    // A refused text shows no line end of its own in the log.
    LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    objects.app->handleGetURLEvent("x:\nforged line");
    EXPECT_TRUE(lines.has("unknown launch URL scheme: x:?forged line")) << lines.text();
    objects.calls->dialled.clear();
    objects.app->handleGetURLEvent(longURL);
    EXPECT_TRUE(objects.calls->dialled.isEmpty());
    EXPECT_TRUE(lines.has("refused"));
}

// Three URLs arrive before sign-in. The second replaces the first, and the refused third must
// leave the second in place.
TEST(AppUrls, SignedOutKeepsTheNewestUntilSignIn) {
    AppObjects objects;
    objects.launch();
    objects.window.show();
    objects.window.miniaturize();
    objects.app->handleGetURLEvent("sip:first@example.com");
    objects.app->handleGetURLEvent("sip:second@example.com");
    objects.app->handleGetURLEvent("SIP:refused@example.com");
    EXPECT_TRUE(objects.calls->dialled.isEmpty());
    EXPECT_EQ(objects.app->launchURL(), "sip:second@example.com");
    // The "dial:" prefix comes from RecordingCalls::dialStringFromURL, which shows that the kept
    // URL went through the calls role.
    EXPECT_EQ(objects.app->launchURLDialString(), "dial:sip:second@example.com");
    EXPECT_FALSE(objects.window.isMiniaturized()) << "an accepted URL brings the window back";

    // The dial is expected straight after this call, without another turn of the manual clock.
    objects.signIn();
    EXPECT_EQ(objects.calls->dialled, QStringList{"sip:second@example.com"});
    EXPECT_TRUE(objects.app->launchURL().isEmpty());
    EXPECT_TRUE(objects.app->launchURLDialString().isNull());
    // Dialled once: a second sign-in finds nothing kept.
    objects.data->updateZunAuthenticated(false);
    // The flag was set to false just before, so this is again a change from signed out to signed
    // in.
    objects.signIn();
    EXPECT_EQ(objects.calls->dialled.size(), 1);
}

// schemeOf gives the text before the colon with its case kept, or an empty string when there is no
// colon, a leading digit or a character such as the underscore. acceptedScheme refuses the empty
// string; its second argument is the on-premises mode.
TEST(AppUrls, SchemeIsTakenAsWritten) {
    EXPECT_EQ(shell::AppDelegate::schemeOf("sip:bob@host"), "sip");
    EXPECT_EQ(shell::AppDelegate::schemeOf("SIP:bob@host"), "SIP");
    EXPECT_EQ(shell::AppDelegate::schemeOf("a+b.c-d:x"), "a+b.c-d");
    EXPECT_EQ(shell::AppDelegate::schemeOf("1sip:x"), "");
    EXPECT_EQ(shell::AppDelegate::schemeOf("s_p:x"), "");
    EXPECT_EQ(shell::AppDelegate::schemeOf("no colon"), "");
    EXPECT_FALSE(shell::AppDelegate::acceptedScheme("korvanta", true));
    EXPECT_TRUE(shell::AppDelegate::acceptedScheme("korvanta", false));
    EXPECT_FALSE(shell::AppDelegate::acceptedScheme("", false));
}

}  // namespace
