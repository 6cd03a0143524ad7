#include "composer/layout/VideoSourceLayout.h"

void VideoSourceLayout::copyFrom(const VideoSourceLayout& other) {
    if (this == &other) return;
    name = other.name;
    x = other.x;
    y = other.y;
    width = other.width;
    height = other.height;
    imageWidth = other.imageWidth;
    imageHeight = other.imageHeight;
    aspect = other.aspect;
}

void VideoSourceLayout::setEdges(int left, int top, int right, int bottom, int imageW, int imageH) {
    x = left;
    y = top;
    width = right - left;
    height = bottom - top;
    imageWidth = imageW;
    imageHeight = imageH;
    aspect = width == 0 ? 0.0 : static_cast<double>(height) / static_cast<double>(width);
}

VideoSourceLayoutImp::VideoSourceLayoutImp(const UniStrAbstract& name, bool isPresentation)
    : name_(name), isPresentation_(isPresentation) {}

VideoSourceLayoutImp::VideoSourceLayoutImp(const UniStrAbstract& name, int viewLeft, int viewTop,
                                           int viewRight, int viewBottom, int dataLeft, int dataTop,
                                           int dataRight, int dataBottom, int boundsLeft,
                                           int boundsTop, int boundsRight, int boundsBottom,
                                           bool isPresentation)
    : VideoSourceLayoutImp(name, isPresentation) {
    const int imageW = boundsRight - boundsLeft;
    const int imageH = boundsBottom - boundsTop;
    setRect(UniStr(VideoSourceLayout::kView), viewLeft, viewTop, viewRight, viewBottom, imageW,
            imageH);
    setRect(UniStr(VideoSourceLayout::kData), dataLeft, dataTop, dataRight, dataBottom, imageW,
            imageH);
}

void VideoSourceLayoutImp::setRect(const UniStrAbstract& kind, int left, int top, int right,
                                   int bottom, int imageWidth, int imageHeight) {
    UniRef<VideoSourceLayout>* slot = nullptr;
    if (kind.equals(VideoSourceLayout::kData)) {
        slot = &dataLayout_;
    } else if (kind.equals(VideoSourceLayout::kView)) {
        slot = &viewLayout_;
    } else {
        return;
    }
    if (!*slot) *slot = UniRef<VideoSourceLayout>::adopt(new VideoSourceLayout(kind));
    (*slot)->setEdges(left, top, right, bottom, imageWidth, imageHeight);
    (*slot)->name = kind;
}
