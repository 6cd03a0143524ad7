// The screen over X11. Xlib's headers define macros with common names (None,
// Bool, Status, Success, Always): this file is compiled on its own, outside
// the library's unity batches, and no header of ours includes them.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/coregraphics/CoreGraphicsBackend.h"

namespace coregraphics {

namespace {

// A window that vanishes between listing and querying answers BadWindow;
// Xlib's default handler would end the process for it.
int ignoreX11Error(Display*, XErrorEvent*) {
    // Xlib ignores this value. The failed request still reports through its own result, so the
    // queries below test what each call returns.
    return 0;
}

// Holds one connection, one image of the root window and one crop buffer, all reused between
// grabs. The pixels handed out point into that image or buffer, so they last only until the next
// grab or the end of this object.
class X11ScreenSource : public ScreenSource {
public:
    // Takes over the connection, which the destructor closes. The extension being present only
    // allows a try at shared memory; createShmImage can still fail and turn it off.
    explicit X11ScreenSource(Display* display)
        : display_(display),
          root_(DefaultRootWindow(display)),
          pidAtom_(XInternAtom(display, "_NET_WM_PID", False)),
          useShm_(XShmQueryExtension(display) != 0) {}

    ~X11ScreenSource() override {
        // Must come before the connection closes, because detaching the shared segment is itself a
        // request to the server.
        releaseImage();
        XCloseDisplay(display_);
    }

    bool grab(uint64_t window, bool fullScreen, ScreenImage* out) override {
        if (!grabRoot()) return false;
        auto* pixels = reinterpret_cast<uint8_t*>(image_->data);
        const int stride = image_->bytes_per_line;
        // Window 0 stands for the whole screen. Blanking writes straight into the root image,
        // which the next grabRoot fills afresh.
        if (window == 0 || fullScreen) {
            blankRects(pixels, imageWidth_, imageHeight_, stride, ownWindows());
            // A full-screen image starts at the root's corner, so this clears the offset an
            // earlier window crop may have left.
            originX_ = originY_ = 0;
            *out = {imageWidth_, imageHeight_, stride, pixels};
            return true;
        }
        return cropWindow(static_cast<Window>(window), pixels, stride, out);
    }

    // Gives the pointer relative to the last image grabbed. With a crop starting at (300, 200), a
    // pointer at (350, 260) on the root becomes (50, 60). Nothing is clamped: a pointer left of or
    // above the crop gives negative values.
    bool pointerPosition(int* x, int* y) override {
        Window rootReturn, child;
        int rootX, rootY, winX, winY;
        unsigned int mask;
        if (!XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY,
                           &mask))
            return false;
        *x = rootX - originX_;
        *y = rootY - originY_;
        return true;
    }

private:
    // Leaves a fresh copy of the root in image_. False means that no image came or that its pixel
    // layout is not the one the callers copy and blank.
    bool grabRoot() {
        XWindowAttributes rootAttributes;
        if (!XGetWindowAttributes(display_, root_, &rootAttributes)) return false;
        // The shared image has a fixed size, so it is rebuilt when the root changes size as well
        // as on the first grab.
        if (image_ == nullptr || rootAttributes.width != imageWidth_ ||
            rootAttributes.height != imageHeight_) {
            releaseImage();
            imageWidth_ = rootAttributes.width;
            imageHeight_ = rootAttributes.height;
            if (useShm_ && !createShmImage(rootAttributes)) useShm_ = false;
        }
        if (useShm_) {
            // Refills the existing segment, so no pixel memory is allocated per frame.
            if (!XShmGetImage(display_, root_, image_, 0, 0, AllPlanes)) return false;
        } else {
            // XGetImage allocates a new image on each call, so the previous one has to go first.
            releaseImage();
            image_ = XGetImage(display_, root_, 0, 0, static_cast<unsigned>(imageWidth_),
                               static_cast<unsigned>(imageHeight_), AllPlanes, ZPixmap);
            if (image_ == nullptr) return false;
        }
        // Only the common 24-bit true-colour layout: blue, green, red, unused.
        return image_->bits_per_pixel == 32 && image_->red_mask == 0xFF0000 &&
               image_->blue_mask == 0xFF && image_->byte_order == LSBFirst;
    }

    // Builds the image and a segment that both this process and the server map. Each failure path
    // leaves image_ null, and grabRoot then uses XGetImage from that point on.
    bool createShmImage(const XWindowAttributes& attributes) {
        image_ = XShmCreateImage(
            display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
            &shm_, static_cast<unsigned>(imageWidth_), static_cast<unsigned>(imageHeight_));
        if (image_ == nullptr) return false;
        // The row length comes from the image, padding included, and is widened before multiplying
        // so the product is not computed in int. At 1920 by 1080 with 7680 bytes a row this asks
        // for 8294400 bytes.
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * imageHeight_,
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        // The image and the segment record share one mapping. shmat signals failure with -1 rather
        // than null, hence the comparisons below.
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        // The server writes the pixels, so it needs a writable attachment.
        shm_.readOnly = False;
        const bool attached =
            shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shm_);
        // Makes the server handle the attach request before the segment is marked for removal.
        XSync(display_, False);
        // Removed now, freed once both sides have detached.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
            // XDestroyImage would pass the data to free, but this memory came from shmat.
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        shmAttached_ = true;
        return true;
    }

    // Does nothing without an image, so it can be called at any point. The server detaches first,
    // then this process unmaps, then the image structure goes.
    void releaseImage() {
        if (image_ == nullptr) return;
        if (shmAttached_) {
            XShmDetach(display_, &shm_);
            XSync(display_, False);
            shmdt(shm_.shmaddr);
            image_->data = nullptr;
            shmAttached_ = false;
        }
        // For an image from XGetImage this frees the pixels too; for a shared one the data pointer
        // is already null.
        XDestroyImage(image_);
        image_ = nullptr;
    }

    // The process id a top-level window (or the client window a window
    // manager's frame holds) announces; 0 when none.
    unsigned long windowPid(Window window, int depth) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        unsigned long pid = 0;
        if (XGetWindowProperty(display_, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == 0 &&
            data != nullptr && items == 1 && format == 32) {
            // Xlib returns 32-bit properties as an array of long, even where long has 64 bits.
            pid = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) XFree(data);
        // A window's own answer wins. Otherwise its children are searched, one level less deep
        // each time, until one announces an id.
        if (pid != 0 || depth == 0) return pid;
        Window rootReturn, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && pid == 0; ++i)
                pid = windowPid(children[i], depth - 1);
            if (children != nullptr) XFree(children);
        }
        return pid;
    }

    // The rectangle is in root coordinates and includes the window's border.
    struct TopLevel {
        Window window;
        ScreenRect rect;
    };

    // The mapped children of the root, bottom of the stack first.
    std::vector<TopLevel> topLevels() {
        std::vector<TopLevel> list;
        Window rootReturn, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return list;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable)
                continue;
            // X reports the size without the border but the position with it: width 200 and border
            // 1 cover 202 pixels.
            list.push_back(
                {children[i],
                 {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width}});
        }
        if (children != nullptr) XFree(children);
        return list;
    }

    // Finds this process's windows by process id. A window that announces none yields 0, which
    // never equals getpid.
    std::vector<ScreenRect> ownWindows() {
        constexpr int kClientDepth = 2;  // frame, then the client window inside it
        std::vector<ScreenRect> rects;
        const auto self = static_cast<unsigned long>(getpid());
        for (const TopLevel& t : topLevels()) {
            if (windowPid(t.window, kClientDepth) == self) rects.push_back(t.rect);
        }
        return rects;
    }

    // The child of the root that holds window; 0 when it is not on this screen.
    Window topLevelOf(Window window) {
        // Each step is a separate query while the tree may be changing, so the climb is bounded.
        for (int depth = 0; depth < 64; ++depth) {
            Window rootReturn, parent, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) return 0;
            if (children != nullptr) XFree(children);
            if (parent == root_) return window;
            // Only the root has no parent, so asking for the root itself ends here.
            if (parent == 0) return 0;
            window = parent;
        }
        return 0;
    }

    // Copies the visible part of one window out of the root image, then blanks what covers it.
    bool cropWindow(Window window, const uint8_t* pixels, int stride, ScreenImage* out) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) return false;
        // Stacking is compared among children of the root, so a window inside a frame is
        // represented by that frame.
        const Window top = topLevelOf(window);
        int x = 0, y = 0;
        Window child;
        if (top == 0 || !XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child))
            return false;
        // The window's part that is on the screen.
        const int left = std::max(x, 0), topEdge = std::max(y, 0);
        const int right = std::min(x + a.width, imageWidth_),
                  bottom = std::min(y + a.height, imageHeight_);
        if (left >= right || topEdge >= bottom) return false;
        const int width = right - left, height = bottom - topEdge;
        crop_.resize(static_cast<size_t>(width) * height * 4);
        // Source rows are stride bytes apart, while the copy is packed at width * 4.
        for (int row = 0; row < height; ++row) {
            std::memcpy(crop_.data() + static_cast<size_t>(row) * width * 4,
                        pixels + static_cast<ptrdiff_t>(topEdge + row) * stride + left * 4,
                        static_cast<size_t>(width) * 4);
        }
        // Every window stacked above the shared one is left out.
        std::vector<ScreenRect> above;
        bool seen = false;
        for (const TopLevel& t : topLevels()) {
            // The list runs bottom to top, so whatever follows the shared window's top level lies
            // above it. Testing before setting seen keeps that window itself out. Positions become
            // relative to the crop and may be negative.
            if (seen)
                above.push_back({t.rect.x - left, t.rect.y - topEdge, t.rect.width, t.rect.height});
            if (t.window == top) seen = true;
        }
        blankRects(crop_.data(), width, height, width * 4, above);
        originX_ = left;
        originY_ = topEdge;
        *out = {width, height, width * 4, crop_.data()};
        return true;
    }

    Display* display_;
    Window root_;
    Atom pidAtom_;
    // Once cleared it stays so for the life of the object.
    bool useShm_;
    bool shmAttached_ = false;
    // The shared image keeps a pointer to this record, so it must live as long as the image.
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    int imageWidth_ = 0, imageHeight_ = 0;
    // Root position of the last image handed out, which pointerPosition subtracts.
    int originX_ = 0, originY_ = 0;
    std::vector<uint8_t> crop_;
};

class X11Backend : public Backend {
public:
    std::unique_ptr<ScreenSource> openScreen(std::string* error) override {
        // The error handler belongs to the whole process, not to one connection, so installing it
        // once is enough.
        static std::once_flag handlerInstalled;
        std::call_once(handlerInstalled, [] { XSetErrorHandler(ignoreX11Error); });
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            // A null argument made XOpenDisplay read DISPLAY, so the message names that value or
            // says it is unset.
            const char* name = getenv("DISPLAY");
            *error = std::string("cannot open the X display ") +
                     (name != nullptr ? name : "(DISPLAY is not set)");
            return nullptr;
        }
        return std::make_unique<X11ScreenSource>(display);
    }
};

}  // namespace

std::unique_ptr<Backend> createX11Backend() {
    return std::make_unique<X11Backend>();
}

}  // namespace coregraphics
