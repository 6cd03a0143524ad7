// The main job's report run: alice's script gets the report's steps before
// its quit (and a script without quit is refused), a report is found in its
// folder tree, and an LZMA tar archive is listed member by member (a file
// that is no archive is not).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ReportRun.h"
#include "testsupport/ScratchFolder.h"

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReportRun, TheReportStepsComeBeforeTheQuit) {
    ScratchFolder folder;
    const std::string script = folder.write(
        "alice.txt", "# start\n{\"command\":\"makeCall\"}\n{\"appID\":1,\"command\":\"quit\"}\n");
    std::string problem;
    ASSERT_TRUE(corehostcall::writeReportScript(script, folder / "report.txt", problem)) << problem;
    const std::string text = read(folder / "report.txt");
    const size_t coroner = text.find("\"command\":\"startCoroner\"");
    const size_t started = text.find("await coronerEvent info=started within 10\n");
    const size_t next = text.find("await coronerEvent within 180\n");
    const size_t quit = text.find("\"command\":\"quit\"");
    ASSERT_NE(coroner, std::string::npos) << text;
    EXPECT_LT(text.find("makeCall"), coroner);
    EXPECT_LT(coroner, started);
    EXPECT_LT(started, next);
    EXPECT_LT(next, quit);
    EXPECT_NE(text.find(std::string("\"reportFile\":\"") + corehostcall::kReportFile + "\""),
              std::string::npos);

    const std::string noQuit = folder.write("bob.txt", "{\"command\":\"makeCall\"}\n");
    EXPECT_FALSE(corehostcall::writeReportScript(noQuit, folder / "x.txt", problem));
    EXPECT_NE(problem.find("no quit command"), std::string::npos) << problem;
}

TEST(ReportRun, AnArchiveIsFoundAndListed) {
    ScratchFolder folder;
    std::filesystem::create_directories(folder / "a/b");
    folder.write("a/b/notes.txt", "some notes\n");
    const std::string command = "cd '" + (folder / "a/b") +
                                "' && tar -cf - notes.txt | xz --format=lzma > '" +
                                (folder / "a/report.coroner") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string path = corehostcall::findFile(folder.path(), "report.coroner");
    EXPECT_EQ(path, folder / "a/report.coroner");
    EXPECT_EQ(corehostcall::findFile(folder.path(), "missing.coroner"), "");
    const corehostcall::ReportListing listing = corehostcall::listReport(path);
    ASSERT_TRUE(listing.ok) << listing.problem;
    ASSERT_EQ(listing.lines.size(), 1U);
    EXPECT_NE(listing.lines[0].find(" notes.txt"), std::string::npos) << listing.lines[0];
    // A file that is no archive: xz refuses it, and the listing says so.
    EXPECT_FALSE(corehostcall::listReport(folder / "a/b/notes.txt").ok);
}

}  // namespace
