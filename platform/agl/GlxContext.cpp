#include "GlxContext.h"

#include <GL/glx.h>

#include <cstring>
#include <mutex>

namespace {

// Xlib's error handler is one per process: the trap holds this lock while
// its handler is installed, so that two trapped calls never restore each
// other's handler.
std::mutex& xErrorTrapMutex() {
    static std::mutex mutex;
    return mutex;
}
int g_trappedError = 0;
char g_trappedErrorText[160];

int recordXError(Display* display, XErrorEvent* event) {
    if (g_trappedError == 0) {
        g_trappedError = event->error_code;
        XGetErrorText(display, event->error_code, g_trappedErrorText, sizeof g_trappedErrorText);
    }
    return 0;
}

// Catches the X errors of the requests made while it lives. finish() waits
// for the server to have handled them and answers the first error's text
// (empty when none).
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : display_(display), guard_(xErrorTrapMutex()) {
        XSync(display_, False);
        g_trappedError = 0;
        g_trappedErrorText[0] = 0;
        previous_ = XSetErrorHandler(recordXError);
    }
    ~XErrorTrap() { finish(); }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    std::string finish() {
        if (!finished_) {
            XSync(display_, False);
            XSetErrorHandler(previous_);
            finished_ = true;
        }
        return g_trappedError != 0 ? std::string(g_trappedErrorText) : std::string();
    }

private:
    Display* display_;
    std::lock_guard<std::mutex> guard_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    bool finished_ = false;
};

bool listHasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const size_t length = strlen(name);
    for (const char* at = strstr(list, name); at != nullptr; at = strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        if (starts && (at[length] == ' ' || at[length] == 0)) return true;
    }
    return false;
}

// The screen's list leaves out what only direct rendering can do (swap
// control among it) until a direct context has been made, so the client's
// list counts as well: our contexts ask for direct rendering, and where a
// server gives an indirect one the interval read back tells the caller.
bool glxHasExtension(Display* display, const char* name) {
    return listHasExtension(glXQueryExtensionsString(display, DefaultScreen(display)), name) ||
           listHasExtension(glXGetClientString(display, GLX_EXTENSIONS), name);
}

template <typename Function>
Function glxEntry(const char* name) {
    return reinterpret_cast<Function>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
using SwapIntervalMesa = int (*)(unsigned);
using GetSwapIntervalMesa = int (*)();

// The attributes of glXCreateContextAttribsARB (GLX_ARB_create_context and
// its profile extension), by value: the server's headers may predate them.
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextProfileMask = 0x9126;
constexpr int kCompatibilityProfileBit = 0x2;
constexpr int kSwapIntervalQuery = 0x20F1;  // GLX_SWAP_INTERVAL_EXT

}  // namespace

GlxContext* GlxContext::create(Display* display, Window window, GLXFBConfig config, int alphaBits,
                               std::string* error) {
    XErrorTrap trap(display);
    GLXContext context = nullptr;
    const auto createAttribs = glxEntry<CreateContextAttribs>("glXCreateContextAttribsARB");
    if (createAttribs != nullptr && glxHasExtension(display, "GLX_ARB_create_context")) {
        const bool profiles = glxHasExtension(display, "GLX_ARB_create_context_profile");
        const int attributes[] = {kContextMajorVersion,
                                  2,
                                  kContextMinorVersion,
                                  1,
                                  profiles ? kContextProfileMask : 0,
                                  kCompatibilityProfileBit,
                                  None};
        context = createAttribs(display, config, nullptr, True, attributes);
    }
    if (context == nullptr)
        context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    const std::string xError = trap.finish();
    if (context == nullptr || !xError.empty()) {
        if (context != nullptr) glXDestroyContext(display, context);
        if (error != nullptr) {
            *error = "cannot create a GLX context" + (xError.empty() ? "" : ": " + xError);
        }
        return nullptr;
    }
    return new GlxContext(display, window, context, alphaBits);
}

GlxContext::GlxContext(Display* display, Window window, GLXContext context, int alphaBits)
    : display_(display), window_(window), context_(context), alphaBits_(alphaBits) {}

GlxContext::~GlxContext() {
    if (glXGetCurrentContext() == context_) glXMakeCurrent(display_, None, nullptr);
    glXDestroyContext(display_, context_);
}

bool GlxContext::makeCurrent() {
    XErrorTrap trap(display_);
    const bool made = glXMakeCurrent(display_, window_, context_) == True;
    const std::string xError = trap.finish();
    if (!made || !xError.empty()) {
        fail(xError.empty() ? "glXMakeCurrent refused the context" : xError);
        return false;
    }
    return true;
}

bool GlxContext::clearCurrent() {
    if (glXMakeCurrent(display_, None, nullptr) != True) {
        fail("glXMakeCurrent could not release the context");
        return false;
    }
    return true;
}

bool GlxContext::isCurrent() const {
    return glXGetCurrentContext() == context_;
}

bool GlxContext::swapBuffers() {
    glXSwapBuffers(display_, window_);
    return true;
}

bool GlxContext::update() {
    XSync(display_, False);
    return true;
}

bool GlxContext::setOpacity(bool opaque) {
    if (!opaque && alphaBits_ == 0) {
        fail("the window's visual has no alpha channel");
        return false;
    }
    opaque_ = opaque;
    return true;
}

bool GlxContext::enableSwapControl() {
    if (glxHasExtension(display_, "GLX_EXT_swap_control") ||
        glxHasExtension(display_, "GLX_MESA_swap_control")) {
        return true;
    }
    fail("neither GLX_EXT_swap_control nor GLX_MESA_swap_control is offered");
    return false;
}

// GLX_MESA_swap_control comes first: Mesa's software path answers its calls
// (and reports what it cannot do), while its GLX_EXT_swap_control query of
// a software drawable calls through a missing driver entry. The MESA calls
// need the context current, which GLRenderCtx sees to.
int GlxContext::getSwapInterval() {
    const auto get = glxEntry<GetSwapIntervalMesa>("glXGetSwapIntervalMESA");
    if (get != nullptr && glxHasExtension(display_, "GLX_MESA_swap_control") && isCurrent()) {
        return get();
    }
    if (glxHasExtension(display_, "GLX_EXT_swap_control")) {
        unsigned value = 0;
        XErrorTrap trap(display_);
        glXQueryDrawable(display_, window_, kSwapIntervalQuery, &value);
        const std::string xError = trap.finish();
        if (xError.empty()) return static_cast<int>(value);
        fail(xError);
        return -1;
    }
    fail("the swap interval cannot be read");
    return -1;
}

bool GlxContext::setSwapInterval(int interval) {
    if (interval < 0) {
        fail("a swap interval cannot be negative");
        return false;
    }
    const auto setMesa = glxEntry<SwapIntervalMesa>("glXSwapIntervalMESA");
    if (setMesa != nullptr && glxHasExtension(display_, "GLX_MESA_swap_control") && isCurrent()) {
        const int result = setMesa(static_cast<unsigned>(interval));
        if (result == 0) return true;
        fail("glXSwapIntervalMESA refused the interval (error " + std::to_string(result) + ")");
        return false;
    }
    const auto setExt = glxEntry<SwapIntervalExt>("glXSwapIntervalEXT");
    if (setExt != nullptr && glxHasExtension(display_, "GLX_EXT_swap_control")) {
        XErrorTrap trap(display_);
        setExt(display_, window_, interval);
        const std::string xError = trap.finish();
        if (xError.empty()) return true;
        fail(xError);
        return false;
    }
    fail("the swap interval cannot be set");
    return false;
}
