// The conference layout blob: its valid and invalid forms with the fixed
// error texts, the viewport accessors' answers and fallbacks, and the
// rectangle's text form. Every sample that is JSON is read by Python too.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "conference/ConferenceLayoutMetadata.h"
#include "testsupport/PythonJson.h"

namespace {

using Meta = ConferenceLayoutMetadata;

// Going through operator<< means each rectangle expectation also pins the text form, and a failed
// check shows all four coordinates at once.
std::string printed(const LayoutRect& rect) {
    std::ostringstream out;
    out << rect;
    return out.str();
}

// Five elements in a fixed order that the row tables rely on: a complete viewport, one with a
// partial image and a numeric id, the bare number 7, and two objects whose "self" is not a
// boolean. Reordering them shifts the indexes expected in ViewportAccessorsAndFallbacks.
const char* const kTwoViewports =
    R"({"version":3,"layout":{"boundary":{"x0":0,"y0":0,"x1":1280,"y1":720},)"
    R"("viewports":[{"self":true,"boundary":{"x0":0,"y0":0,"x1":640,"y1":360},)"
    R"("image":{"x0":10,"y0":20,"x1":630,"y1":340},)"
    R"("dataSource":{"type":"participant","id":"p1","content":"people"}},)"
    R"({"boundary":{"x0":640,"y0":0,"x1":1280,"y1":360},"image":{"x0":10},"dataSource":{"id":5}},)"
    R"(7,{"self":1},{"self":"true"}]}})";

struct BlobCase {
    const char* label;
    const char* text;
    // Being JSON and being a valid layout are separate questions: "[1,2]" is read by Python
    // without complaint and is still an invalid blob. This flag settles just whether the text goes
    // into the Python check.
    bool isJson;
    bool valid;
    const char* error;
    // -1 is the answer when the version is absent or not a number, as with "3" in quotes. A
    // readable version is kept even when the blob is invalid, so {"version":7} expects 7 next to
    // the missing layout error.
    int version;
    int viewports;
    // All zeros is the answer of an invalid blob, while -1 marks a coordinate absent from a
    // boundary that does exist: {"x1":-5} prints as [( -1,-1 )( -5,-1 )].
    const char* boundary;
};

TEST(ConferenceLayoutMetadata, ValidAndInvalidForms) {
    const BlobCase cases[] = {
        {"not JSON", "layout: none", false, false, Meta::kInvalidJsonText, -1, 0,
         "[( 0,0 )( 0,0 )]"},
        {"an array", "[1,2]", true, false, Meta::kInvalidJsonText, -1, 0, "[( 0,0 )( 0,0 )]"},
        {"a string", "\"layout\"", true, false, Meta::kInvalidJsonText, -1, 0, "[( 0,0 )( 0,0 )]"},
        {"version only", R"({"version":7})", true, false, Meta::kMissingLayoutText, 7, 0,
         "[( 0,0 )( 0,0 )]"},
        {"layout not an object", R"({"version":2,"layout":[]})", true, false,
         Meta::kMissingLayoutText, 2, 0, "[( 0,0 )( 0,0 )]"},
        {"boundary at the root",
         R"({"boundary":{"x0":0,"y0":0,"x1":1,"y1":1},"layout":{"viewports":[]}})", true, false,
         Meta::kMissingBoundaryText, -1, 0, "[( 0,0 )( 0,0 )]"},
        {"viewports as an object",
         R"({"layout":{"boundary":{"x0":0,"y0":0,"x1":1,"y1":1},"viewports":{}}})", true, false,
         Meta::kMissingViewportsText, -1, 0, "[( 0,0 )( 0,0 )]"},
        {"names compared exactly",
         R"({"Layout":{"boundary":{"x0":0,"y0":0,"x1":1,"y1":1},"viewports":[]}})", true, false,
         Meta::kMissingLayoutText, -1, 0, "[( 0,0 )( 0,0 )]"},
        {"no viewports",
         R"({"version":"3","layout":{"boundary":{"x0":0,"y0":0,"x1":1280,"y1":720},"viewports":[]}})",
         true, true, "", -1, 0, "[( 0,0 )( 1280,720 )]"},
        {"partial boundary", R"({"layout":{"boundary":{"x1":-5},"viewports":[]}})", true, true, "",
         -1, 0, "[( -1,-1 )( -5,-1 )]"},
        {"two viewports and odd elements", kTwoViewports, true, true, "", 3, 5,
         "[( 0,0 )( 1280,720 )]"},
    };
    // Gathered over the loop so that Python gets the whole table in one call after it.
    std::vector<std::string> jsonTexts;
    for (const BlobCase& row : cases) {
        if (row.isJson) jsonTexts.push_back(row.text);
        const Meta meta{UniStr(row.text)};
        EXPECT_EQ(meta.isValid(), row.valid) << row.label;
        // The empty error of the valid rows is a filler and is not compared.
        if (!row.valid) {
            EXPECT_STREQ(meta.getErrorText().c_str(), row.error) << row.label;
        }
        EXPECT_EQ(meta.getVersion(), row.version) << row.label;
        EXPECT_EQ(meta.getViewportCount(), row.viewports) << row.label;
        EXPECT_EQ(printed(meta.getBoundary()), row.boundary) << row.label;
    }
    std::string refusals;
    EXPECT_TRUE(python_json::allAccepted(jsonTexts, &refusals)) << refusals;
}

TEST(ConferenceLayoutMetadata, ViewportAccessorsAndFallbacks) {
    const Meta meta{UniStr(kTwoViewports)};
    ASSERT_TRUE(meta.isValid());
    struct Row {
        // Signed, so that -1 can be asked for; 5 is the first index past the end, since the number
        // 7 counts as an element too.
        int index;
        bool self;
        const char* boundary;
        const char* image;
        const char* type;
        const char* id;
        const char* content;
    };
    // Two fallbacks must stay distinct: an object without coordinates answers -1 for each of them,
    // whereas an element that is no object, or an index out of range, answers zeros.
    const Row rows[] = {
        {0, true, "[( 0,0 )( 640,360 )]", "[( 10,20 )( 630,340 )]", "participant", "p1", "people"},
        // No image coordinates but x0; "id" of another type.
        {1, false, "[( 640,0 )( 1280,360 )]", "[( 10,-1 )( -1,-1 )]", "", "", ""},
        // A number: no object at all.
        {2, false, "[( 0,0 )( 0,0 )]", "[( 0,0 )( 0,0 )]", "", "", ""},
        // "self" as 1 and as "true"; no rectangles.
        {3, false, "[( -1,-1 )( -1,-1 )]", "[( -1,-1 )( -1,-1 )]", "", "", ""},
        {4, false, "[( -1,-1 )( -1,-1 )]", "[( -1,-1 )( -1,-1 )]", "", "", ""},
        // Outside the array.
        {-1, false, "[( 0,0 )( 0,0 )]", "[( 0,0 )( 0,0 )]", "", "", ""},
        {5, false, "[( 0,0 )( 0,0 )]", "[( 0,0 )( 0,0 )]", "", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(meta.isSelfViewport(row.index), row.self) << row.index;
        EXPECT_EQ(printed(meta.getViewportBoundary(row.index)), row.boundary) << row.index;
        EXPECT_EQ(printed(meta.getViewportImage(row.index)), row.image) << row.index;
        // EXPECT_STREQ tells a null pointer from "", so these rows also require the accessors to
        // hand out a real empty string when the member is missing or has another type.
        EXPECT_STREQ(meta.getDataSourceType(row.index).c_str(), row.type) << row.index;
        EXPECT_STREQ(meta.getDataSourceId(row.index).c_str(), row.id) << row.index;
        EXPECT_STREQ(meta.getDataSourceContent(row.index).c_str(), row.content) << row.index;
    }
    // An invalid blob answers the fallbacks for every index.
    const Meta invalid{UniStr(R"({"version":7})")};
    // Index 0 would exist in a valid blob, so these answers come from the blob being invalid and
    // not from the range check.
    EXPECT_FALSE(invalid.isSelfViewport(0));
    EXPECT_EQ(printed(invalid.getViewportImage(0)), "[( 0,0 )( 0,0 )]");
    EXPECT_STREQ(invalid.getDataSourceId(0).c_str(), "");
}

TEST(ConferenceLayoutMetadata, RectanglePrintsWithSigns) {
    EXPECT_EQ(printed(LayoutRect{0, 0, 1280, 720}), "[( 0,0 )( 1280,720 )]");
    // Coordinates are printed in the order they are given, x0, y0, x1, y1, with their signs kept
    // and no sorting or clamping.
    EXPECT_EQ(printed(LayoutRect{-1, -20, 3, -4}), "[( -1,-20 )( 3,-4 )]");
}

}  // namespace
