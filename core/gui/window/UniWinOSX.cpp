/*
 * Creates one desktop window when the object is constructed, keeps one reference to it until
 * destruction, and hands it out as the native handle. Requests to show, move, place, host, raise,
 * retitle or fill the screen leave that window untouched and return false, so its size and name
 * stay as the constructor arguments gave them.
 */
#include "gui/window/UniWinOSX.h"

#include <string>

#include "base/logging/UniLogger.h"
#include "platform/appkit/DesktopWindow.h"

UniWinOSX::UniWinOSX(const UniStrAbstract& name, int width, int height, bool nativeFlag,
                     void* parentHandle)
    : UniWin(name.c_str(), width, height), logger_(UniLogger::getLogger("libquenbitmm.UniWinOSX")) {
    (void)nativeFlag;
    (void)parentHandle;
    std::string error;
    desktop_ = DesktopWindow::create(width, height, name.c_str(), &error);
    // A failed creation does not leave the constructor, and the "Created" line below is logged
    // either way, so only this error line tells the two cases apart.
    if (desktop_ == nullptr) logger_->error("0x%p: Cannot create window: %s", this, error.c_str());
    logger_->info("0x%p: Created, name=\"%s\" type=%s.", this, name.c_str(),
                  getTypeName(getType()));
}

UniWinOSX::~UniWinOSX() {
    logger_->info("0x%p: Destroying.", this);
    // The desktop window goes with its last reference (a context made on it
    // may hold one longer).
    uniReleaseAndClear(desktop_);
    logger_->info("0x%p: Destroyed.", this);
}

bool UniWinOSX::showNative(bool show, double x, double y) {
    (void)show;
    (void)x;
    (void)y;
    return false;
}

void* UniWinOSX::getNativeHandle() {
    return desktop_;
}

bool UniWinOSX::moveNative(int x, int y) {
    (void)x;
    (void)y;
    return false;
}

// x and y keep the values the caller passed in.
bool UniWinOSX::getNativePlacement(int width, int height, double& x, double& y) {
    (void)width;
    (void)height;
    (void)x;
    (void)y;
    return false;
}

bool UniWinOSX::setHostWindow(UniWin* host) {
    (void)host;
    return false;
}

bool UniWinOSX::setTopMost(bool topMost) {
    (void)topMost;
    return false;
}

bool UniWinOSX::setNativeTitle(const UniStrAbstract& title) {
    (void)title;
    return false;
}

bool UniWinOSX::setFullScreen(bool fullScreen) {
    (void)fullScreen;
    return false;
}
