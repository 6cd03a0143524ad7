#pragma once

// Scripted screens for the unit tests: one picture (a solid colour or given
// pixels), a pointer position and a number of grabs to fail; records what was
// asked.

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/coregraphics/CoreGraphicsBackend.h"

namespace coregraphics {

class FakeScreenBackend : public Backend {
public:
    std::unique_ptr<ScreenSource> openScreen(std::string* error) override;

    // The picture every grab returns: width x height of blue, green, red.
    void setPicture(int width, int height, uint8_t blue, uint8_t green, uint8_t red);
    // Or any picture: width x height pixels of blue, green, red, unused.
    void setPixels(int width, int height, std::vector<uint8_t> pixels);
    void setPointer(int x, int y, bool onScreen = true);

    std::atomic<int> failGrabs{0};  // the next n grabs fail
    std::atomic<int> grabs{0};
    std::atomic<uint64_t> lastWindow{0};
    std::atomic<bool> lastFullScreen{false};
    std::atomic<bool> refuseOpen{false};

    std::mutex mutex;
    std::vector<uint8_t> picture;
    int width = 0, height = 0;
    int pointerX = 0, pointerY = 0;
    bool pointerOnScreen = false;
};

}  // namespace coregraphics
