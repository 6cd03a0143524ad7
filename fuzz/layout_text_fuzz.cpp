// Fuzz target of the composer layout text reader (VideoComposerLayout::
// setFromString). The layout holds entries of a fixed set of names (one
// letter names and the video engine's destination names), so that blocks of
// the input find entries to change; bit 0 of the first byte gives a logger.
// What must hold: the reader never adds or removes entries, changes at most
// one entry per "}" of the text, and what a layout prints reads back into a
// copy of it (every entry changed) and prints the same text again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "composer/layout/VideoComposerLayout.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;

constexpr const char* kNames[] = {"A",
                                  "B",
                                  "C",
                                  "S",
                                  "VIDEO_DST_LOCAL",
                                  "VIDEO_DST_SLIDE_CALL_ON_HOLD",
                                  "VIDEO_SRC_CAM",
                                  "VIDEO_DST_SECONDARY_0_REMOTE"};

bool sameText(const UniStr& a, const UniStr& b) {
    return a.length() == b.length() && a.view() == b.view();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    static UniLogger logger("fuzz.layout");
    UniLogger* log = (data[0] & 1) != 0 ? &logger : nullptr;
    UniStr text;
    text.assign(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    VideoComposerLayout layout("fuzz");
    for (const char* name : kNames) layout.addSource(UniStr(name));
    const int entries = layout.getNumSources();
    const int changed = layout.setFromString(text, log);
    FUZZ_CHECK(changed >= 0);
    FUZZ_CHECK(changed <= text.count('}'));
    FUZZ_CHECK(layout.getNumSources() == entries);

    const UniStr printed = layout.toString();
    VideoComposerLayout copy(layout);
    FUZZ_CHECK(copy.setFromString(printed, nullptr) == entries);
    FUZZ_CHECK(sameText(copy.toString(), printed));
    return 0;
}
