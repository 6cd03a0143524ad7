#pragma once

#include <X11/Xlib.h>

#include <string>

// The GLX handles, declared as <GL/glx.h> does: the header brings <GL/gl.h>,
// which must follow GLEW's header in the files of the drawing code.
typedef struct __GLXFBConfigRec* GLXFBConfig;
typedef struct __GLXcontextRec* GLXContext;

// A rendering context for one X11 window, made over GLX: a compatibility
// context (the drawing code is fixed-function OpenGL with ARB assembly
// programs), created with glXCreateContextAttribsARB when the server offers
// it and with glXCreateNewContext otherwise.
//
// Errors are kept as a text that lastError() answers until the next failing
// call of the same context: X protocol errors are caught around each call, so
// a refused request fails the call instead of ending the process through
// Xlib's default handler.
class GlxContext {
public:
    // A context for the window drawn with the configuration, or null with
    // the reason in *error (when given).
    static GlxContext* create(Display* display, Window window, GLXFBConfig config, int alphaBits,
                              std::string* error);
    ~GlxContext();
    GlxContext(const GlxContext&) = delete;
    GlxContext& operator=(const GlxContext&) = delete;

    // Makes the context current in the calling thread on its window.
    bool makeCurrent();
    // Leaves the calling thread without a current context on this display.
    bool clearCurrent();
    // Whether this context is the calling thread's current one.
    bool isCurrent() const;
    bool swapBuffers();
    // Brings the drawable up to date after the window changed size: GLX
    // follows the window by itself once the server has handled the resize,
    // so this waits for the server.
    bool update();
    // Whether the surface may show what lies behind where its alpha is below
    // one: only a visual with alpha bits can, so asking for a transparent
    // surface on an opaque visual fails.
    bool setOpacity(bool opaque);
    bool isOpaque() const { return opaque_; }

    // Whether the interval can be set: GLX_EXT_swap_control or
    // GLX_MESA_swap_control is offered.
    bool enableSwapControl();
    // The swap interval in effect, -1 when it cannot be read.
    int getSwapInterval();
    bool setSwapInterval(int interval);

    // The text of the last failure, empty when none.
    std::string lastError() const { return lastError_; }

private:
    GlxContext(Display* display, Window window, GLXContext context, int alphaBits);
    void fail(const std::string& text) { lastError_ = text; }

    Display* display_;
    Window window_;
    GLXContext context_;
    int alphaBits_;
    bool opaque_ = true;
    std::string lastError_;
};
