#pragma once

#include <vector>

#include "base/object/UniRef.h"
#include "base/thread/UniMutex.h"
#include "composer/layout/VideoSourceLayoutEntry.h"
#include "devicemodel/CapturerVideo.h"

class VideoComposer;
class VideoSourceLayout;

// One named source of a composer: a video renderer that receives the
// pictures of one stream and carries the layout entry placing it.
//
// - The renderer's name is the source name; its device name says the
//   composer kind ("SW", "OSX", "OGL"); kind 3 (software) makes setLayout
//   drive the visibility, the other kinds show a source by its drawn flag
//   and placement opacity.
// - The layout entry is guarded by the composer's mutex (the composer calls
//   setLayout and reads the priority under it); the renderer's own mutex
//   guards its picture, its named source rectangles and its image source.
// - Every renderer starts invisible.
class RendererVideoVComp : public RendererVideo {
public:
    static constexpr int KIND_SOFTWARE = 3;
    static constexpr int KIND_DRAWN = 4;
    // Layout changes animate over this long.
    static constexpr int kTransitionMs = 600;

    int getPixelFormat() override;
    // Takes the format when the composer supports it; otherwise keeps the old
    // one and answers whether one had been set.
    bool setPixelFormat(int pixelFormat) override;

    virtual int getLayoutPriority();
    // Moves the entry towards `entry`; true when the priority or the
    // visibility changes (the composer must re-sort).
    virtual bool setLayout(const VideoSourceLayoutEntry& entry);

    VideoComposer* getComposer() const { return composer_; }
    // Under the composer's mutex only.
    VideoSourceLayoutEntry& getLayoutEntry() { return layout_; }
    bool isDrawn();
    void setDrawn(bool drawn);
    // Linked renderers show the picture of the root of their image-source
    // chain. Keeps a reference to the new source; null clears.
    void setImageSource(RendererVideoVComp* source);
    // The image source, shared, or null.
    UniRef<RendererVideoVComp> getImageSource();
    // The first named rectangle of that name, shared, or null.
    UniRef<VideoSourceLayout> getSourceLayout(const char* name);
    // Appends with a reference of its own; false for null.
    bool addSourceLayout(VideoSourceLayout* layout);
    // Copies into the stored rectangle of the same name, or stores a copy.
    bool setSourceLayout(const VideoSourceLayout& layout);
    void removeSourceLayout(const char* name);

protected:
    RendererVideoVComp(VideoComposer* composer, const char* name, const char* deviceName, int kind);
    // Takes and drops its mutex once, releases the image source and every
    // stored rectangle.
    ~RendererVideoVComp() override;

    UniMutex mutex_;

private:
    VideoComposer* composer_;  // not counted: the composer outlives its sources
    int pixelFormat_ = 0;
    VideoSourceLayoutEntry layout_;
    bool drawn_ = true;
    std::vector<UniRef<VideoSourceLayout>> sourceLayouts_;
    UniRef<RendererVideoVComp> imageSource_;
};
