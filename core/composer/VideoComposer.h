#pragma once

#include <cstdint>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "composer/ComposedFrame.h"

class RendererVideoVComp;
class UniColor;
class VideoComposerLayout;

// A composer mixes named video sources into one picture. Every source is a
// renderer (RendererVideoVComp) that receives the frames of one stream and
// carries the layout entry saying where, how large and in which order the
// composer shows it. The kinds that make pictures derive from this class: the
// software composer (one I420 frame for a line's encoder) and the
// pass-through composer (keeps each source's last image for the desktop view).
//
// Threads and locks:
// - `mutex_` (recursive) guards the source list, the draw order, every
//   source's layout entry and the subclass's output. Every operation takes it.
// - composeFrame answers a ComposedFrame that holds `mutex_` for as long as
//   it lives (also when it holds no picture): the caller reads the frame and
//   lets it go. lock()/unlock() exist for scoped guards only.
// - Lock order: composer mutex, then a renderer's mutex, then an image's own
//   lock; never the reverse.
// - Getters answer UniRef holders (the reference goes with the holder); a
//   source may be removed while another thread still holds it.
class VideoComposer : public virtual ReferencedObject {
public:
    enum Type : int { TYPE_SOFTWARE = 1, TYPE_OPENGL = 2, TYPE_DIRECT3D = 4 };

    // "Software", "OpenGL", "Direct3D"; "[Unknown]" for any other value.
    static const char* getTypeName(int type);

    virtual bool isAvailable() = 0;
    // Stores each corner's colour as r/255, g/255, b/255.
    virtual void setColors(const UniColor& topLeft, const UniColor& topRight,
                           const UniColor& bottomLeft, const UniColor& bottomRight);
    // A new source named `name` at the end of the list, shared with the
    // caller. Null when the subclass makes no renderer.
    virtual UniRef<RendererVideoVComp> addSource(const char* name);
    // The first source of that name / at that index, shared, or null.
    virtual UniRef<RendererVideoVComp> getSource(const char* name);
    virtual UniRef<RendererVideoVComp> getSource(int index);
    // Removes every occurrence of the first source of that name.
    virtual bool removeSource(const char* name);
    // Removes every occurrence of the renderer (the caller's own reference,
    // if it holds one, stays its own). True for any renderer, listed or not;
    // null changes nothing.
    virtual bool removeSource(RendererVideoVComp* renderer);
    // Draw order: ascending priority, equal priorities in list order.
    virtual void sortSources();
    // The output picture, with the mutex held while the answer lives.
    ComposedFrame composeFrame();
    // composeFrame with an I420 frame handed over in `destination` (room for
    // a whole frame, as a frame producer's caller gives): the answer's data
    // is destination then, else what composeFrame answers. A composer that
    // draws in memory draws a new frame straight there and saves a copy of
    // every frame.
    ComposedFrame composeFrameInto(uint8_t* destination);
    // The mutex for a scoped guard (std::lock_guard<VideoComposer>) of a
    // renderer that edits its layout entry; never left held.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    virtual void setScalingMode(int mode) { (void)mode; }
    virtual bool setWindowVisible(bool visible) {
        (void)visible;
        return false;
    }
    virtual void* getNativeWindow() { return nullptr; }
    virtual bool setOutputSize(int width, int height) = 0;
    virtual void resetOutput() = 0;
    // One entry per source (list order) with its name and layout values.
    virtual bool getLayout(VideoComposerLayout& out);
    // Every source with an entry of its name takes that entry (others keep
    // theirs); re-sorts when a priority or a visibility changed. True.
    virtual bool setLayout(const VideoComposerLayout& layout);
    // Makes sure the source exists (true when it had to be added) and, for a
    // width above 0, gives it that box (VideoSourceLayoutEntry::setRect).
    virtual bool setSourceRect(const char* name, double x, double y, double width, double height);

    int getNumSources();
    const UniStr& getName() const { return name_; }
    int getType() const { return type_; }
    int getSupportedPixelFormats() const { return supportedPixelFormats_; }
    // Corner c (0 top left, 1 top right, 2 bottom left, 3 bottom right),
    // component k (0 red, 1 green, 2 blue), in [0, 1].
    float getCornerColour(int c, int k);

protected:
    VideoComposer(int type, const char* name, int supportedPixelFormats);
    // Takes and drops the mutex once (a thread inside a locked section ends
    // first), then releases every source.
    ~VideoComposer() override;

    // The subclass's renderer named `name` with this composer as its composer
    // (its first reference, handed over).
    virtual RendererVideoVComp* createRenderer(const char* name) = 0;
    // Under the mutex: draws the output and answers it (null: nothing).
    virtual const uint8_t* drawFrame(int& width, int& height, int& pixelFormat) = 0;
    // Under the mutex: drawFrame, with an I420 frame copied into destination
    // (non-null), which is answered then.
    virtual const uint8_t* drawFrameInto(uint8_t* destination, int& width, int& height,
                                         int& pixelFormat);
    // Called under the mutex whenever the draw order was rebuilt.
    virtual void onSourcesSorted() {}

    // Removes every occurrence (their references go with them).
    void removeAllOccurrences(RendererVideoVComp* renderer);

    UniMutex mutex_;
    std::vector<UniRef<RendererVideoVComp>> sources_;
    std::vector<RendererVideoVComp*> drawOrder_;  // the same, not counted

private:
    const int type_;
    const UniStr name_;
    const int supportedPixelFormats_;
    float cornerColours_[4][3] = {};
};
