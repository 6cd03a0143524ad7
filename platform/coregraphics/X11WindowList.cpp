#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coregraphics/WindowListSource.h"

namespace coregraphics {

namespace {

// A window that goes away between the list and its queries answers
// BadWindow; Xlib's default handler would end the process for it.
int ignoreWindowListError(Display*, XErrorEvent*) {
    return 0;
}

// Longest reads, in 32-bit units: the whole client list (a window manager
// rarely keeps more than a few hundred), one window type list, and a name
// just past the name buffer, so that a longer one shows as longer.
constexpr long kClientListUnits = 16384;
constexpr long kWindowTypeUnits = 64;
constexpr long kNameUnits = (kNameBufferBytes + 4) / 4 + 1;

// One XGetWindowProperty answer, freed with its owner.
class PropertyRead {
public:
    PropertyRead(Display* display, Window window, Atom property, long units) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(display, window, property, 0, units, False, AnyPropertyType, &type,
                               &format, &items, &after, &data);
        if (status != Success || type == None) {
            if (data != nullptr) XFree(data);
            return;
        }
        data_ = data;
        reply_.present = true;
        reply_.type = type;
        reply_.format = format;
        const size_t unit = format == 8 ? 1 : (format == 16 ? sizeof(short) : sizeof(long));
        reply_.items = items;
        reply_.data = data;
        reply_.bytes = items * unit;
        // What did not fit is counted in the items but not held in the
        // bytes: the entry then finds the text too long to convert.
        if (after > 0 && format == 8) reply_.items = items + after;
    }
    ~PropertyRead() {
        if (data_ != nullptr) XFree(data_);
    }
    PropertyRead(const PropertyRead&) = delete;
    PropertyRead& operator=(const PropertyRead&) = delete;

    const PropertyReply& reply() const { return reply_; }

private:
    unsigned char* data_ = nullptr;
    PropertyReply reply_;
};

class X11WindowListSource : public WindowListSource {
public:
    explicit X11WindowListSource(const char* display) : displayName_(display ? display : "") {}
    ~X11WindowListSource() override { close(); }

    bool forEachWindow(const std::function<void(int count)>& counted,
                       const std::function<void(const WindowReplies&)>& visit) override {
        if (!open()) return false;
        std::vector<uint64_t> windows;
        {
            const PropertyRead stacking(display_, DefaultRootWindow(display_), clientListAtom_,
                                        kClientListUnits);
            windows = frontToBack(stacking.reply(), atoms_);
            // Without a window manager that keeps it there is no list.
            if (!stacking.reply().present) return false;
        }
        std::vector<uint64_t> shown;
        shown.reserve(windows.size());
        for (uint64_t window : windows) {
            const PropertyRead type(display_, window, windowTypeAtom_, kWindowTypeUnits);
            if (!isDesktopElement(type.reply(), atoms_)) shown.push_back(window);
        }
        counted(static_cast<int>(shown.size()));
        int position = 0;
        for (uint64_t window : shown) {
            WindowReplies replies;
            replies.position = position++;
            replies.windowId = window;
            XWindowAttributes attributes;
            replies.hasAttributes = XGetWindowAttributes(display_, window, &attributes) != 0;
            replies.viewable = replies.hasAttributes && attributes.map_state == IsViewable;
            const PropertyRead pid(display_, window, pidAtom_, 1);
            const PropertyRead netName(display_, window, netNameAtom_, kNameUnits);
            const PropertyRead name(display_, window, XA_WM_NAME, kNameUnits);
            replies.pid = pid.reply();
            replies.netWmName = netName.reply();
            replies.wmName = name.reply();
            visit(replies);
        }
        return true;
    }

    const WindowAtoms& atoms() const override { return atoms_; }

private:
    bool open() {
        if (display_ != nullptr) return true;
        static std::once_flag handlerInstalled;
        std::call_once(handlerInstalled, [] { XSetErrorHandler(ignoreWindowListError); });
        display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
        if (display_ == nullptr) return false;
        clientListAtom_ = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
        windowTypeAtom_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        netNameAtom_ = XInternAtom(display_, "_NET_WM_NAME", False);
        atoms_.cardinal = XA_CARDINAL;
        atoms_.string = XA_STRING;
        atoms_.atom = XA_ATOM;
        atoms_.window = XA_WINDOW;
        atoms_.utf8String = XInternAtom(display_, "UTF8_STRING", False);
        atoms_.typeDesktop = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        atoms_.typeDock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        return true;
    }

    void close() {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }

    std::string displayName_;
    Display* display_ = nullptr;
    Atom clientListAtom_ = None;
    Atom windowTypeAtom_ = None;
    Atom pidAtom_ = None;
    Atom netNameAtom_ = None;
    WindowAtoms atoms_;
};

}  // namespace

std::unique_ptr<WindowListSource> createX11WindowListSource(const char* display) {
    return std::make_unique<X11WindowListSource>(display);
}

}  // namespace coregraphics
