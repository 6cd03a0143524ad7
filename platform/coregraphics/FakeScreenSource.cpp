#include "platform/coregraphics/FakeScreenSource.h"

namespace coregraphics {

namespace {

class FakeScreenSource : public ScreenSource {
public:
    explicit FakeScreenSource(FakeScreenBackend* owner) : owner_(owner) {}

    bool grab(uint64_t window, bool fullScreen, ScreenImage* image) override {
        ++owner_->grabs;
        owner_->lastWindow = window;
        owner_->lastFullScreen = fullScreen;
        if (owner_->failGrabs.load() > 0) {
            --owner_->failGrabs;
            return false;
        }
        std::lock_guard<std::mutex> guard(owner_->mutex);
        copy_ = owner_->picture;
        image->width = owner_->width;
        image->height = owner_->height;
        image->bytesPerRow = owner_->width * 4;
        image->pixels = copy_.data();
        return !copy_.empty();
    }

    bool pointerPosition(int* x, int* y) override {
        std::lock_guard<std::mutex> guard(owner_->mutex);
        *x = owner_->pointerX;
        *y = owner_->pointerY;
        return owner_->pointerOnScreen;
    }

private:
    FakeScreenBackend* owner_;
    std::vector<uint8_t> copy_;
};

}  // namespace

std::unique_ptr<ScreenSource> FakeScreenBackend::openScreen(std::string* error) {
    if (refuseOpen) {
        *error = "no display";
        return nullptr;
    }
    return std::make_unique<FakeScreenSource>(this);
}

void FakeScreenBackend::setPicture(int w, int h, uint8_t blue, uint8_t green, uint8_t red) {
    std::lock_guard<std::mutex> guard(mutex);
    width = w;
    height = h;
    picture.assign(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = blue;
        picture[i + 1] = green;
        picture[i + 2] = red;
    }
}

void FakeScreenBackend::setPixels(int w, int h, std::vector<uint8_t> pixels) {
    std::lock_guard<std::mutex> guard(mutex);
    width = w;
    height = h;
    picture = std::move(pixels);
    picture.resize(static_cast<size_t>(w) * h * 4);
}

void FakeScreenBackend::setPointer(int x, int y, bool onScreen) {
    std::lock_guard<std::mutex> guard(mutex);
    pointerX = x;
    pointerY = y;
    pointerOnScreen = onScreen;
}

}  // namespace coregraphics
