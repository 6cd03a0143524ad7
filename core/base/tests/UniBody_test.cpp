#include "base/container/UniBody.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

namespace {

const char kCRLF[] = "\r\n";

std::string str(const UniStrAbstract& text) {
    return std::string(text.c_str(), text.length());
}

struct Part {
    std::string type;
    std::string content;
};

// Multipart text as a sender writes it: each part's delimiter line, its
// Content-Type line when it has a type, a blank line, the content and a line
// break; then the closing delimiter.
std::string buildMultipart(const std::string& boundary, const std::vector<Part>& parts) {
    std::string text;
    for (const Part& part : parts) {
        text += "--" + boundary + kCRLF;
        if (!part.type.empty()) text += "Content-Type: " + part.type + kCRLF;
        text += kCRLF + part.content + kCRLF;
    }
    return text + "--" + boundary + "--";
}

// The same text rebuilt from parts as getPart yields them: their content
// already begins with the blank line and ends with the line break.
std::string rebuildMultipart(const std::string& boundary, const std::vector<Part>& cut) {
    std::string text;
    for (const Part& part : cut) {
        text += "--" + boundary;
        if (!part.type.empty()) text += kCRLF + std::string("Content-Type: ") + part.type;
        text += part.content;
    }
    return text + "--" + boundary + "--";
}

std::vector<Part> cutParts(const UniBody& body) {
    std::vector<Part> parts;
    for (int i = 0; i < body.getPartCount(); ++i) {
        std::unique_ptr<UniBody> part(body.getPart(i));
        if (!part) break;
        parts.push_back({str(part->getContentType()), str(part->getContent())});
    }
    return parts;
}

// Captures what the body's logger writes while a test runs.
class UniBodyLog : public testing::Test {
protected:
    size_t logLines() const { return static_cast<size_t>(log_.total()); }

    LogCapture log_{"libquenbitbase.UniBody", UniLogger::LEVEL_WARN};
};

// --- value behaviour -----------------------------------------------------------------

TEST(UniBody, ConstructionCopyAndContentLength) {
    UniBody empty;
    EXPECT_EQ(empty.getContent(), "");
    EXPECT_EQ(empty.getContentType(), "");
    EXPECT_EQ(empty.getContentLengthText(), "0");

    UniBody typed("application/sdp");
    EXPECT_EQ(typed.getContentType(), "application/sdp");
    EXPECT_EQ(typed.getContent(), "");

    UniBody body("text/plain", "h\xc3\xa9llo");
    EXPECT_EQ(body.getContentLengthText(), "6");  // bytes, not characters
    UniBody fromStrings(UniStr("a/b"), UniStr("xyz"));
    UniBody mixed("a/b", UniStr("xyz"));
    EXPECT_EQ(mixed.getContent(), fromStrings.getContent());

    UniBody copy(body);
    EXPECT_EQ(copy.getContent(), body.getContent());
    copy = copy;
    EXPECT_EQ(copy.getContentType(), "text/plain");
    copy = fromStrings;
    EXPECT_EQ(copy.getContent(), "xyz");
    copy.copyFrom(typed);
    EXPECT_EQ(copy.getContentType(), "application/sdp");
    EXPECT_EQ(copy.getContent(), "");

    copy.setContent(static_cast<const char*>(nullptr));
    EXPECT_EQ(copy.getContent(), "");
    copy.setContent(UniStr("new"));
    copy.setContentType(UniStr("x/y"));
    EXPECT_EQ(copy.getContent(), "new");
    EXPECT_EQ(copy.getContentType(), "x/y");
    EXPECT_FALSE(copy.isMultipart());

    UniBody nullType(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    EXPECT_EQ(nullType.getContentType(), "");
}

// --- boundary --------------------------------------------------------------------------

struct BoundaryCase {
    const char* contentType;
    const char* delimiter;
};

class UniBodyBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(UniBodyBoundary, DelimiterFromTheContentType) {
    const UniBody body(GetParam().contentType);
    EXPECT_EQ(body.getBoundary(), GetParam().delimiter) << GetParam().contentType;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UniBodyBoundary,
    testing::Values(BoundaryCase{"multipart/mixed;boundary=\"b1\"", "--b1"},
                    BoundaryCase{"multipart/mixed;boundary=b1", "--b1"},
                    BoundaryCase{"multipart/mixed; boundary=b1 ", "--b1"},
                    // Parameters after the boundary are not part of it.
                    BoundaryCase{"multipart/mixed;boundary=b1;charset=utf-8", "--b1"},
                    BoundaryCase{"multipart/related;boundary=\"b;1\";type=\"application/sdp\"",
                                 "--b;1"},
                    BoundaryCase{"multipart/mixed", ""},
                    BoundaryCase{"multipart/mixed;boundary=", ""},
                    BoundaryCase{"multipart/mixed;boundary=\"\"", ""},
                    BoundaryCase{"multipart/mixed;boundary=\"b1", ""},  // unclosed quote
                    BoundaryCase{"multipart/mixed;Boundary=b1", ""},    // case-sensitive
                    BoundaryCase{"", ""}));

// --- cutting parts -------------------------------------------------------------------------

TEST(UniBody, SinglePartBody) {
    const UniBody body("multipart/mixed;boundary=\"b1\"",
                       "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1--");
    EXPECT_TRUE(body.isMultipart());
    EXPECT_EQ(body.getPartCount(), 1);
    std::unique_ptr<UniBody> part(body.getPart(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getContentType(), "text/plain");
    EXPECT_EQ(part->getContent(), "\r\n\r\nhello\r\n");
    EXPECT_EQ(body.getPart(1), nullptr);
    EXPECT_EQ(body.getPart(-1), nullptr);

    // Only spaces are stripped from the content's ends.
    const UniBody padded("multipart/mixed;boundary=b1", "--b1\r\n\r\n x \r\n  --b1--");
    std::unique_ptr<UniBody> paddedPart(padded.getPart(0));
    ASSERT_NE(paddedPart, nullptr);
    EXPECT_EQ(paddedPart->getContent(), "\r\n\r\n x \r\n");
}

TEST(UniBody, SplitAndBuildRoundTrip) {
    const std::vector<Part> parts = {
        {"application/sdp", "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-"},
        {"text/plain", "  spaced  "},
        {"", "untyped"},
        {"application/pidf+xml", ""},
    };
    const std::string text = buildMultipart("unique-1", parts);
    const UniBody body("multipart/mixed;boundary=unique-1", text.c_str());
    ASSERT_EQ(body.getPartCount(), 4);

    const std::vector<Part> cut = cutParts(body);
    ASSERT_EQ(cut.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(cut[i].type, parts[i].type);
        // The blank line stays in front and the line break at the end.
        EXPECT_EQ(cut[i].content, "\r\n\r\n" + parts[i].content + "\r\n");
    }
    EXPECT_EQ(rebuildMultipart("unique-1", cut), text);

    // A preamble and an epilogue are not parts.
    const std::string framed = "preamble\r\n" + text + "\r\nepilogue";
    const UniBody withFrame("multipart/mixed;boundary=unique-1", framed.c_str());
    EXPECT_EQ(withFrame.getPartCount(), 4);
    EXPECT_EQ(cutParts(withFrame).size(), 4u);
    EXPECT_EQ(cutParts(withFrame)[0].type, "application/sdp");
}

TEST(UniBody, NestedMultipartIsCutAgain) {
    const std::string inner = buildMultipart("in", {{"text/plain", "deep"}});
    const std::string outer =
        buildMultipart("out", {{"multipart/alternative;boundary=in", inner}, {"a/b", "x"}});
    const UniBody body("multipart/mixed;boundary=out", outer.c_str());
    ASSERT_EQ(body.getPartCount(), 2);
    std::unique_ptr<UniBody> part(body.getPart(0));
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->isMultipart());
    EXPECT_EQ(part->getPartCount(), 1);
    std::unique_ptr<UniBody> leaf(part->getPart(0));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->getContent(), "\r\n\r\ndeep\r\n");
}

TEST(UniBody, PartTypeComesFromThePartsOwnHeaderLines) {
    // No Content-Type line of its own: one inside its content does not count.
    const UniBody body("multipart/mixed;boundary=b", "--b\r\n\r\nContent-Type: fake/type\r\n--b--");
    std::unique_ptr<UniBody> part(body.getPart(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getContentType(), "");
    EXPECT_EQ(part->getContent(), "\r\n\r\nContent-Type: fake/type\r\n");
}

// --- malformed bodies -------------------------------------------------------------------------

TEST_F(UniBodyLog, NotMultipartOrWithoutBoundaryHasNoParts) {
    const UniBody plain("text/plain", "--b\r\n\r\nx\r\n--b--");
    EXPECT_EQ(plain.getPartCount(), 1);
    EXPECT_EQ(plain.getPart(0), nullptr);

    const UniBody noBoundary("multipart/mixed", "--b\r\n\r\nx\r\n--b--");
    EXPECT_EQ(noBoundary.getPartCount(), 1);
    EXPECT_EQ(noBoundary.getPart(0), nullptr);
    EXPECT_GE(logLines(), 1u);
}

TEST_F(UniBodyLog, DelimiterNeverOccurs) {
    const UniBody body("multipart/mixed;boundary=zz", "--b\r\n\r\nx\r\n--b--");
    EXPECT_EQ(body.getPartCount(), -1);
    EXPECT_EQ(body.getPart(0), nullptr);
    EXPECT_GE(logLines(), 2u);

    const UniBody empty("multipart/mixed;boundary=zz");
    EXPECT_EQ(empty.getPartCount(), -1);
    EXPECT_EQ(empty.getPart(0), nullptr);
}

TEST_F(UniBodyLog, TruncatedBodyLosesOnlyTheIncompletePart) {
    const std::string whole =
        buildMultipart("b", {{"text/plain", "first"}, {"text/plain", "second"}});
    const std::string cut = whole.substr(0, whole.find("second") + 3);  // "...sec"
    const UniBody body("multipart/mixed;boundary=b", cut.c_str());
    EXPECT_EQ(body.getPartCount(), 1);
    std::unique_ptr<UniBody> first(body.getPart(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getContent(), "\r\n\r\nfirst\r\n");
    EXPECT_EQ(body.getPart(1), nullptr);
    EXPECT_GE(logLines(), 1u);

    // Cut inside the only part: nothing complete at all.
    const UniBody onlyStart("multipart/mixed;boundary=b", "--b\r\nContent-Type: text/pl");
    EXPECT_EQ(onlyStart.getPartCount(), 0);
    EXPECT_EQ(onlyStart.getPart(0), nullptr);
}

TEST(UniBody, PartWithoutLineBreaksReadsOnlyInsideThePart) {
    // The Content-Type line runs into the next delimiter; no blank line.
    const UniBody body("multipart/mixed;boundary=b",
                       "--b\r\nContent-Type: text/plain--b\r\n\r\nnext\r\n--b--");
    ASSERT_EQ(body.getPartCount(), 2);
    std::unique_ptr<UniBody> broken(body.getPart(0));
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->getContentType(), "");
    EXPECT_EQ(broken->getContent(), "");
    std::unique_ptr<UniBody> next(body.getPart(1));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getContent(), "\r\n\r\nnext\r\n");
}

TEST(UniBody, DelimiterInsideContentEndsThePart) {
    const UniBody body("multipart/mixed;boundary=b", "--b\r\n\r\nsee --b here\r\n--b--");
    EXPECT_EQ(body.getPartCount(), 2);
    std::unique_ptr<UniBody> part(body.getPart(0));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getContent(), "\r\n\r\nsee");
}

TEST_F(UniBodyLog, PartCountIsBounded) {
    std::vector<Part> parts(UniBody::kMaxParts, Part{"t/p", "x"});
    const std::string atLimit = buildMultipart("b", parts);
    const UniBody full("multipart/mixed;boundary=b", atLimit.c_str());
    EXPECT_EQ(full.getPartCount(), UniBody::kMaxParts);
    std::unique_ptr<UniBody> last(full.getPart(UniBody::kMaxParts - 1));
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(logLines(), 0u);

    parts.push_back(Part{"t/p", "x"});
    const std::string beyond = buildMultipart("b", parts);
    const UniBody flood("multipart/mixed;boundary=b", beyond.c_str());
    EXPECT_EQ(flood.getPartCount(), -1);
    EXPECT_EQ(flood.getPart(UniBody::kMaxParts), nullptr);
    EXPECT_GE(logLines(), 2u);
}

TEST_F(UniBodyLog, NestingIsBounded) {
    // Multipart inside multipart, deeper than the limit, with a text leaf.
    const int levels = UniBody::kMaxNesting + 3;
    std::string text = "leaf";
    std::string type = "text/plain";
    for (int level = levels; level > 0; --level) {
        const std::string boundary = "lvl" + std::to_string(level) + "x";
        text = buildMultipart(boundary, {{type, text}});
        type = "multipart/mixed;boundary=" + boundary;
    }
    UniBody top(type.c_str(), text.c_str());

    std::unique_ptr<UniBody> current(new UniBody(top));
    int depth = 0;
    while (current->isMultipart()) {
        std::unique_ptr<UniBody> part(current->getPart(0));
        if (!part) break;
        current = std::move(part);
        ++depth;
    }
    EXPECT_EQ(depth, UniBody::kMaxNesting);
    EXPECT_TRUE(current->isMultipart());
    EXPECT_GE(logLines(), 1u);
}

}  // namespace
