// The facade's own operations: which update packages may be opened (only a
// file the updates folder holds, or a resource of the program's own), the
// folders and URLs handed to the desktop's opener, the composer names and
// the notices text.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "platform/launchservices/UrlOpener.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// A throwaway tree with three sibling folders under one unique root. Being siblings matters:
// "updates/../elsewhere" then leads to a real file, so a refusal can't be put down to a missing
// one.
class ScratchFolders {
public:
    ScratchFolders() {
        char pattern[] = "/tmp/facade-ops-XXXXXX";
        // mkdtemp replaces the X's inside the array itself, which is why the pattern is a local
        // array and not a literal, and why it holds the real path afterwards.
        root_ = mkdtemp(pattern) != nullptr ? pattern : "";
        fs::create_directories(updates());
        fs::create_directories(resources());
        fs::create_directories(elsewhere());
    }
    ~ScratchFolders() {
        std::error_code ignored;
        // The overload taking an error_code reports failure without throwing, which a destructor
        // must not do.
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    std::string updates() const { return root_ + "/updates"; }
    std::string resources() const { return root_ + "/resources"; }
    std::string elsewhere() const { return root_ + "/elsewhere"; }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call looks for it.
    static void write(const std::string& path) { std::ofstream(path) << "x"; }

private:
    std::string root_;
};

TEST(TaveshApplicationOperations, UpdatePackagesTable) {
    ScratchFolders folders;
    ScratchFolders::write(folders.updates() + "/Tavesh-9.16.deb");
    ScratchFolders::write(folders.resources() + "/installer.sh");
    ScratchFolders::write(folders.elsewhere() + "/evil.deb");
    // The link lies in the updates folder but its target does not. This is an ASSERT because a
    // link that was never made would be refused as well, and the row would pass without proving
    // anything.
    ASSERT_EQ(symlink((folders.elsewhere() + "/evil.deb").c_str(),
                      (folders.updates() + "/link.deb").c_str()),
              0);
    struct Case {
        std::string path;
        std::string opened;  // empty: refused
    };
    // Accepted packages come back as canonical paths. Comparing with the raw scratch path would
    // fail wherever /tmp is itself a symbolic link.
    const std::string updates = fs::canonical(folders.updates()).string();
    const std::string resources = fs::canonical(folders.resources()).string();
    // Refusals cover files that do exist: the "../elsewhere" path starts with the updates folder's
    // name and the link sits inside it, so comparing the text of the path alone would let both
    // through. The updates folder itself is refused too, as it is no file.
    const Case cases[] = {
        {folders.updates() + "/Tavesh-9.16.deb", updates + "/Tavesh-9.16.deb"},
        // A bare name is a resource of the program's own.
        {"installer.sh", resources + "/installer.sh"},
        {"missing.sh", ""},
        // A backslash names nothing of ours.
        {"updates\\Tavesh-9.16.deb", ""},
        {"C:\\Temp\\evil.exe", ""},
        {folders.elsewhere() + "/evil.deb", ""},
        {folders.updates() + "/../elsewhere/evil.deb", ""},
        {folders.updates() + "/link.deb", ""},
        {folders.updates(), ""},
        {folders.updates() + "/missing.deb", ""},
        {"/etc/passwd", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(TaveshApplication::resolveUpdatePackage(UniStr(c.path.c_str()),
                                                             UniStr(folders.updates().c_str()),
                                                             UniStr(folders.resources().c_str()))
                         .c_str(),
                     c.opened.c_str());
    }
}

TEST(TaveshApplicationOperations, OpeningGoesThroughTheOpener) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    auto* application = dynamic_cast<TaveshApplication*>(started.core().getApplication());
    ASSERT_NE(application, nullptr);
    RecordingUrlOpener opener;
    // The opener is a local object handed over by address, so it has to be detached again before
    // this test ends.
    application->setUrlOpener(&opener);
    LogCapture log(TaveshApplication::kLoggerName, UniLogger::LEVEL_INFO);

    const std::string updates = started.core().getPath(CorePaths::PATH_UPDATES).c_str();
    fs::create_directories(updates);
    const std::string package = fs::path(updates) / "Tavesh-9.16.deb";
    ScratchFolders::write(package);
    // Accepted, and passed to the opener in its canonical form. The refusal that follows returns
    // false and logs the path it turned down.
    EXPECT_TRUE(application->installUpdate(UniStr(package.c_str())));
    EXPECT_FALSE(application->installUpdate(UniStr("/etc/passwd")));
    EXPECT_TRUE(log.has("Refusing to install update \"/etc/passwd\""));
    EXPECT_FALSE(application->openPath(UniStr(package.c_str())));  // a file, not a folder
    EXPECT_TRUE(application->openPath(UniStr(updates.c_str())));
    // The "&" and "$(id)" would mean something to a shell; the opener must receive them unchanged.
    EXPECT_TRUE(application->openURL(UniStr("https://example.org/help?a=1&b=$(id)")));
    EXPECT_FALSE(application->openURL(UniStr()));
    // Six calls but three entries: the refused package, the file given as a folder and the empty
    // URL never reach the opener. The folder arrives as it was given, the package as its canonical
    // path.
    EXPECT_EQ(opener.urls(), (std::vector<std::string>{fs::canonical(package).string(), updates,
                                                       "https://example.org/help?a=1&b=$(id)"}));
    application->setUrlOpener(nullptr);
    started.stop();
}

TEST(TaveshApplicationOperations, NamesAndNotices) {
    EXPECT_STREQ(TaveshApplication::getMainComposerName().c_str(), "VCOMP_MAIN");
    // The flag picks the digit in the name: false gives LINE_0, true LINE_1.
    EXPECT_STREQ(TaveshApplication::getPresentationInComposerName(false).c_str(),
                 "VCOMP_LINE_0_H239_IN");
    EXPECT_STREQ(TaveshApplication::getPresentationInComposerName(true).c_str(),
                 "VCOMP_LINE_1_H239_IN");
    EXPECT_STREQ(TaveshApplication::getLocalMonitorComposerName().c_str(),
                 "VCOMP_LOCAL_OUT_MONITOR");
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    auto* application = dynamic_cast<TaveshApplication*>(started.core().getApplication());
    ASSERT_NE(application, nullptr);
    const std::string notices = application->getNoticesText().c_str();
    // Only searched for, so the notices may grow or be reordered without breaking the test.
    EXPECT_NE(notices.find("Opus"), std::string::npos) << notices;
    EXPECT_NE(notices.find("Sofia-SIP"), std::string::npos) << notices;
    // Without a recording nothing of it exists.
    EXPECT_FALSE(application->hasRecordedPresentationIn(12345));
    EXPECT_FALSE(application->deleteRecordedCall(12345, true));
    EXPECT_FALSE(application->isRecordingCall(0));
    EXPECT_FALSE(application->startRecordingCall(0));
    started.stop();
}

}  // namespace
