// The kit's string, collection, file and application helpers: typed reads
// with their log lines, URL escaping, MD5 against the RFC 1321 suite and the
// openssl program, JSON text and its failure path, the display name, the
// numeric test, the login item and the title-bar accessory.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <cmath>
#include <limits>
#include <thread>

#include "core/testsupport/LogCapture.h"
#include "support/RecordingKitHost.h"
#include "ui/shell/kit/KvExtras.h"

namespace KvExtras = kit::KvExtras;
using kit_test::RecordingKitHost;

namespace {

// Holds one value for each kind the typed reads tell apart, with both QVariantList and QStringList
// because either must read as an array. The expected log lines below quote these values, so a
// change here must be made there too.
QVariantMap sampleMap() {
    QVariantMap map;
    map[QStringLiteral("count")] = 7;
    map[QStringLiteral("flag")] = true;
    map[QStringLiteral("name")] = QStringLiteral("Tavi");
    map[QStringLiteral("list")] = QVariantList{1, 2};
    map[QStringLiteral("names")] = QStringList{QStringLiteral("a")};
    map[QStringLiteral("map")] = QVariantMap{{QStringLiteral("k"), 1}};
    return map;
}

}  // namespace

TEST(KvExtras, TypedReadsTakeTheirKindAndLogAMismatchOnce) {
    // Collects the lines logged on this thread, so an empty list proves that a read was silent.
    RecordingKitHost host;
    const QVariantMap map = sampleMap();
    EXPECT_EQ(KvExtras::stringForKey(map, QStringLiteral("name")), QStringLiteral("Tavi"));
    EXPECT_EQ(KvExtras::numberForKey(map, QStringLiteral("count"))->toInt(), 7);
    // A bool also reads as a number; the mismatch line for the same key further down prints it as
    // obj=1.
    EXPECT_TRUE(KvExtras::numberForKey(map, QStringLiteral("flag"))->toBool());
    EXPECT_EQ(KvExtras::arrayForKey(map, QStringLiteral("list"))->size(), 2);
    EXPECT_EQ(KvExtras::arrayForKey(map, QStringLiteral("names"))->size(), 1);
    EXPECT_EQ(KvExtras::dictionaryForKey(map, QStringLiteral("map"))->size(), 1);
    EXPECT_TRUE(host.lines.isEmpty()) << host.lines.join(u'\n').toStdString();

    // A missing key: nothing, silently.
    EXPECT_FALSE(KvExtras::stringForKey(map, QStringLiteral("absent")));
    EXPECT_TRUE(host.lines.isEmpty());

    // The found member is filled by the read itself, so building the array is what produces the
    // log lines.
    struct Case {
        const char* key;
        const char* line;
        bool found;
    };
    // Braced initialisers are evaluated in order, so the read in cases[i] writes host.lines[i]. A
    // new case also needs the count of 5 raised in the assertion and in the loop.
    const Case cases[] = {
        {"count", "stringForKey: count is not a string, obj=7",
         KvExtras::stringForKey(map, "count").has_value()},
        {"name", "numberForKey: name is not a number, obj=Tavi",
         KvExtras::numberForKey(map, "name").has_value()},
        {"map", "arrayForKey: map is not an array, obj={\"k\":1}",
         KvExtras::arrayForKey(map, "map").has_value()},
        {"list", "dictionaryForKey: list is not a dictionary, obj=[1,2]",
         KvExtras::dictionaryForKey(map, "list").has_value()},
        {"flag", "stringForKey: flag is not a string, obj=1",
         KvExtras::stringForKey(map, "flag").has_value()},
    };
    // An assertion that stops the test, because the loop indexes the lines and must not run past a
    // shorter list.
    ASSERT_EQ(host.lines.size(), 5) << host.lines.join(u'\n').toStdString();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(cases[i].found) << cases[i].key;
        EXPECT_EQ(host.lines[i].toStdString(), cases[i].line);
    }
}

// Off the main thread the line goes straight to the interface's log.
TEST(KvExtras, TypedReadOnAWorkerThreadLogsToTheInterfaceLog) {
    RecordingKitHost host;
    LogCapture capture("PdcOSX", UniLogger::LEVEL_DEBUG);
    // Starts with a value, so that finding it empty afterwards proves the worker stored a result;
    // an empty start would pass even if nothing had been assigned.
    std::optional<QString> read = QStringLiteral("set");
    std::thread worker(
        [&] { read = KvExtras::stringForKey(sampleMap(), QStringLiteral("count")); });
    // Joining orders the worker's write to the variable before the checks that read it.
    worker.join();
    EXPECT_FALSE(read);
    EXPECT_TRUE(host.lines.isEmpty());
    EXPECT_EQ(capture.count("stringForKey: count is not a string, obj=7"), 1)
        << ::testing::PrintToString(capture.lines());
}

TEST(KvExtras, UrlEscaping) {
    // Characters that would split a query, such as & = and ?, are escaped, while / : and @ stay.
    // Text is escaped byte by byte in UTF-8: ü is C3 BC and becomes %C3%BC, and the euro sign
    // becomes three escapes. The question marks are written as two joined literals because two of
    // them followed by = in one literal would spell a trigraph. A null QString compares equal to
    // an empty one, so the last case does not tell them apart.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a b&c=d?e"), QStringLiteral("a%20b%26c%3Dd%3Fe")},
        {QStringLiteral("Letters09"), QStringLiteral("Letters09")},
        {QString::fromUtf8("M\xc3\xbcller \xe2\x82\xac"),
         QStringLiteral("M%C3%BCller%20%E2%82%AC")},
        {QStringLiteral("x/y:z@w"), QStringLiteral("x/y:z@w")},
        {QStringLiteral("\"<>{}|\\^`"), QStringLiteral("%22%3C%3E%7B%7D%7C%5C%5E%60")},
        {QStringLiteral("?"
                        "?=&"),
         QStringLiteral("%3F%3F%3D%26")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KvExtras::stringByFullyEscapingForURL(c.in), c.out) << c.in.toStdString();
}

TEST(KvExtras, Md5StringMatchesRfc1321AndOpenssl) {
    // Digests are in upper case because the helper's result is compared without any change of
    // case.
    const struct {
        const char* text;
        const char* digest;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    QProcess probe;
    probe.start(QStringLiteral("openssl"), {QStringLiteral("version")});
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without openssl merely loses the second comparison.
    const bool haveOpenssl = probe.waitForFinished() && probe.exitCode() == 0;
    for (const auto& c : suite) {
        const QString digest = KvExtras::md5String(QString::fromUtf8(c.text));
        EXPECT_EQ(digest.toStdString(), c.digest);
        // MD5 gives 16 bytes, each printed as two hex digits.
        EXPECT_EQ(digest.size(), 32);
        if (!haveOpenssl) continue;
        QProcess openssl;
        // With -r the digest comes first on the line, followed by a space and the input's name, so
        // the first space-separated section is the digest. It is printed in lower case, hence the
        // toUpper() before comparing.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("dgst"), QStringLiteral("-md5"), QStringLiteral("-r")});
        ASSERT_TRUE(openssl.waitForStarted());
        openssl.write(c.text);
        // openssl reads to the end of its input; without closing the channel it would keep waiting
        // and waitForFinished() would time out.
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished());
        const QString printed =
            QString::fromLatin1(openssl.readAllStandardOutput()).section(u' ', 0, 0);
        EXPECT_EQ(printed.toUpper(), digest) << c.text;
    }
    if (!haveOpenssl)
        GTEST_SKIP() << "openssl program missing: the RFC 1321 digests were checked alone";
    // The digest ends at the first zero character.
    EXPECT_EQ(KvExtras::md5String(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")),
              QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}

TEST(KvExtras, JsonTextAndItsFailurePath) {
    RecordingKitHost host;
    // QVariantMap keeps its keys sorted, which makes the compact text predictable enough to
    // compare whole. The invalid QVariant in the list comes out as null.
    QVariantMap map;
    map[QStringLiteral("a")] = 1;
    map[QStringLiteral("b")] = QVariantList{QStringLiteral("x"), true, 2.5, QVariant()};
    EXPECT_EQ(KvExtras::jsonStringWithPrettyPrint(map, false),
              QStringLiteral("{\"a\":1,\"b\":[\"x\",true,2.5,null]}"));
    EXPECT_TRUE(KvExtras::jsonStringWithPrettyPrint(map, true).contains(u'\n'));
    EXPECT_EQ(KvExtras::jsonStringWithPrettyPrint(QVariantList{1, 2}, false),
              QStringLiteral("[1,2]"));
    EXPECT_TRUE(host.lines.isEmpty());

    // NaN and the infinities have no form in JSON. The date and the raw bytes must be refused as
    // well, not quietly turned into text.
    const QVariant unfit[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              QDateTime::fromSecsSinceEpoch(0), QByteArray("raw")};
    // Every pass makes two failing calls and each logs one line, so the total climbs 2, 4, 6, 8,
    // 10 over the five values.
    int expectedLines = 0;
    for (const QVariant& value : unfit) {
        QVariantMap nested;
        nested[QStringLiteral("deep")] = QVariantList{1, value};
        // One unfit value inside a list inside a map spoils the whole text: the result is "{}",
        // not the part that could be written. The call below shows that a list at the top also
        // falls back to "{}", not "[]".
        EXPECT_EQ(KvExtras::jsonStringWithPrettyPrint(nested, true), QStringLiteral("{}"));
        EXPECT_EQ(KvExtras::jsonStringWithPrettyPrint(QVariantList{value}, false),
                  QStringLiteral("{}"));
        expectedLines += 2;
        // Stops the test on a wrong count, so last() below is not called on an empty list.
        ASSERT_EQ(host.lines.size(), expectedLines);
        // Only the start of the line is compared, so the wording of the error after it is free to
        // change.
        EXPECT_TRUE(host.lines.last().startsWith(
            QStringLiteral("jsonStringWithPrettyPrint: jsonStringWithPrettyPrint: error: ")))
            << host.lines.last().toStdString();
    }
}

TEST(KvExtras, StringsAndCollections) {
    EXPECT_EQ(KvExtras::trim(QStringLiteral(" \t a b \r\n")), QStringLiteral("a b"));
    // Null stays null; isEmpty() would not show the difference.
    EXPECT_TRUE(KvExtras::trimmedStringFromString(QString()).isNull());
    // An empty search text is not found, unlike in QString::contains(), which returns true for it.
    EXPECT_FALSE(KvExtras::containsSubstring(QStringLiteral("abc"), QString()));
    EXPECT_TRUE(KvExtras::containsSubstring(QStringLiteral("abc"), QStringLiteral("bc")));
    EXPECT_FALSE(KvExtras::containsSubstring(QStringLiteral("abc"), QStringLiteral("B")));

    // The test behaves like reading a leading integer and asking whether it is non-zero: "12ab"
    // gives 12 and "  -3" gives -3, so both pass, while "0", "000" and "abc" all come to zero and
    // fail. The twenty-digit number is beyond 64 bits and must still count as numeric.
    const struct {
        const char* text;
        bool numeric;
    } numbers[] = {{"12", true},
                   {"12ab", true},
                   {"  -3", true},
                   {"+0007", true},
                   {"0", false},
                   {"000", false},
                   {"abc", false},
                   {"", false},
                   {"-", false},
                   {"a1", false},
                   {"99999999999999999999", true}};
    for (const auto& c : numbers)
        EXPECT_EQ(KvExtras::isNumeric(QString::fromUtf8(c.text)), c.numeric) << c.text;

    EXPECT_TRUE(KvExtras::similarToArray({}, {}));
    // The sizes must match, 2 against 3 here. With equal sizes, repeats are not counted, so a,a,b
    // and a,b,b are similar; a value missing from the other side, such as "c", is not accepted.
    EXPECT_FALSE(KvExtras::similarToArray({"a", "b"}, {"a", "b", "b"}));
    EXPECT_TRUE(KvExtras::similarToArray({"a", "a", "b"}, {"a", "b", "b"}));
    EXPECT_FALSE(KvExtras::similarToArray({"a", "c"}, {"a", "b"}));
    const QVariantList list{1, 2};
    // Index 2 is one past the end of a two-item list and gives an invalid QVariant instead of an
    // out-of-range access.
    EXPECT_FALSE(KvExtras::objectAtIndexSafely(list, 2).isValid());
    EXPECT_EQ(KvExtras::objectAtIndexSafely(list, 1).toInt(), 2);

    // The space becomes a no-break space (U+00A0), which keeps the name on one line when text
    // wraps.
    EXPECT_EQ(KvExtras::displayableName(QStringLiteral("Korvanta Video")),
              QStringLiteral("Korvanta") + QChar(0x00A0) + QStringLiteral("Video"));
    EXPECT_FALSE(KvExtras::displayableAppName().contains(u' '));
    // Equality holds here because the test program's name has no space to replace.
    EXPECT_EQ(KvExtras::displayableAppName(), QCoreApplication::applicationName());
}

TEST(KvExtras, TemporaryPaths) {
    const QString folder = KvExtras::createTemporaryDirectory();
    ASSERT_FALSE(folder.isNull());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // absolutePath() of a folder is its parent, so this checks that the new folder lies directly
    // in the temporary directory.
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    const QString file = KvExtras::createTemporaryFile(QStringLiteral("note.txt"));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("note.txt"));
    EXPECT_TRUE(QFileInfo(QFileInfo(file).absolutePath()).isDir());
    // Only the enclosing folder is made; the caller receives a path and must create the file.
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_NE(KvExtras::createTemporaryFile(), KvExtras::createTemporaryFile());
    QDir(folder).removeRecursively();
    QDir(QFileInfo(file).absolutePath()).removeRecursively();

    // A temporary folder that cannot be made gives null.
    QTemporaryDir scratch;
    // A regular file stands where the temporary directory should be. No folder can be made beneath
    // a file, even by root, so the failure does not depend on permissions.
    QFile blocker(scratch.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // qgetenv() gives a null array for an unset variable, and the end of the test uses that to
    // choose between unsetting it and putting the old value back.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", blocker.fileName().toUtf8());
    EXPECT_TRUE(KvExtras::createTemporaryDirectory().isNull());
    EXPECT_TRUE(KvExtras::createTemporaryFile().isNull());
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

// The login item is an enabled autostart entry that starts the program with
// "hidden"; switching it to the state it has does nothing.
TEST(KvExtras, LoginItemIsAHiddenStartEntry) {
    QTemporaryDir scratch;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Set before the first call, so the entry is looked for and written under the scratch folder
    // and the user's real autostart folder is left alone.
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    EXPECT_FALSE(KvExtras::launchAtLogin());
    KvExtras::setLaunchAtLogin(true);
    EXPECT_TRUE(KvExtras::launchAtLogin());
    QFile entry(scratch.filePath(QStringLiteral("autostart/") +
                                 QCoreApplication::applicationName() + QStringLiteral(".desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
    const QString text = QString::fromUtf8(entry.readAll());
    entry.close();
    // Matches the quote that closes the program's path, then the quoted argument at the end of the
    // line.
    EXPECT_TRUE(text.contains(QStringLiteral("\" \"hidden\"\n"))) << text.toStdString();
    // The comparison is case-sensitive, so the argument "hidden" does not match. A desktop entry
    // with Hidden=true is treated as deleted, which would stop the program from starting.
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden"))) << text.toStdString();
    // A new QFileInfo is made for each reading, so the second time comes from the disk and not
    // from a cached value.
    const QDateTime written = QFileInfo(entry).lastModified();
    KvExtras::setLaunchAtLogin(true);
    EXPECT_EQ(QFileInfo(entry).lastModified(), written);
    KvExtras::setLaunchAtLogin(false);
    EXPECT_FALSE(KvExtras::launchAtLogin());
    EXPECT_FALSE(entry.exists());
    // Switching off with no entry left must also pass without trouble.
    KvExtras::setLaunchAtLogin(false);
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

TEST(KvExtras, TitleBarAccessoryPinsBySide) {
    // The window is 400 wide, so x up to 200 pins left and anything above pins right. A
    // right-pinned view keeps its distance to the right edge: 400 - 201 = 199, and after widening
    // to 500 it sits at 500 - 199 = 301.
    const struct {
        int x;
        kit::KvExtras::AccessoryPin pin;
        int xAfterWidening;
    } cases[] = {
        {200, kit::KvExtras::AccessoryPin::Left, 200},   // exactly half: the left side
        {201, kit::KvExtras::AccessoryPin::Right, 301},  // keeps 199 to the right edge
        {10, kit::KvExtras::AccessoryPin::Left, 10},
    };
    for (const auto& c : cases) {
        QWidget window;
        window.resize(400, 300);
        // Qt holds back the resize event of a hidden widget until it is shown, so the window is
        // visible before it is widened.
        window.show();
        // Created without a parent; the call below makes it a child of the window, which then
        // deletes it.
        auto* view = new QWidget;
        view->resize(40, 10);
        EXPECT_EQ(KvExtras::addViewToTitleBar(&window, view, c.x, 22), c.pin) << c.x;
        // The height of 10 is replaced by the 22 passed in, while the width of 40 is kept.
        EXPECT_EQ(view->geometry(), QRect(c.x, 0, 40, 22));
        EXPECT_EQ(view->parentWidget(), &window);
        window.resize(500, 300);
        EXPECT_EQ(view->x(), c.xAfterWidening) << c.x;
    }
}
