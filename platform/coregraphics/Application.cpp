#include "platform/coregraphics/Application.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

namespace {

constexpr const char* kApplicationFieldNames[Application::kFieldCount] = {
    "name", "window_handle", "thread_id", "process_id", "grabfullscreen"};

UniStr unsignedText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return UniStr(text);
}

int compareNumbers(uint64_t a, uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Application::Application(const UniStrAbstract& name, uint64_t windowHandle, uint64_t threadId,
                         uint64_t processId, bool grabFullScreen)
    : name_(name),
      windowHandle_(windowHandle),
      threadId_(threadId),
      processId_(processId),
      grabFullScreen_(grabFullScreen) {}

Application* Application::createDesktop() {
    return new Application(UniStr("Desktop"), 0, 0, 1, true);
}

bool Application::operator==(const Application& other) const {
    return windowHandle_ == other.windowHandle_ && threadId_ == other.threadId_ &&
           processId_ == other.processId_ && grabFullScreen_ == other.grabFullScreen_;
}

UniStr Application::getValue(int index) const {
    switch (index) {
        case kFieldName:
            return name_;
        case kFieldWindowHandle: {
            // The text of a pointer value, as the presentation commands print
            // and parse the window they share.
            char text[24];
            std::snprintf(text, sizeof text, "0x%" PRIx64, windowHandle_);
            return UniStr(text);
        }
        case kFieldThreadId:
            return unsignedText(threadId_);
        case kFieldProcessId:
            return unsignedText(processId_);
        case kFieldGrabFullScreen:
            return UniStr(grabFullScreen_ ? "1" : "0");
        default:
            return UniStr();
    }
}

UniStr Application::getFieldName(int index) const {
    if (index < 0 || index >= kFieldCount) return UniStr();
    return UniStr(kApplicationFieldNames[index]);
}

bool Application::setValue(const UniStrAbstract& /*name*/, const UniStrAbstract& /*value*/) {
    return false;
}

bool Application::hasField(const UniStrAbstract& name) const {
    return getFieldIndex(name) >= 0;
}

int Application::getFieldIndex(const UniStrAbstract& name) const {
    for (int i = 0; i < kFieldCount; ++i) {
        if (name.equals(kApplicationFieldNames[i])) return i;
    }
    return -1;
}

int Application::compareField(int index, const UniRecord* other) const {
    const auto* that = dynamic_cast<const Application*>(other);
    if (that == nullptr) return 1;
    switch (index) {
        case kFieldName: {
            const int order = strcasecmp(name_.c_str(), that->name_.c_str());
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        case kFieldWindowHandle:
            return compareNumbers(windowHandle_, that->windowHandle_);
        case kFieldThreadId:
            return compareNumbers(threadId_, that->threadId_);
        case kFieldProcessId:
            return compareNumbers(processId_, that->processId_);
        case kFieldGrabFullScreen:
            return compareNumbers(grabFullScreen_ ? 1 : 0, that->grabFullScreen_ ? 1 : 0);
        default:
            return 0;
    }
}

UniRecord* Application::clone() const {
    return new Application(name_, windowHandle_, threadId_, processId_, grabFullScreen_);
}
