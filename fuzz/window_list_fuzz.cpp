// Fuzz target of the window list's entry from one window's property replies
// (the X server's answers: type, format, item count and bytes) to an
// Application record, and of the stacking list and window type readers.
//
// Input: one flags byte (attributes known, viewable, owner name readable),
// four bytes of window id, then four replies (_NET_WM_PID, _NET_WM_NAME,
// WM_NAME, the owner's /proc name) each as
//   type selector (1) | format (1) | claimed items (2, big-endian) |
//   length (2, big-endian) | bytes
// Each reply's bytes are copied into a buffer of exactly that length, so a
// read past a reply is an AddressSanitizer finding.
//
// Invariants: a record comes with exactly one "Adding app[" line and no skip
// line; a skip with exactly one "Skipping window" line and no record. A
// record has a window and a process other than 0, and a valid UTF-8 name of
// at most two converted names and " - ".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggingEvent.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/WindowReplies.h"

namespace {

using coregraphics::PropertyReply;

class CountingAppender : public UniAppender {
public:
    void write(const UniLoggingEvent& /*event*/, const char* line) override {
        const std::string text(line);
        if (text.rfind("Adding app[", 0) == 0) ++added;
        if (text.rfind("Skipping window ", 0) == 0) ++skipped;
    }
    int added = 0;
    int skipped = 0;
};

struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    unsigned wordBE() {
        const unsigned high = byte();
        return (high << 8) | byte();
    }
};

// One reply; its bytes are kept in *owned.
PropertyReply readReply(Cursor* in, const coregraphics::WindowAtoms& atoms,
                        std::vector<unsigned char>* owned) {
    const uint8_t selector = in->byte();
    PropertyReply reply;
    reply.present = (selector & 0x80) == 0;
    const uint64_t types[] = {
        atoms.cardinal, atoms.string, atoms.utf8String, atoms.atom, atoms.window, 999, 0};
    reply.type = types[selector % (sizeof types / sizeof types[0])];
    const uint8_t format = in->byte();
    reply.format =
        (format & 3) == 0 ? 8 : ((format & 3) == 1 ? 16 : ((format & 3) == 2 ? 32 : format));
    reply.items = in->wordBE();
    const size_t length = in->wordBE();
    const size_t available = in->size - in->at;
    const size_t take = length < available ? length : available;
    owned->assign(in->data + in->at, in->data + in->at + take);
    in->at += take;
    reply.data = owned->empty() ? nullptr : owned->data();
    reply.bytes = owned->size();
    return reply;
}

bool validUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t extra = lead < 0x80             ? 0
                             : (lead & 0xE0) == 0xC0 ? 1
                             : (lead & 0xF0) == 0xE0 ? 2
                             : (lead & 0xF8) == 0xF0 ? 3
                                                     : 4;
        if (extra == 4 || extra > text.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    static UniLogger* logger = [] {
        UniLogger* l = UniLogger::getLogger("WindowListFuzz");
        l->setLevel(UniLogger::LEVEL_DEBUG);
        return l;
    }();
    coregraphics::WindowAtoms atoms;
    atoms.utf8String = 300;
    atoms.typeDesktop = 400;
    atoms.typeDock = 401;

    Cursor in{data, size};
    const uint8_t flags = in.byte();
    coregraphics::WindowReplies replies;
    replies.position = flags >> 4;
    replies.hasAttributes = (flags & 1) != 0;
    replies.viewable = (flags & 2) != 0;
    for (int i = 0; i < 4; ++i) replies.windowId = (replies.windowId << 8) | in.byte();
    std::vector<unsigned char> pidBytes, netBytes, wmBytes, ownerBytes;
    replies.pid = readReply(&in, atoms, &pidBytes);
    replies.netWmName = readReply(&in, atoms, &netBytes);
    replies.wmName = readReply(&in, atoms, &wmBytes);
    const PropertyReply owner = readReply(&in, atoms, &ownerBytes);
    const bool ownerReadable = (flags & 4) != 0;
    auto ownerName = [&](uint32_t) -> std::optional<std::string> {
        if (!ownerReadable) return std::nullopt;
        return std::string(ownerBytes.begin(), ownerBytes.end());
    };

    auto* appender = new CountingAppender();
    logger->addAppender(appender);
    Application* application =
        coregraphics::applicationFromReplies(replies, atoms, ownerName, logger);
    logger->removeAppender(appender);
    if (application != nullptr) {
        FUZZ_CHECK(appender->added == 1 && appender->skipped == 0);
        FUZZ_CHECK(application->windowHandle() != 0 && application->processId() != 0);
        const std::string name(application->name().c_str(),
                               static_cast<size_t>(application->name().length()));
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.size() <= 2 * coregraphics::kNameBufferBytes + 3);
        FUZZ_CHECK(validUtf8(name));
        application->release();
    } else {
        FUZZ_CHECK(appender->added == 0 && appender->skipped == 1);
    }
    appender->release();

    // The list readers over the same replies.
    const PropertyReply* all[] = {&replies.pid, &replies.netWmName, &replies.wmName, &owner};
    for (const PropertyReply* reply : all) {
        const std::vector<uint64_t> windows = coregraphics::frontToBack(*reply, atoms);
        FUZZ_CHECK(windows.size() <= reply->items);
        (void)coregraphics::isDesktopElement(*reply, atoms);
    }
    return 0;
}
