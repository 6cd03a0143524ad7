#pragma once

#include <cstdint>
#include <ostream>

#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"

// One rectangle of a conference layout: two corners in the layout's own
// integer coordinates. A coordinate the blob does not give as a number is -1.
struct LayoutRect {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    friend bool operator==(const LayoutRect& a, const LayoutRect& b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    }
};

// "[( x0,y0 )( x1,y1 )]", e.g. [( 0,0 )( 1280,720 )].
std::ostream& operator<<(std::ostream& out, const LayoutRect& rect);

// The layout blob of a conference call: the JSON text the service sends
// inside the received video to say how its composed picture is laid out.
//
//   {"version": 3,
//    "layout": {"boundary": {"x0": 0, "y0": 0, "x1": 1280, "y1": 720},
//               "viewports": [{"self": true,
//                              "boundary": {rectangle}, "image": {rectangle},
//                              "dataSource": {"type": "...", "id": "...", "content": "..."}},
//                             ...]}}
//
// "layout", its "boundary" (an object) and its "viewports" (an array) are
// required; everything else may be missing. Member names are compared
// exactly. The constructor parses the text once and keeps copies of what it
// read; the first failed check leaves the object invalid with one of the
// fixed texts below. Nothing here logs or throws: every accessor has an
// answer for an invalid blob and for an index that names no viewport object
// (rectangles 0, 0, 0, 0, texts empty, self false).
//
// A plain value: no lock, one reader at a time or copies.
class ConferenceLayoutMetadata {
public:
    static constexpr const char* kInvalidJsonText = "Invalid JSON blob presented to constructor.";
    static constexpr const char* kMissingLayoutText = "Missing key/object for 'layout'.";
    static constexpr const char* kMissingBoundaryText = "Missing key/object for 'boundary'.";
    static constexpr const char* kMissingViewportsText =
        "Missing key/array for 'layout->viewports'.";

    explicit ConferenceLayoutMetadata(const UniStrAbstract& text);

    bool isValid() const { return valid_; }
    // The root's "version" (-1 when absent or not a number), read before the
    // structural checks, so it is there for an invalid layout too.
    int32_t getVersion() const { return version_; }
    const UniStr& getErrorText() const { return errorText_; }
    const UniStr& getText() const { return text_; }

    LayoutRect getBoundary() const;
    int getViewportCount() const;
    bool isSelfViewport(int index) const;
    LayoutRect getViewportBoundary(int index) const;
    LayoutRect getViewportImage(int index) const;
    UniStr getDataSourceType(int index) const;
    UniStr getDataSourceId(int index) const;
    UniStr getDataSourceContent(int index) const;

private:
    // The viewport object at index, or null (invalid layout, no such element,
    // or an element that is no object).
    const JSON_object* viewportAt(int index) const;
    LayoutRect viewportRect(int index, const char* member) const;
    UniStr dataSourceText(int index, const char* member) const;

    UniStr text_;
    bool valid_ = false;
    int32_t version_ = -1;
    UniStr errorText_;
    JSON_object root_;
    JSON_object boundary_;
    JSON_object layout_;
    JSON_array viewports_;
};
