#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "composer/layout/VideoComposerLayout.h"
#include "composer/layout/VideoSourceLayoutEntry.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"

namespace {

using Entry = VideoSourceLayoutEntry;

VideoComposerLayout layoutWith(std::initializer_list<const char*> names) {
    VideoComposerLayout layout("test");
    for (const char* name : names) layout.addSource(UniStr(name));
    return layout;
}

Entry entryOf(const VideoComposerLayout& layout, const char* name) {
    Entry e;
    EXPECT_TRUE(layout.getSource(UniStr(name), e)) << name;
    return e;
}

// The reader's grammar, one case a row: the text, the entries the layout
// holds, the count expected and what entry "A" (and "B") hold afterwards.
struct GrammarCase {
    const char* text;
    int changed;
    double ax;
    double ay;
    bool aEnabled;
    uint32_t aFlags;
    uint32_t aGiven;
    double by;
};

constexpr uint32_t kKeep = Entry::KEEP_ASPECT_RATIO;

const GrammarCase kGrammar[] = {
    // one value changes, the rest stays
    {"A = { x = 0.5 }", 1, 0.5, 0, true, kKeep, 0, 0},
    // a bad alignment fails the block: nothing changes
    {"A = { x = 0.5, halign = middle }", 0, 0, 0, true, kKeep, 0, 0},
    // "#" keys are comments
    {"A = { #x = 7, y = 0.1 }", 1, 0, 0.1, true, kKeep, 0, 0},
    // booleans of "enabled" ignore case; options must be exactly "true"
    {"A = { enabled = FALSE }", 1, 0, 0, false, kKeep, 0, 0},
    {"A = { enabled = 1, border = TRUE }", 1, 0, 0, true, kKeep, Entry::BORDER, 0},
    {"A = { border = true, crop_y = yes }", 1, 0, 0, true, kKeep | Entry::BORDER,
     Entry::BORDER | Entry::CROP_Y, 0},
    // an empty value, an empty key or an unknown key fail the block
    {"A = { x = }", 0, 0, 0, true, kKeep, 0, 0},
    {"A = { = 3 }", 0, 0, 0, true, kKeep, 0, 0},
    {"A = { x = 0.3, colour = red }", 0, 0, 0, true, kKeep, 0, 0},
    // the last block first; trailing text without "}" is ignored
    {"A = { x = 0.1 } B = { y = 0.2 } garbage", 2, 0.1, 0, true, kKeep, 0, 0.2},
    {"A = { x = 0.1 } A = { x = 0.2 }", 2, 0.1, 0, true, kKeep, 0, 0},
    // a failing block leaves the others
    {"A = { x = 0.4 } B = { y = 0.3, halign = up }", 1, 0.4, 0, true, kKeep, 0, 0},
    // unknown names are ignored
    {"C = { x = 0.9 } A = { y = 0.25 }", 1, 0, 0.25, true, kKeep, 0, 0},
    // alignment keys set their bits and mark them given
    {"A = { halign = right, valign = bottom }", 1, 0, 0, true,
     kKeep | Entry::HALIGN_RIGHT | Entry::VALIGN_BOTTOM, Entry::HALIGN_MASK | Entry::VALIGN_MASK,
     0},
    {"A = { halign = center, valign = center, keep_aspect_ratio = false }", 1, 0, 0, true,
     Entry::HALIGN_CENTER | Entry::VALIGN_CENTER, Entry::HALIGN_MASK | Entry::VALIGN_MASK | kKeep,
     0},
    // blanks, tabs and line ends around everything; an empty piece is skipped
    {"\n\tA\t=\r\n{ x\t= 0.75 , ,\n y = 0.5 }\n", 1, 0.75, 0.5, true, kKeep, 0, 0},
    // no "}", or a "}" opening the text: nothing
    {"A = { x = 0.5", 0, 0, 0, true, kKeep, 0, 0},
    {"}A = { x = 0.5 }", 0, 0, 0, true, kKeep, 0, 0},
    // a "}" opening what follows a block ends the list there
    {"A = { x = 0.5 } } B = { y = 0.5 }", 1, 0.5, 0, true, kKeep, 0, 0},
    // a block without "{" after its name fails
    {"A = x = 0.5 }", 0, 0, 0, true, kKeep, 0, 0},
};

TEST(VideoComposerLayout, ReadsTheGrammarAsATable) {
    for (const GrammarCase& c : kGrammar) {
        SCOPED_TRACE(c.text);
        VideoComposerLayout layout = layoutWith({"A", "B"});
        EXPECT_EQ(layout.setFromString(c.text, nullptr), c.changed);
        const Entry a = entryOf(layout, "A");
        EXPECT_DOUBLE_EQ(a.x, c.ax);
        EXPECT_DOUBLE_EQ(a.y, c.ay);
        EXPECT_EQ(a.enabled, c.aEnabled);
        EXPECT_EQ(a.flags, c.aFlags);
        EXPECT_EQ(a.given, c.aGiven);
        EXPECT_DOUBLE_EQ(entryOf(layout, "B").y, c.by);
        EXPECT_EQ(layout.getNumSources(), 2);
    }
}

TEST(VideoComposerLayout, TextNeverAddsEntries) {
    VideoComposerLayout layout;
    EXPECT_EQ(layout.setFromString("A = { x = 0.5 }", nullptr), 0);
    EXPECT_EQ(layout.getNumSources(), 0);
}

TEST(VideoComposerLayout, TheFirstFailingBlockIsLoggedFromItsFirstBadPiece) {
    CapturingLogger log;
    VideoComposerLayout layout = layoutWith({"A"});
    EXPECT_EQ(layout.setFromString("A = { x = 0.5, halign = middle, y = 0.2 } A = { bogus = 1 }",
                                   log.logger()),
              0);
    const std::vector<std::string> lines = log.lines();
    // Only the first block logs (the later one is read without the logger),
    // from its failing piece on.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "VideoComposerLayout::setFromString: token name=\"halign\", value=\"middle\"");
    EXPECT_EQ(lines[1], "VideoComposerLayout::setFromString: token name=\"y\", value=\"0.2\"");
}

TEST(VideoComposerLayout, ReadingKeepsHideWhenSettled) {
    VideoComposerLayout layout;
    Entry values;
    values.hideWhenSettled = true;
    layout.addSource(UniStr("A"), values);
    EXPECT_EQ(layout.setFromString("A = { enabled = true, priority = 4 }", nullptr), 1);
    const Entry a = entryOf(layout, "A");
    EXPECT_TRUE(a.hideWhenSettled);
    EXPECT_EQ(a.priority, 4);
}

TEST(VideoComposerLayout, PrintsADefaultEntryAsGiven) {
    VideoComposerLayout layout = layoutWith({"S"});
    EXPECT_EQ(
        std::string(layout.toString().c_str()),
        "S = { enabled=true, priority=0, x=0.000000, y=0.000000, scale=1.000000, scaleY=0.000000, "
        "#halign=left, #valign=top, #keep_aspect_ratio=true, #crop_x=false, #crop_y=false, "
        "#ignore_if_invalid=false, #border=false, #mouse_selectable=false, "
        "#mouse_move_to_top=false, "
        "#mouse_draggable=false, #ignore_hconstraints=false, #ignore_vconstraints=false }\n");
}

// A locale that writes decimal commas (its numeric part only, compiled by
// glibc's localedef into a scratch folder), set for LC_NUMERIC while it lives.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        folder_.write(
            "comma.def",
            "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        const std::string command = "localedef -c -i " + (folder_ / "comma.def") +
                                    " -f ANSI_X3.4-1968 " + (folder_ / "comma") +
                                    " >/dev/null 2>&1";
        // Exit status 1: made, with warnings about the categories left out.
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return;
        setenv("LOCPATH", folder_.path().c_str(), 1);
        old_ = std::setlocale(LC_NUMERIC, nullptr);
        active_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~DecimalCommaLocale() {
        if (active_) std::setlocale(LC_NUMERIC, old_.c_str());
        unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    ScratchFolder folder_;
    std::string old_;
    bool active_ = false;
};

// Print then read: every value comes back, also in a process whose locale
// writes decimal commas.
TEST(VideoComposerLayout, PrintedTextReadsBackToTheSameValues) {
    DecimalCommaLocale comma;
    ASSERT_TRUE(comma.active()) << "localedef could not make the decimal-comma locale";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%f", 0.5);
    ASSERT_STREQ(probe, "0,500000");

    VideoComposerLayout source("from");
    Entry a;
    a.x = 0.125;
    a.y = 0.5;
    a.scale = 0.375;
    a.scaleY = 0.25;
    a.priority = -7;
    a.enabled = false;
    a.flags = Entry::HALIGN_RIGHT | Entry::VALIGN_CENTER | Entry::CROP_X | Entry::MOUSE_DRAGGABLE;
    a.given = Entry::HALIGN_MASK | Entry::VALIGN_MASK | Entry::CROP_X | Entry::KEEP_ASPECT_RATIO;
    source.addSource(UniStr("A"), a);
    Entry b;
    b.flags = 0x3FFF & ~Entry::HALIGN_MASK & ~Entry::VALIGN_BOTTOM;
    b.given = 0x3FFF;
    source.addSource(UniStr("B"), b);
    const UniStr text = source.toString();
    EXPECT_NE(std::string(text.c_str()).find("x=0.125000"), std::string::npos) << text.c_str();

    VideoComposerLayout copy = layoutWith({"A", "B"});
    // Bits never given are printed as comments and keep the reader's values:
    // start the reader's entry with them so that the whole record must match.
    Entry start;
    start.flags = a.flags;
    copy.setSource(UniStr("A"), start);
    EXPECT_EQ(copy.setFromString(text, nullptr), 2);

    const Entry ra = entryOf(copy, "A");
    EXPECT_DOUBLE_EQ(ra.x, a.x);
    EXPECT_DOUBLE_EQ(ra.y, a.y);
    EXPECT_DOUBLE_EQ(ra.scale, a.scale);
    EXPECT_DOUBLE_EQ(ra.scaleY, a.scaleY);
    EXPECT_EQ(ra.priority, a.priority);
    EXPECT_EQ(ra.enabled, a.enabled);
    EXPECT_EQ(ra.flags, a.flags);
    EXPECT_EQ(ra.given, a.given);
    const Entry rb = entryOf(copy, "B");
    EXPECT_EQ(rb.flags, b.flags);
    EXPECT_EQ(rb.given, b.given);
    EXPECT_STREQ(copy.toString().c_str(), text.c_str());
}

TEST(VideoComposerLayout, ListOperations) {
    VideoComposerLayout layout = layoutWith({"A", "B"});
    EXPECT_FALSE(layout.addSource(UniStr("A")));
    EXPECT_EQ(layout.indexOf(UniStr("B")), 1);
    EXPECT_EQ(layout.indexOf(UniStr("b")), -1);
    UniStr name;
    Entry e;
    EXPECT_TRUE(layout.getSource(1, name, e));
    EXPECT_STREQ(name.c_str(), "B");
    EXPECT_FALSE(layout.getSource(2, name, e));
    EXPECT_FALSE(layout.getSource(-1, name, e));
    e.x = 0.3;
    EXPECT_TRUE(layout.setSource(UniStr("B"), e));
    EXPECT_FALSE(layout.setSource(UniStr("Z"), e));
    EXPECT_TRUE(layout.removeSource(UniStr("A")));
    EXPECT_FALSE(layout.contains(UniStr("A")));
    EXPECT_DOUBLE_EQ(entryOf(layout, "B").x, 0.3);
}

}  // namespace
