#pragma once

// Plain top-level windows of a test X client, on a connection of their own.
// Xlib's headers stay in the .cpp: their macros must not reach the tests.

#include <cstdint>

namespace x11_test {

class TestWindows {
public:
    TestWindows();
    ~TestWindows();
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    bool connected() const { return display_ != nullptr; }
    // A mapped window of one colour (0xRRGGBB) at (x, y) on the root, above
    // the others; pid 0 leaves _NET_WM_PID unset. The window id, 0 on failure.
    uint64_t create(int x, int y, int width, int height, uint32_t rgb, long pid);
    void destroy(uint64_t window);
    void sync();

private:
    void* display_ = nullptr;
};

}  // namespace x11_test
