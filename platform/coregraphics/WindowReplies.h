#pragma once

// The window server's answers about one window, as the X server gave them,
// and the one entry that turns them into an Application record or a skip
// with its log line. The X11 window list reads the replies; the fuzz target
// and the tests hand in any bytes; both go through applicationFromReplies.
//
// A property reply is Xlib's XGetWindowProperty result: type atom, format
// (8, 16 or 32), item count and data. Xlib stores format-16 items as shorts
// and format-32 items as longs, so `bytes` (what the buffer holds) must cover
// items * that size; a reply that claims more than it holds is unreadable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Application;
class UniLogger;

namespace coregraphics {

struct PropertyReply {
    bool present = false;  // the window has the property
    uint64_t type = 0;     // the reply's type atom
    int format = 0;
    unsigned long items = 0;
    const unsigned char* data = nullptr;
    size_t bytes = 0;
};

// The atoms the entry compares types with. CARDINAL and STRING are the
// server's predefined atoms; UTF8_STRING and the window types are interned.
struct WindowAtoms {
    uint64_t cardinal = 6;
    uint64_t string = 31;
    uint64_t atom = 4;
    uint64_t window = 33;
    uint64_t utf8String = 0;
    uint64_t typeDesktop = 0;
    uint64_t typeDock = 0;
};

// One window's answers. The sharing state stands for the window server's
// "can it be captured": 1 while the window is viewable, 0 otherwise; an
// attributes query that failed (the window went away) gives no state.
struct WindowReplies {
    int position = 0;       // front to back, from 0
    uint64_t windowId = 0;  // the X window id, the window's number
    bool hasAttributes = false;
    bool viewable = false;
    PropertyReply pid;        // _NET_WM_PID
    PropertyReply netWmName;  // _NET_WM_NAME
    PropertyReply wmName;     // WM_NAME
};

// The owner's name of a process (/proc/<pid>/comm without its newline), or
// nothing when it cannot be read.
using OwnerNameReader = std::function<std::optional<std::string>(uint32_t pid)>;
std::optional<std::string> readProcessName(uint32_t pid);

// Names are converted into a buffer of this many bytes plus the terminating
// zero; a longer or malformed text does not convert.
constexpr size_t kNameBufferBytes = 255;

// A new Application (one reference, the caller's) for a shareable window, or
// null for a skipped one; each skip and each name fallback writes its line
// to logger. Never reads outside a reply's bytes.
Application* applicationFromReplies(const WindowReplies& replies, const WindowAtoms& atoms,
                                    const OwnerNameReader& ownerName, UniLogger* logger);

// The window ids of _NET_CLIENT_LIST_STACKING (a WINDOW list of format 32,
// bottom to top), reversed into front-to-back order; empty for any other
// reply.
std::vector<uint64_t> frontToBack(const PropertyReply& stacking, const WindowAtoms& atoms);

// Whether _NET_WM_WINDOW_TYPE names the desktop or a dock: those are the
// desktop elements the list leaves out before it counts.
bool isDesktopElement(const PropertyReply& windowType, const WindowAtoms& atoms);

}  // namespace coregraphics
