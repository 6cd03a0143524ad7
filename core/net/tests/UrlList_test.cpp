#include "net/uri/UrlList.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/ScratchFolder.h"

namespace {

TEST(UrlList, HoldsCopiesInOrder) {
    UrlList list;
    Url url("http://a/x");
    EXPECT_TRUE(list.add(url));
    url.setPath("/changed");
    EXPECT_TRUE(list.addText("https://b/y"));
    EXPECT_TRUE(list.addText(nullptr));
    ASSERT_EQ(list.size(), 3);
    EXPECT_STREQ(list.getAt(0).c_str(), "http://a:80/x");
    EXPECT_STREQ(list.get(1)->c_str(), "https://b:443/y");
    EXPECT_STREQ(list.getAt(2).c_str(), "://127.0.0.1:80");  // a copy of the empty URL
    EXPECT_STREQ(list.getAt(3).c_str(), "://:80");
    EXPECT_STREQ(list.getAt(-1).c_str(), "://:80");
    EXPECT_EQ(list.get(3), nullptr);
}

TEST(UrlList, CopiesAndAssignmentsAreDeep) {
    UrlList list;
    for (int i = 0; i < 5; ++i) list.addText(("http://h" + std::to_string(i) + "/").c_str());
    UrlList copy(list);
    UrlList assigned;
    assigned.addText("http://old/");
    assigned = list;
    assigned = assigned;
    list.addQueryStringToAll("a=1");
    EXPECT_STREQ(copy.join(" ").c_str(),
                 "http://h0:80 http://h1:80 http://h2:80 http://h3:80 http://h4:80");
    EXPECT_STREQ(assigned.join(UniStr(",")).c_str(),
                 "http://h0:80,http://h1:80,http://h2:80,http://h3:80,http://h4:80");
    EXPECT_STREQ(list.getAt(4).c_str(), "http://h4:80?a=1");
}

TEST(UrlList, AddsQueryParametersToAll) {
    UrlList list;
    list.addText("http://a/");
    list.addText("http://b/?x=1");
    EXPECT_TRUE(list.addQueryParameterToAll("n", "a b", true));
    EXPECT_TRUE(list.addQueryParameterToAll(UniStr("m"), UniStr("/"), false));
    EXPECT_STREQ(list.toString().c_str(), "http://a:80?n=a+b&m=/\nhttp://b:80?x=1&n=a+b&m=/\n");
    EXPECT_STREQ(UrlList().toString().c_str(), "");
    EXPECT_STREQ(UrlList().join(", ").c_str(), "");
}

TEST(UrlList, LoadsOneUrlPerLineOfAFile) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string path =
        folder.write("urls.txt", "http://a/x\n\nhttp://b/y\r\nhttp://c/z\rignored\nhttp://d/w");
    UrlList list;
    list.addText("http://first/");
    EXPECT_EQ(list.loadFromFile(path.c_str()), 5);
    ASSERT_EQ(list.size(), 6);
    EXPECT_STREQ(list.getAt(1).c_str(), "http://a:80/x");
    EXPECT_FALSE(list.get(2)->isValid());  // the empty line
    EXPECT_STREQ(list.getAt(3).c_str(), "http://b:80/y");
    EXPECT_STREQ(list.getAt(4).c_str(), "http://c:80/z");
    EXPECT_STREQ(list.getAt(5).c_str(), "http://d:80/w");
    EXPECT_EQ(list.loadFromFile((folder / "missing").c_str()), -1);
    EXPECT_EQ(list.loadFromFile(nullptr), -1);
}

TEST(UrlList, LongLinesAreReadInPiecesAndHugeFilesAreCut) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    UrlList list;
    const std::string line = "http://h/" + std::string(3000, 'p') + "\n";
    EXPECT_EQ(list.loadFromFile(folder.write("long.txt", line).c_str()), 2);
    // The first 2047 bytes hold a path too long to parse; the rest has no scheme.
    EXPECT_TRUE(list.get(0)->isRefused());
    EXPECT_EQ(std::string(list.get(1)->getPath()), std::string(3000 - 2038, 'p'));

    std::string many;
    for (int i = 0; i < UrlList::MAX_FILE_LINES + 5; ++i) many += "h/x\n";
    UrlList big;
    EXPECT_EQ(big.loadFromFile(folder.write("many.txt", many).c_str()), UrlList::MAX_FILE_LINES);
    EXPECT_EQ(big.size(), UrlList::MAX_FILE_LINES);
}

}  // namespace
