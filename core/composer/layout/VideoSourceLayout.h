#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

// A named rectangle inside a picture of imageWidth x imageHeight: "SRC_DATA"
// is the part of a source picture that holds the wanted content, "SRC_VIEW"
// the part of the view that shows it.
class VideoSourceLayout : public ReferencedObject {
public:
    static constexpr const char* kData = "SRC_DATA";
    static constexpr const char* kView = "SRC_VIEW";

    VideoSourceLayout() = default;
    explicit VideoSourceLayout(const UniStrAbstract& name) : name(name) {}

    // Rectangle, image size, aspect and name of other.
    void copyFrom(const VideoSourceLayout& other);
    // The rectangle from its edges; aspect = height / width (0 for width 0).
    void setEdges(int left, int top, int right, int bottom, int imageW, int imageH);

    UniStr name;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    double aspect = 0;
};

// One participant's region of a composite conference picture: where its
// content lies in the received picture (data) and where the view shows it.
class VideoSourceLayoutImp : public ReferencedObject {
public:
    VideoSourceLayoutImp(const UniStrAbstract& name, bool isPresentation);
    // Both rectangles at once, each as left, top, right, bottom, in a picture
    // whose bounds give the image size.
    VideoSourceLayoutImp(const UniStrAbstract& name, int viewLeft, int viewTop, int viewRight,
                         int viewBottom, int dataLeft, int dataTop, int dataRight, int dataBottom,
                         int boundsLeft, int boundsTop, int boundsRight, int boundsBottom,
                         bool isPresentation);

    // kind "SRC_DATA" or "SRC_VIEW" (any other kind is ignored): creates that
    // layout when missing and sets its rectangle.
    void setRect(const UniStrAbstract& kind, int left, int top, int right, int bottom,
                 int imageWidth, int imageHeight);

    // The layouts themselves (no new reference), null until set.
    VideoSourceLayout* getDataLayout() const { return dataLayout_.get(); }
    VideoSourceLayout* getViewLayout() const { return viewLayout_.get(); }
    bool isPresentation() const { return isPresentation_; }
    const UniStr& getName() const { return name_; }

private:
    UniStr name_;
    bool isPresentation_;
    UniRef<VideoSourceLayout> dataLayout_;
    UniRef<VideoSourceLayout> viewLayout_;
};
