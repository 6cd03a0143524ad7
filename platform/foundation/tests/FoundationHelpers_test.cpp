/*
 * Checks the small foundation helpers one at a time, mostly against exact text or a pattern. The
 * MD5 test takes its expected digests from the openssl command and is skipped where that is not
 * installed. Tests that look at the log create a UiLogLines before the call they check, then read
 * the captured lines from it.
 */
#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <string>

#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UiLog.h"
#include "platform/testsupport/PlatformTestFiles.h"
#include "support/UiLogLines.h"

// MD5 of the RFC 1321 test suite, each digest checked against the openssl
// command's.
TEST(FoundationHelpers, Md5MatchesOpenssl) {
    if (platform_test::findProgram("openssl").empty())
        GTEST_SKIP() << "the openssl command is not installed";
    const char* const suite[] = {
        "",
        "a",
        "abc",
        "message digest",
        "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    platform_test::TempFolder folder;
    for (const char* text : suite) {
        const std::string file = folder.write("input", text);
        int status = 0;
        const std::string output =
            platform_test::runCommand("openssl dgst -md5 -r " + file, &status);
        // Stops the test here, since the output of a failed command holds no digest to compare.
        ASSERT_EQ(status, 0);
        // With -r the digest comes first on the line and the file name after it; 16 bytes make 32
        // hex digits.
        EXPECT_EQ(fnd::md5Hex(QByteArray(text)).toStdString(), output.substr(0, 32)) << text;
    }
    EXPECT_EQ(fnd::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FoundationHelpers, UuidsAreUpperCaseVersion4) {
    const QString first = fnd::newUuidString();
    // The fixed 4 is the version digit. 8, 9, A and B are the digits whose top two bits are 10,
    // the variant of RFC 4122.
    const QRegularExpression form(
        "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, fnd::newUuidString());
}

TEST(FoundationHelpers, AssertionHandlerLogsAndRecords) {
    foundation_test::UiLogLines log;
    QStringList recorded;
    // The recorder refers to the local list, so the previous one, returned here, has to be put
    // back before the test ends.
    auto before =
        fnd::AssertionHandler::setRecorder([&](const QString& text) { recorded << text; });
    const int* missing = nullptr;
    EXPECT_FALSE(FND_PARAMETER_ASSERT(missing != nullptr));
    // The failure above left one entry, so this condition holds and adds none; the list compared
    // below still has a single text.
    EXPECT_TRUE(FND_PARAMETER_ASSERT(recorded.size() == 1));
    fnd::AssertionHandler::setRecorder(before);
    EXPECT_EQ(recorded, QStringList{"Invalid parameter not satisfying: missing != nullptr"});
    EXPECT_EQ(log.count("AssertionHandler Invalid parameter not satisfying: missing != nullptr"),
              1);
}

TEST(FoundationHelpers, UiLogAndSystemLogLines) {
    foundation_test::UiLogLines log;
    fnd::UiLog::log("-[DataManager refreshOutputDevices]",
                    QStringLiteral("found %1 devices").arg(2));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"-[DataManager refreshOutputDevices] found 2 devices"}));
    const QString line = fnd::SystemLog::line("INFO: m text");
    // The date, process name and ids vary from run to run, so only their shape is matched; the
    // text at the end must be exact.
    const QRegularExpression form(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] INFO: m text$)");
    EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
}

TEST(FoundationHelpers, PropertyListRefusesMalformedDocuments) {
    // In order: a key without a value, a value without a key, a letter in an integer, two root
    // values, no plist element, an unclosed document and data that is not base64.
    const char* const bad[] = {
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>",
        "<plist><integer>x1</integer></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<dict></dict>",
        "<plist><dict>",
        "<plist><data>!!</data></plist>",
    };
    for (const char* text : bad) {
        QString error;
        EXPECT_FALSE(fnd::PropertyList::parse(text, &error).isValid()) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    std::string deep = "<plist>";
    // The hundred arrays are never closed either, so the parser has to end this in a plain
    // refusal.
    for (int i = 0; i < 100; ++i) deep += "<array>";
    EXPECT_FALSE(fnd::PropertyList::parse(QByteArray::fromStdString(deep)).isValid());
    // A well-formed document, with a negative number, shows that the parser does not simply refuse
    // everything.
    EXPECT_EQ(fnd::PropertyList::parse("<plist><integer>-7</integer></plist>").toLongLong(), -7);
}
