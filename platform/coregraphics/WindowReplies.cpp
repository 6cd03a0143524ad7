#include "platform/coregraphics/WindowReplies.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

#include "base/logging/UniLogger.h"
#include "platform/coregraphics/Application.h"

namespace coregraphics {

namespace {

// What Xlib's buffer holds per item of a format.
size_t itemBytes(int format) {
    switch (format) {
        case 8:
            return 1;
        case 16:
            return sizeof(short);
        case 32:
            return sizeof(long);
        default:
            return 0;
    }
}

// The reply's items fit the bytes it holds (no overflow in the product).
bool replyHolds(const PropertyReply& reply) {
    const size_t unit = itemBytes(reply.format);
    if (unit == 0 || (reply.items > 0 && reply.data == nullptr)) return false;
    if (reply.items > reply.bytes / unit) return false;
    return true;
}

// Item i of a format-32 reply that replyHolds() accepted.
uint64_t item32(const PropertyReply& reply, unsigned long i) {
    long value = 0;
    std::memcpy(&value, reply.data + i * sizeof(long), sizeof value);
    // The protocol carries 32 bits; Xlib widens them into a long.
    return static_cast<uint32_t>(static_cast<unsigned long>(value));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8(const unsigned char* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = text[i];
        size_t extra = 0;
        uint32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (extra > length - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// A text reply converted to UTF-8 within the name buffer; nothing when it
// does not convert (another type or format, malformed, too long, or items
// the buffer does not hold).
std::optional<std::string> textOf(const PropertyReply& reply, const WindowAtoms& atoms) {
    if (reply.format != 8 || !replyHolds(reply)) return std::nullopt;
    const size_t length = reply.items;
    // Xlib ends every reply with a zero past its items; the text stops at
    // the first zero inside it, as a C string would.
    const void* zero = length > 0 ? std::memchr(reply.data, 0, length) : nullptr;
    const size_t used =
        zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - reply.data)
                        : length;
    std::string text;
    if (reply.type == atoms.utf8String && atoms.utf8String != 0) {
        if (!isStrictUtf8(reply.data, used)) return std::nullopt;
        text.assign(reinterpret_cast<const char*>(reply.data), used);
    } else if (reply.type == atoms.string) {
        // STRING is ISO 8859-1.
        for (size_t i = 0; i < used; ++i) {
            const unsigned char byte = reply.data[i];
            if (byte < 0x80) {
                text.push_back(static_cast<char>(byte));
            } else {
                text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
                text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
            }
        }
    } else {
        return std::nullopt;
    }
    if (text.size() > kNameBufferBytes) return std::nullopt;
    return text;
}

enum class NumberRead { Absent, Unreadable, Read };

// A CARDINAL/32 reply's first item, which must fit a signed 32-bit int.
NumberRead readPid(const PropertyReply& reply, const WindowAtoms& atoms, uint32_t* pid) {
    if (!reply.present) return NumberRead::Absent;
    if (reply.type != atoms.cardinal || reply.format != 32 || reply.items < 1 ||
        !replyHolds(reply)) {
        return NumberRead::Unreadable;
    }
    const uint64_t value = item32(reply, 0);
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return NumberRead::Unreadable;
    }
    *pid = static_cast<uint32_t>(value);
    return NumberRead::Read;
}

// The owner's name, or "Process <pid>" when it cannot be had.
std::string ownerNameOf(int position, uint32_t pid, const OwnerNameReader& reader,
                        UniLogger* logger) {
    std::string name;
    std::optional<std::string> owner = reader ? reader(pid) : std::nullopt;
    if (!owner) {
        logger->debug("Window %d: Cannot get application name.", position);
    } else if (owner->size() > kNameBufferBytes ||
               !isStrictUtf8(reinterpret_cast<const unsigned char*>(owner->data()),
                             owner->size()) ||
               owner->find('\0') != std::string::npos) {
        logger->debug("Window %d: Cannot convert application name.", position);
    } else {
        name = *owner;
    }
    if (name.empty()) {
        logger->debug("Window %d: app name is empty, using default.", position);
        name = "Process " + std::to_string(pid);
    }
    return name;
}

// The title: _NET_WM_NAME when the window sets it as UTF-8, else WM_NAME.
void appendTitle(std::string* name, const WindowReplies& replies, const WindowAtoms& atoms,
                 UniLogger* logger) {
    const bool netName = replies.netWmName.present && replies.netWmName.type == atoms.utf8String &&
                         atoms.utf8String != 0;
    const PropertyReply& title = netName ? replies.netWmName : replies.wmName;
    if (!title.present) {
        logger->debug("Window %d: Cannot get window name.", replies.position);
        return;
    }
    const std::optional<std::string> text = textOf(title, atoms);
    if (!text) {
        logger->debug("Window %d: Cannot convert window name.", replies.position);
        return;
    }
    if (!text->empty()) *name += " - " + *text;
}

}  // namespace

std::optional<std::string> readProcessName(uint32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return std::nullopt;
    return name;
}

Application* applicationFromReplies(const WindowReplies& replies, const WindowAtoms& atoms,
                                    const OwnerNameReader& ownerName, UniLogger* logger) {
    const int i = replies.position;
    if (!replies.hasAttributes) {
        logger->debug("Skipping window %d: sharingStateRef == NULL.", i);
        return nullptr;
    }
    const int sharingState = replies.viewable ? 1 : 0;
    if (sharingState == 0) {
        logger->debug("Skipping window %d: invalid sharingState=%d.", i, sharingState);
        return nullptr;
    }
    if (replies.windowId > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        logger->debug("Skipping window %d: Failed to get ID.", i);
        return nullptr;
    }
    const int windowNumber = static_cast<int>(replies.windowId);
    if (windowNumber == 0) {
        logger->debug("Skipping window %d: invalid ID.", i);
        return nullptr;
    }
    uint32_t pid = 0;
    switch (readPid(replies.pid, atoms, &pid)) {
        case NumberRead::Absent:
            logger->debug("Skipping window %d: pidRef == NULL.", i);
            return nullptr;
        case NumberRead::Unreadable:
            logger->debug("Skipping window %d: Failed to get PID.", i);
            return nullptr;
        case NumberRead::Read:
            break;
    }
    if (pid == 0) {
        logger->debug("Skipping window %d: invalid PID.", i);
        return nullptr;
    }
    std::string name = ownerNameOf(i, pid, ownerName, logger);
    appendTitle(&name, replies, atoms, logger);
    logger->info("Adding app[%d]=\"%s\", window ID=%d, PID=%u.", i, name.c_str(), windowNumber,
                 pid);
    return new Application(UniStr(name.c_str(), static_cast<int>(name.size())),
                           static_cast<uint64_t>(windowNumber), 0, pid, false);
}

std::vector<uint64_t> frontToBack(const PropertyReply& stacking, const WindowAtoms& atoms) {
    std::vector<uint64_t> windows;
    if (!stacking.present || stacking.type != atoms.window || stacking.format != 32 ||
        !replyHolds(stacking)) {
        return windows;
    }
    windows.reserve(stacking.items);
    for (unsigned long k = stacking.items; k > 0; --k) windows.push_back(item32(stacking, k - 1));
    return windows;
}

bool isDesktopElement(const PropertyReply& windowType, const WindowAtoms& atoms) {
    if (!windowType.present || windowType.type != atoms.atom || windowType.format != 32 ||
        !replyHolds(windowType)) {
        return false;
    }
    for (unsigned long k = 0; k < windowType.items; ++k) {
        const uint64_t type = item32(windowType, k);
        if ((type == atoms.typeDesktop && type != 0) || (type == atoms.typeDock && type != 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace coregraphics
