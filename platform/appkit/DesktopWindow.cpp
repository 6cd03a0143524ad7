/*
 * Opens a private X display connection, picks a GLX frame-buffer configuration, and builds and
 * maps a window on the visual of that configuration. create() takes its steps in dependency order,
 * and a step that fails closes the connection if it was opened, fills the error text and returns
 * null. The object then owns window, colormap and connection until its destructor. The size,
 * position and visibility queries keep no cached state: each asks the server again.
 */
#include "DesktopWindow.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <mutex>

namespace {

// The X protocol carries window sizes in 16 bits; the server refuses more
// than this.
constexpr int kMaxWindowSide = 32767;

void setWindowError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// Xlib must be told before its first call that several threads may use it:
// the contexts of a window are made current on render threads while the
// window's creator goes on.
void enableXlibThreads() {
    // Threads that create their first windows at the same moment wait here until the one
    // XInitThreads call has returned.
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

// A failed query reads as 0, the same as an attribute that is absent, so for alpha a failure
// counts as an opaque visual.
int fbConfigAttribute(Display* display, GLXFBConfig config, int attribute) {
    int value = 0;
    return glXGetFBConfigAttrib(display, config, attribute, &value) == Success ? value : 0;
}

}  // namespace

DesktopWindow* DesktopWindow::create(int width, int height, const char* title, std::string* error) {
    // Checked before anything is opened, so this path has nothing to release: 32767 passes, 32768
    // is refused. It also keeps the later casts to unsigned from wrapping a negative size.
    if (width <= 0 || height <= 0 || width > kMaxWindowSide || height > kMaxWindowSide) {
        setWindowError(error, "window size " + std::to_string(width) + "x" +
                                  std::to_string(height) + " is out of range");
        return nullptr;
    }
    enableXlibThreads();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        // With a null argument this gives the name XOpenDisplay tried, taken from the environment,
        // so the message shows which display failed.
        const char* name = XDisplayName(nullptr);
        setWindowError(error, std::string("cannot open display \"") + (name ? name : "") + "\"");
        return nullptr;
    }
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase)) {
        XCloseDisplay(display);
        setWindowError(error, "the display has no GLX extension");
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    // Attribute and value pairs, ended by None. The colour sizes are minimums; alpha is not asked
    // for, so the chosen configuration may have none.
    const int wanted[] = {GLX_X_RENDERABLE,
                          True,
                          GLX_DRAWABLE_TYPE,
                          GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE,
                          GLX_RGBA_BIT,
                          GLX_DOUBLEBUFFER,
                          True,
                          GLX_RED_SIZE,
                          8,
                          GLX_GREEN_SIZE,
                          8,
                          GLX_BLUE_SIZE,
                          8,
                          None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    if (configs == nullptr || count == 0) {
        if (configs != nullptr) XFree(configs);
        XCloseDisplay(display);
        setWindowError(error, "no double-buffered RGB visual for GLX");
        return nullptr;
    }
    // The server's order puts the plainest match first: no extra depth or
    // multisampling that a 2-D drawing surface would pay for.
    GLXFBConfig config = configs[0];
    // Frees only the array; the configuration handle copied out of it stays valid with the
    // display.
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (visual == nullptr) {
        XCloseDisplay(display);
        setWindowError(error, "the GLX configuration has no X visual");
        return nullptr;
    }
    const Window root = RootWindow(display, screen);
    // The chosen visual may differ from the root window's, and a window needs a colormap made for
    // its own visual.
    const Colormap colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.background_pixel = 0;
    // Without an explicit border pixel the border is copied from the parent, which the server
    // refuses when the depths differ.
    attributes.border_pixel = 0;
    attributes.override_redirect = True;
    // The wait for MapNotify below depends on this mask; without it the event would never be
    // delivered and the loop would block.
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(
        display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        visual->depth, InputOutput, visual->visual,
        CWColormap | CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XFree(visual);
    if (title != nullptr) XStoreName(display, window, title);
    XMapRaised(display, window);
    // Mapping is asynchronous: the window is shown only once the server says
    // so, and a context made current before that may draw into nothing.
    XEvent event;
    // XWindowEvent flushes the pending requests and blocks; other structure events of the window
    // that arrive first are taken and dropped.
    do {
        XWindowEvent(display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    return new DesktopWindow(display, window, config, colormap,
                             fbConfigAttribute(display, config, GLX_ALPHA_SIZE));
}

DesktopWindow::DesktopWindow(Display* display, Window window, GLXFBConfig config, Colormap colormap,
                             int alphaBits)
    : display_(display),
      window_(window),
      fbConfig_(config),
      colormap_(colormap),
      alphaBits_(alphaBits) {}

// The connection goes last, since the other two calls travel over it. A GlxContext made on this
// display must be destroyed earlier, because its destructor still uses the connection.
DesktopWindow::~DesktopWindow() {
    XDestroyWindow(display_, window_);
    XFreeColormap(display_, colormap_);
    XCloseDisplay(display_);
}

// On failure the outputs are left untouched, so check the result before reading them.
bool DesktopWindow::getContentSize(int* width, int* height) const {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes)) return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

// Translates the window's own (0, 0) into root coordinates, which also holds if the window has
// been given another parent.
bool DesktopWindow::getPosition(int* x, int* y) const {
    Window child = 0;
    return XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, x, y,
                                 &child) != 0;
}

// IsViewable needs the ancestors mapped as well, not just this window; a failed query counts as
// not visible.
bool DesktopWindow::isVisible() const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) &&
           attributes.map_state == IsViewable;
}

bool DesktopWindow::hasFrame() const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) && !attributes.override_redirect;
}
