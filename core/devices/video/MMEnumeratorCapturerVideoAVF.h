#pragma once

// The cameras by name: each entry is the camera's unique id, a backslash, a
// space, ESC and its display name. The camera service behind it is
// Video4Linux2 (platform/avfoundation).

#include "audio/registry/UniEnumerator.h"

class UniLogger;

class MMEnumeratorCapturerVideoAVF : public MMEnumeratorCapturerVideo {
public:
    static constexpr const char* kSeparator = "\\ \x1b";
    MMEnumeratorCapturerVideoAVF();
    UniStrList* enumerate() override;
    UniStr defaultName() override;
    // -1 (any negative index): the default camera, the first without one.
    UniRef<UniDevice> instantiate(int index) override;

private:
    UniLogger* logger_;
    int defaultIndex_ = -1;
};
