// Fuzz target of the conference layout blob (ConferenceLayoutMetadata).
// What must hold: a blob is valid exactly when its error text is empty, an
// invalid one carries one of the four fixed texts and answers every accessor
// with its defined empty answer, and the accessors of a valid one answer for
// every index, those outside the viewports included.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "FuzzSupport.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceLayoutMetadata.h"

namespace {

constexpr size_t kMaxLayoutInput = 64 * 1024;

bool isFixedLayoutError(const UniStr& text) {
    for (const char* fixed :
         {ConferenceLayoutMetadata::kInvalidJsonText, ConferenceLayoutMetadata::kMissingLayoutText,
          ConferenceLayoutMetadata::kMissingBoundaryText,
          ConferenceLayoutMetadata::kMissingViewportsText}) {
        if (std::strcmp(text.c_str(), fixed) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxLayoutInput) return 0;
    UniStr text;
    text.assign(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ConferenceLayoutMetadata layout(text);

    const int count = layout.getViewportCount();
    FUZZ_CHECK(count >= 0);
    if (layout.isValid()) {
        FUZZ_CHECK(layout.getErrorText().length() == 0);
    } else {
        FUZZ_CHECK(isFixedLayoutError(layout.getErrorText()));
        FUZZ_CHECK(count == 0);
        FUZZ_CHECK(layout.getBoundary() == LayoutRect{});
    }
    std::ostringstream printed;
    printed << layout.getBoundary();
    for (int index = -1; index <= count; ++index) {
        const bool inside = index >= 0 && index < count;
        printed << layout.getViewportBoundary(index) << layout.getViewportImage(index);
        const UniStr type = layout.getDataSourceType(index);
        const UniStr id = layout.getDataSourceId(index);
        const UniStr content = layout.getDataSourceContent(index);
        if (!inside) {
            FUZZ_CHECK(!layout.isSelfViewport(index));
            FUZZ_CHECK(layout.getViewportBoundary(index) == LayoutRect{});
            FUZZ_CHECK(type.length() == 0 && id.length() == 0 && content.length() == 0);
        }
    }
    FUZZ_CHECK(printed.str().rfind("[( ", 0) == 0);
    return 0;
}
