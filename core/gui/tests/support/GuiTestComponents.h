#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gui/toolkit/GuiButton.h"
#include "gui/toolkit/GuiWin.h"
#include "gui/toolkit/UniWin.h"
#include "testsupport/TraceLines.h"

// Components for the toolkit's tests: the drawing subclasses' part played by
// fields a test sets, every onEvent and draw written to a shared journal as
// "name:TYPE" and "draw:name:top" lines.

// The journal: lines from any thread, taken by the test.
using GuiJournal = TraceLines;

// Counts destructions, so tests see when the last reference went.
inline std::atomic<int> g_guiTestDestroyed{0};

template <typename Base>
class GuiTestComponentOf : public Base {
public:
    template <typename... Args>
    explicit GuiTestComponentOf(GuiJournal* journal, Args&&... args)
        : Base(std::forward<Args>(args)...), journal_(journal) {}
    ~GuiTestComponentOf() override { ++g_guiTestDestroyed; }

    bool onParentChanging(GuiComponent*) override { return acceptParent; }
    bool acceptsEvent(const GuiEvent& event) override {
        ++acceptAsked;
        return (event.type & refusedTypes) == 0;
    }
    bool isVisible() override { return visible; }
    bool applyVisible(bool show) override {
        visible = show;
        return true;
    }
    bool setEnabled(bool on) override {
        enabled = on;
        return true;
    }
    bool isEnabled() override { return enabled; }
    double getSurfaceWidth() override { return surfaceWidth; }
    double getSurfaceHeight() override { return surfaceHeight; }
    bool draw(uint32_t, bool topPass, bool drawChildren) override {
        if (journal_) journal_->add("draw:" + name() + (topPass ? ":top" : ":base"));
        return drawChildren && drawsChildren;
    }
    void onEvent(GuiEvent& event) override {
        if (journal_) journal_->add(name() + ":" + GuiEvent::getTypeName(event.type));
    }

    std::string name() { return this->getName().c_str(); }

    std::atomic<bool> acceptParent{true};
    std::atomic<bool> visible{true};
    std::atomic<bool> enabled{true};
    std::atomic<bool> drawsChildren{true};
    std::atomic<int> refusedTypes{0};
    std::atomic<int> acceptAsked{0};
    double surfaceWidth = 640.0;
    double surfaceHeight = 360.0;

private:
    GuiJournal* journal_;
};

class GuiTestWinBase : public GuiWin {
public:
    explicit GuiTestWinBase(const char* name) : GuiWin(UniStr(name)) {}
    void* getNativeHandle() override { return nullptr; }
};

class GuiTestButtonBase : public GuiButton {
public:
    explicit GuiTestButtonBase(const char* name) { setName(name); }
};

using GuiTestWin = GuiTestComponentOf<GuiTestWinBase>;
using GuiTestButton = GuiTestComponentOf<GuiTestButtonBase>;

// A native window whose native side is a few fields.
class GuiTestNativeWin : public UniWin {
public:
    GuiTestNativeWin(const char* name, int width, int height) : UniWin(name, width, height) {}
    ~GuiTestNativeWin() override { ++g_guiTestDestroyed; }

    bool showNative(bool show, double, double) override {
        shown = show;
        return true;
    }
    void* getNativeHandle() override { return this; }
    int32_t getNativeLeft() override { return left; }
    int32_t getNativeTop() override { return top; }
    int32_t getNativeRight() override { return left + 100; }
    int32_t getNativeBottom() override { return top + 50; }
    bool moveNative(int x, int y) override {
        left = x;
        top = y;
        return true;
    }
    bool getNativePlacement(int, int, double& x, double& y) override {
        x = y = 0.0;
        return false;
    }
    bool setHostWindow(UniWin* host) override {
        nativeHost = host;
        return hostAgrees;
    }
    bool setTopMost(bool) override { return false; }
    bool setNativeTitle(const UniStrAbstract&) override { return false; }
    bool setFullScreen(bool) override { return false; }
    bool isFullScreen() override { return false; }
    bool isNativeVisible() override { return shown; }

    bool shown = false;
    bool hostAgrees = true;
    UniWin* nativeHost = nullptr;
    int32_t left = 10;
    int32_t top = 20;
};

// Records what reached it as "source:TYPE[x,y]"; passes input on to the
// ancestors when asked to.
class GuiTestListener : public GuiListener {
public:
    void onGuiEvent(GuiComponent* source, GuiEvent& event) override {
        char position[64];
        std::snprintf(position, sizeof position, "[%.2f,%.2f]", event.x, event.y);
        calls.push_back(std::string(source->getName().c_str()) + ":" +
                        GuiEvent::getTypeName(event.type) + position);
        if (passOn) event.setConsumed(false);
    }
    bool passOn = false;
    std::vector<std::string> calls;
};

// A new component with its creation reference held by the caller's UniRef.
template <typename T, typename... Args>
UniRef<T> makeGuiTest(Args&&... args) {
    return UniRef<T>::adopt(new T(std::forward<Args>(args)...));
}
